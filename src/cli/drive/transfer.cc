// What quarnel-drive's import and export share in the front end.
#include "cli/drive/transfer.h"

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/drive.h"

namespace quarnel {
namespace {

constexpr std::int64_t kMib = std::int64_t{1024} * 1024;

}  // namespace

std::string Mebibytes(std::int64_t bytes) {
  // Half a MiB is added before the division to round to the nearest tenth: 1000000 bytes give 10
  // tenths, "1.0 MiB".
  const std::int64_t tenths = (bytes * 10 + kMib / 2) / kMib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// Unlike Report, this gives kDriveFailed for a usage error too.
int TransferFailed(const Error& error) {
  return SayAs("quarnel-drive", error.Message(), kDriveFailed);
}

Progress::Progress(std::int64_t total)
    : terminal_(IsTerminal(kStderr)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void Progress::Update(std::int64_t done) {
  // A total of 0 must stop here, as the percentage divides by it.
  if (!terminal_ || total_ <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The last update may be skipped too, so the line need not reach 100%.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = now;
  shown_ = true;
  (void)Emit(kStderr, "\rquarnel-drive: " + std::to_string(done * 100 / total_) + "% of " +
                          Mebibytes(total_) + " copied ");
}

Progress::~Progress() {
  // Blanks overwrite the line, and the second return leaves the cursor at its start for whatever
  // is printed next.
  if (shown_) (void)Emit(kStderr, "\r" + std::string(48, ' ') + "\r");
}

}  // namespace quarnel
