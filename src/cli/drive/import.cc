// quarnel-drive import: a raw drive or a fixed or dynamic VHD, as an emulator uses it, made an
// AutoBoot image of the geometry it was laid out for (the run is dos/transfer.h's).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/transfer.h"
#include "dos/transfer.h"

namespace quarnel {
namespace {

// What an import holds until its words are out: a failure is told before the progress line
// is cleared, the new file removed and the source closed.
struct Import {
  ImportRun run;
  std::optional<Progress> progress;  // while the drive's blocks are copied

  explicit Import(const Call& call) : run(call.operands[0], call.operands[1]) {}
};

}  // namespace

int ImportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs("quarnel-drive",
                 "usage: quarnel-drive import SOURCE IMAGE [-chs C,H,S] [--force] [--device]",
                 kDriveUsage);
  }
  ImportRequest request;
  request.has_chs = call.has_chs;
  request.chs_valid = call.has_chs && ParseChs(call.chs, request.chs);
  request.force = call.force;
  request.device = call.device;
  // A value that cannot be read is a usage error, whatever the source turns out to be.
  if (call.has_chs && !request.chs_valid) {
    return SayAs("quarnel-drive", "-chs needs C,H,S: " + call.chs, kDriveUsage);
  }
  Import job(call);
  const CopyProgress progress = {[&job](std::int64_t total) { job.progress.emplace(total); },
                                 [&job](std::int64_t done) { job.progress->Update(done); },
                                 [&job] { job.progress.reset(); }};
  if (Error e = ImportDrive(request, job.run, progress)) {
    return e.cause() == Cause::kUsage
               ? SayAs("quarnel-drive", "-chs needs C,H,S: " + call.chs, kDriveUsage)
               : TransferFailed(e);
  }
  const ImportRun& run = job.run;
  // With the image on standard output, the words go to standard error.
  const int words = run.out.Name() == "-" ? kStderr : kStdout;
  return Emit(words, run.out.Shown() + ": AutoBoot image of " + ChsText(run.geometry) + " (" +
                         Mebibytes(run.drive) + ") from the " +
                         std::string(DriveKindText(run.source.reader.DriveKind())) + " " +
                         ShownPath(run.source.name) + "; geometry from " + run.from + "\n")
             ? kDriveDone
             : kDriveFailed;
}

}  // namespace quarnel
