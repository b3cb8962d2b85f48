// quarnel-drive check: every volume (or one) checked as CHKDSK checks it; nothing changes.
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/code_page.h"

namespace quarnel {

// Builds the whole report in one string and emits it once at the end. An error from CheckVolume
// therefore returns before any of the report is written, while a volume that fails to mount adds a
// line of its own and the loop goes on to the next.
int CheckCommand(const Call& call) {
  char only = 0;
  if (!ImageAndLetter(call.operands, only)) return SayUsage("check IMAGE [X:]");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  std::string out;
  bool problems = false;
  std::vector<std::string> tables;
  // Table problems belong to the drive as a whole, so with a letter given they are neither shown
  // nor counted in the exit status.
  if (only == 0) {
    for (const std::string& p : s.drive.table_problems) {
      out += ShownPath(s.image.store.name) + ": " + p + "\n";
      problems = true;
    }
  }
  bool seen = false;
  for (const VolumeSpot& spot : s.drive.spots) {
    if (only != 0 && spot.letter != only) continue;
    // Set before Mount is tried, so a letter that exists but cannot be read is not reported
    // further down as missing.
    seen = true;
    const std::string x = std::string(1, spot.letter) + ":";
    Volume v;
    if (Error e = Mount(s.image.store, spot, v)) {
      out.append(x).append(" cannot be read: ").append(e.what()).append("\n");
      problems = true;
      continue;
    }
    Checked checked;
    if (Error e = CheckVolume(s.image.store, v, checked)) return Report(e);
    // Each problem, and on the line below what repair does about it: the dry run of a repair.
    for (const Problem& p : checked.problems) {
      out += p.path + ": " + p.what + "\n  repair: " +
             (p.mended.empty() ? std::string("leaves it, as it cannot mend it") : p.mended) + "\n";
    }
    problems = problems || !checked.problems.empty();
    // The cluster count is widened to 64 bits before the multiplication, so the product is not cut
    // to a narrower type: 2,000 clusters of 2,048 bytes give 4,096,000.
    out += x + " " + Plural(checked.files, "file", "files") + ", " +
           Plural(checked.folders, "folder", "folders") + ", " +
           Plural(std::uint64_t{checked.free_clusters} * v.ClusterBytes(), "byte", "bytes") +
           " free: " +
           (checked.problems.empty() ? std::string("no problems")
                                     : Plural(checked.problems.size(), "problem", "problems")) +
           "\n";
  }
  if (only != 0 && !seen) {
    return Complain(s.image.store.name, std::string("no drive ") + only + ": on it");
  }
  // A drive without volumes ends with kDriveFailed even when the table problems are empty too.
  if (s.drive.spots.empty() && only == 0) problems = true;
  if (!Emit(kStdout, EscapedLines(out))) return Complain("standard output", "writing failed");
  return Closed(s, problems ? kDriveFailed : kDriveDone);
}

}  // namespace quarnel
