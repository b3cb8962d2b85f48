// quarnel-drive resize: the drive given a new geometry, bigger or smaller, laid out anew as
// quarnel-format lays out that size, with every volume's files, folders and system carried
// over (the run is dos/resize.h's).
#include <optional>
#include <string>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "cli/drive/transfer.h"
#include "dos/resize.h"
#include "image/sector.h"

namespace quarnel {
namespace {

// Checks the geometry asked for, lets ResizeDrive do the work, and turns the ResizeRun it fills
// into the report on standard output. Bad arguments are refused before ResizeDrive is called. The
// text helpers only build strings, and their result is printed in one piece after the run has
// succeeded.
constexpr char kSynopsis[] = "resize IMAGE -chs C,H,S [--dos3]";

std::string Hex(std::uint8_t type) {
  constexpr char kDigits[] = "0123456789abcdef";
  // The high four bits come first, and a leading zero is kept: type 6 gives "0x06".
  return std::string("0x") + kDigits[type >> 4] + kDigits[type & 15];
}

std::string DriveText(const Geometry& g) {
  // Widened before multiplying, since 4194304 sectors of 512 bytes already pass the range of a
  // signed 32-bit integer.
  return ChsText(g) + " (" + Mebibytes(std::int64_t{g.Total()} * 512) + ")";
}

// One line for each volume of the new drive, and one for each letter that went.
std::string Words(const std::string& image, const Geometry& g, const ResizeRun& run) {
  std::string out = ShownPath(image) + ": resized from " + DriveText(run.old_geometry) + " to " +
                    DriveText(g) + (run.dos3 ? ", laid out for DOS 3.3" : "") + "\n";
  for (const ResizedVolume& v : run.volumes) {
    out += std::string(1, v.spot.letter) + ": " +
           (v.spot.logical ? "logical drive" : "primary partition") + ", type " + Hex(v.spot.type) +
           ", " + std::to_string(v.spot.count) + " sectors, FAT" +
           std::to_string(v.shape.fat_bits) + ", clusters of " +
           std::to_string(v.shape.ClusterBytes()) + " bytes: ";
    if (v.carried) {
      out += Plural(v.files, "file", "files") + " and " + Plural(v.folders, "folder", "folders");
    } else {
      out += "new, empty";
    }
    out += ", " + std::to_string(v.free_bytes) + " bytes free";
    // At most one of these endings is written: a system that boots hides both notes about room,
    // and room given up is told before room kept.
    if (v.system != DosKind::kNone) {
      out += "; boots " + std::string(DosKindName(v.system));
    } else if (v.room_given_up) {
      out += "; of the room kept for a system only " + std::to_string(v.free_bytes) +
             " bytes stay free, in front of the files";
    } else if (v.room_kept) {
      out += "; room kept for a system";
    }
    out += "\n";
  }
  // The letters that went, in runs: "H:" or "H: to R:".
  for (std::size_t i = 0; i < run.dropped.size();) {
    // `j` moves on while the next letter directly follows, so the letters must be in ascending
    // order to be joined. H, I, J, L gives "H: to J:" from i = 0 to j = 2, then "L:" alone from i
    // = 3.
    std::size_t j = i;
    while (j + 1 < run.dropped.size() && run.dropped[j + 1] == run.dropped[j] + 1) ++j;
    out += std::string(1, run.dropped[i]) + ":" +
           (j == i ? std::string(" was empty and is gone: the new layout has no such volume\n")
                   : std::string(" to ") + run.dropped[j] +
                         ": were empty and are gone: the new layout has none of them\n");
    i = j + 1;
  }
  return out;
}

}  // namespace

int ResizeCommand(const Call& call) {
  if (call.operands.size() != 1 || !call.has_chs) return SayUsage(kSynopsis);
  ResizeRequest request;
  request.image = call.operands[0];
  request.dos3 = call.dos3;
  // A reference, not a copy: it shows the values that ParseChs stores in the request below.
  const Geometry& g = request.geometry;
  if (!ParseChs(call.chs, request.geometry)) {
    return SayAs("quarnel-drive", "-chs needs C,H,S: " + call.chs, kDriveUsage);
  }
  // Parsing and range are judged apart, so text that is no C,H,S gets another message than numbers
  // out of bounds, such as a zero.
  if (g.cylinders < 1 || g.cylinders > kMostCylinders || g.heads < 1 || g.heads > kMostHeads ||
      g.sectors < 1 || g.sectors > kMostSectors) {
    return SayAs("quarnel-drive",
                 "-chs " + call.chs + ": out of range (cylinders 1 to " +
                     std::to_string(kMostCylinders) + ", heads 1 to " + std::to_string(kMostHeads) +
                     ", sectors 1 to " + std::to_string(kMostSectors) + ")",
                 kDriveUsage);
  }
  if (!Now(request.now, request.utc)) {
    return Complain("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  }
  ResizeRun run;
  std::optional<Progress> shown;  // while the trees are copied, on a terminal
  // The callbacks hold `shown` by reference, so it must outlive ResizeDrive. The first one has to
  // run before the second, which uses the Progress made there.
  const CopyProgress progress = {[&shown](std::int64_t total) { shown.emplace(total); },
                                 [&shown](std::int64_t done) { shown->Update(done); },
                                 [&shown] { shown.reset(); }};
  Error e = ResizeDrive(request, run, progress);
  // Also ends the display when ResizeDrive returned before its last callback, so that the messages
  // below do not meet a live progress line.
  shown.reset();
  if (e) {
    for (const Problem& p : run.checked.problems) {
      // Other problems the check found are left out here; only damage and twins are printed ahead
      // of the error.
      if (p.damage || p.twin) (void)Complain(p.path, p.what);
    }
    return Report(e);
  }
  return Emit(kStdout, Words(request.image, g, run)) ? kDriveDone : kDriveFailed;
}

}  // namespace quarnel
