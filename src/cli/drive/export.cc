// quarnel-drive export: an AutoBoot image's drive as the raw or fixed VHD image an emulator
// uses, its geometry kept exact (the run is dos/transfer.h's), and what each emulator needs
// told to see it so.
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

std::string EmulatorSettings(std::string_view dest, const Geometry& g, bool vhd) {
  const std::string c = std::to_string(g.cylinders);
  const std::string h = std::to_string(g.heads);
  const std::string s = std::to_string(g.sectors);
  const std::string name = ShownPath(dest);
  return "  qemu:   -drive file=" + name + ",format=" + (vhd ? "vpc" : "raw") +
         ",if=none,id=hd0 -device ide-hd,drive=hd0,cyls=" + c + ",heads=" + h + ",secs=" + s +
         ",bios-chs-trans=none\n"
         "  86Box, PCem: a hard disk of custom geometry: " +
         Plural(g.cylinders, "cylinder", "cylinders") + ", " + Plural(g.heads, "head", "heads") +
         ", " + Plural(g.sectors, "sector", "sectors") +
         "\n"
         "  DOSBox: imgmount 2 " +
         name + " -size 512," + s + "," + h + "," + c +
         " -t hdd -fs none, then boot -l c\n"
         "  Bochs:  ata0-master: type=disk, path=" +
         name + ", mode=" + (vhd ? "vpc" : "flat") + ", cylinders=" + c + ", heads=" + h +
         ", spt=" + s + ", translation=none\n";
}

// What an export holds until its words are out: a failure is told before the progress line
// is cleared, the new file removed and the image closed.
struct Export {
  ExportRun run;
  std::optional<Progress> progress;  // while the drive's blocks are copied

  explicit Export(const Call& call) : run(call.operands[1]) { run.device = call.device; }
};

}  // namespace

int ExportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs("quarnel-drive", "usage: quarnel-drive export IMAGE DEST [--vhd] [--device]",
                 kDriveUsage);
  }
  Export job(call);
  const CopyProgress progress = {[&job](std::int64_t total) { job.progress.emplace(total); },
                                 [&job](std::int64_t done) { job.progress->Update(done); },
                                 [&job] { job.progress.reset(); }};
  if (Error e = ExportDrive(call.operands[0], call.vhd, job.run, progress)) {
    return TransferFailed(e);
  }
  const DriveOutput& out = job.run.out;
  const Geometry& g = job.run.geometry;
  // A stream's bytes are saved under a name the program does not know: the settings say FILE.
  const bool stream = out.DestinationKind() == DriveOutput::Kind::kStream;
  std::string where = stream ? "; the emulators' settings, once it is saved as FILE:\n"
                      : out.DestinationKind() == DriveOutput::Kind::kDevice
                          ? ", written onto the device; the emulators' settings:\n"
                          : "; the emulators' settings:\n";
  // A VHD that fills a device larger than the drive says how large the emulators see it.
  if (call.vhd && job.run.vhd_size > job.run.drive) {
    where = " filling the device (" + Mebibytes(job.run.vhd_size) +
            ": zeros behind the drive, the footer in its last sector)" + where;
  }
  // With the drive on standard output, the words go to standard error.
  return Emit(out.Name() == "-" ? kStderr : kStdout,
              out.Shown() + ": " + (call.vhd ? "fixed VHD" : "raw drive") + " of " + ChsText(g) +
                  " (" + Mebibytes(job.run.drive) + ")" + where +
                  EmulatorSettings(stream ? "FILE" : out.Name(), g, call.vhd))
             ? kDriveDone
             : kDriveFailed;
}

}  // namespace quarnel
