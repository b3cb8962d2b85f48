// quarnel-drive sys: a DOS put onto a volume from a boot floppy image or a folder, as that
// DOS's own SYS places it, with our loader for it in the volume's boot sector. Everything is
// read, judged and refused before the first write.
#include <string>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/code_page.h"
#include "dos/system.h"

namespace quarnel {

int SysCommand(const Call& call) {
  if (call.operands.size() < 2 || call.operands.size() > 3) {
    return SayUsage("sys IMAGE SOURCE [X:]");
  }
  SystemRequest request;
  request.any_volume = call.any_volume;
  request.overwrite = call.overwrite;
  if (call.operands.size() == 3) {
    const DosPath letter = SplitPath(call.operands[2]);
    if (letter.letter == 0 || !letter.parts.empty()) {
      return Report(
          Error::Because(Cause::kUsage, call.operands[2], "not a drive letter such as D:"));
    }
    request.letter = letter.letter;
  }
  Changing c;
  if (Error e = Start(call.operands[0], request.letter, c)) return ReportStart(c, e);
  SystemSource source;
  if (Error e = ReadSystemSource(call.operands[1], c.utc, source)) return Report(e);
  Change change = ChangeOf(c);
  SystemPlan plan;
  if (Error e = PlanSystem(c, source, request, change, plan)) return Report(e);
  bool clearing = false;
  if (Error e = PutSystem(change, plan, clearing)) {
    const int status = Report(e);
    if (clearing) {
      (void)Complain(c.s.image.store.name,
                     std::string(1, c.v.spot.letter) +
                         ": may hold no system now: the old one goes first, to make room for "
                         "the new one; the same command puts the new one on");
    }
    return status;
  }
  if (!Emit(kStdout, EscapedLines(Joined(plan.lines))))
    return Complain("standard output", "writing failed");
  return Closed(c.s, kDriveDone);
}

}  // namespace quarnel
