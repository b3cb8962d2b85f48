// quarnel-drive repair: every volume (or one) mended as the check says, a line per mend.
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/repair.h"

namespace quarnel {

// Operands and the clock are settled before the image is opened, so a bad call touches nothing.
// Each matching spot is then mounted, repaired and reported in turn. A volume that cannot be
// mounted is passed over, while an error from RepairVolume ends the run through Closed. What stays
// unmended is gathered in `left`, which decides the final status.
int RepairCommand(const Call& call) {
  char only = 0;
  if (!ImageAndLetter(call.operands, only)) return SayUsage("repair IMAGE [X:]");
  std::int64_t now = 0;
  bool utc = false;
  if (!Now(now, utc)) {
    return Complain("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  }
  Session s;
  if (Error e = OpenImage(call.operands[0], true, s)) return Report(e);
  bool left = false;
  // Problems of the partition tables belong to no single letter, so a run that names one neither
  // prints them nor fails because of them.
  if (only == 0) {
    for (const std::string& p : s.drive.table_problems) {
      (void)Complain(ShownPath(s.image.store.name), p + ": repair cannot mend it");
      left = true;
    }
  }
  bool seen = false;
  for (const VolumeSpot& spot : s.drive.spots) {
    if (only != 0 && spot.letter != only) continue;
    seen = true;
    const std::string x = std::string(1, spot.letter) + ":";
    Volume v;
    if (Error e = Mount(s.image.store, spot, v)) {
      (void)Say(x + " cannot be read: " + e.what() + "; repair cannot mend it");
      left = true;
      continue;
    }
    Repaired r;
    // The error is held back until r.mended has been printed, so mends listed before the failure
    // still reach standard output.
    Error failed = RepairVolume(s.image.store, v, ToDosTime(now, utc), r);
    if (!Emit(kStdout, Joined(r.mended))) return Complain("standard output", "writing failed");
    if (failed) return Closed(s, Report(failed));
    for (const std::string& f : r.failed) (void)Say(f);
    for (const Problem& p : r.after.problems) (void)Complain(p.path, p.what + ": not mended");
    // Once set, `left` stays set: a later volume without problems cannot turn the run back into a
    // success.
    left = left || !r.after.problems.empty() || !r.failed.empty();
    const std::string summary =
        x + " " + Plural(r.mended.size(), "mend", "mends") + ": " +
        (r.after.problems.empty()
             ? std::string("no problems left")
             : Plural(r.after.problems.size(), "problem", "problems") + " left") +
        "\n";
    if (!Emit(kStdout, summary)) return Complain("standard output", "writing failed");
  }
  if (only != 0 && !seen) {
    return Complain(s.image.store.name, std::string("no drive ") + only + ": on it");
  }
  if (s.drive.spots.empty() && only == 0) left = true;
  return Closed(s, left ? kDriveFailed : kDriveDone);
}

}  // namespace quarnel
