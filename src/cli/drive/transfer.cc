// What quarnel-drive's import and export share in the front end.
#include "cli/drive/transfer.h"

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/drive.h"

namespace quarnel {
namespace {

// Reads the sizes a user types and words what a copy reports back. Geometry text is split at its
// commas and each piece goes through one strict decimal reader. The progress line uses the same
// size wording, and its destructor wipes it only if an update drew it.
constexpr std::int64_t kMib = std::int64_t{1024} * 1024;

// A decimal number of at most `most`, the whole of `text`.
bool Number(std::string_view text, std::uint32_t most, std::uint32_t& value) {
  // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= most;
}

}  // namespace

bool ParseChs(std::string_view text, Geometry& g) {
  constexpr std::uint32_t kMost = 999999;
  const std::size_t a = text.find(',');
  // Without a first comma this is npos too, so one test catches both missing commas. A third comma
  // lands in the last number and fails there.
  const std::size_t b = a == std::string_view::npos ? a : text.find(',', a + 1);
  if (b == std::string_view::npos) return false;
  return Number(text.substr(0, a), kMost, g.cylinders) &&
         Number(text.substr(a + 1, b - a - 1), kMost, g.heads) &&
         Number(text.substr(b + 1), kMost, g.sectors);
}

std::string Mebibytes(std::int64_t bytes) {
  // Adding half a MiB rounds to the nearest tenth: 1600000 bytes give 15 tenths, "1.5 MiB".
  const std::int64_t tenths = (bytes * 10 + kMib / 2) / kMib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

int TransferFailed(const Error& error) {
  return SayAs("quarnel-drive", error.Message(), kDriveFailed);
}

Progress::Progress(std::int64_t total)
    : terminal_(IsTerminal(kStderr)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void Progress::Update(std::int64_t done) {
  // A total of zero must not reach the division below.
  if (!terminal_ || total_ <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = now;
  shown_ = true;
  (void)Emit(kStderr, "\rquarnel-drive: " + std::to_string(done * 100 / total_) + "% of " +
                          Mebibytes(total_) + " copied ");
}

Progress::~Progress() {
  if (shown_) (void)Emit(kStderr, "\r" + std::string(48, ' ') + "\r");
}

}  // namespace quarnel
