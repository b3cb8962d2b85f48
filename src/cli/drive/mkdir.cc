// quarnel-drive mkdir: a folder made (-p: and its parents).
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/names.h"
#include "dos/tree.h"

namespace quarnel {

// Walks the path from the root, one part at a time, entering the folders that are there and making
// those that are not. `cluster` and `shown` carry the place reached into the next round. All
// rounds share one Change, and Finish gets it only after the last, so a refusal halfway returns
// before that.
int MkdirCommand(const Call& call) {
  if (call.operands.size() != 2) return SayUsage("mkdir IMAGE PATH [-p]");
  const DosPath path = SplitPath(call.operands[1]);
  Changing c;
  if (Error e = Start(call.operands[0], path.letter, c)) return ReportStart(c, e);
  if (path.parts.empty()) return Complain(call.operands[1], "the root folder is there already");
  c.no_system_room = call.no_system_room;
  Change change = ChangeOf(c);
  std::uint16_t cluster = 0;
  std::string shown = RootPath(c.v);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    const bool last = i + 1 == path.parts.size();
    Folder* folder = nullptr;
    if (Error e = FolderAt(change, cluster, folder)) return Report(e);
    Entry there;
    if (FindNamed(*folder, part, there)) {
      shown += ShortName(there.name) + "\\";
      if (!there.IsFolder())
        return Complain(shown.substr(0, shown.size() - 1), "a file, not a folder");
      // With -p a folder that is there already is no error, and the command may end with nothing
      // made.
      if (last && !call.parents) return Complain(shown, "exists already");
      cluster = there.cluster;
      continue;
    }
    if (!last && !call.parents) return Complain(shown + part, "no such folder (-p makes it)");
    std::array<char, 11> name;
    if (NameProblem why = DosName(part, name))
      return Complain(part, std::string("no DOS name: ") + why);
    shown += ShortName(name) + "\\";
    if (CharCount(shown) - 2 > kDosPathMost) return Complain(shown, "deeper than DOS reaches");
    // `cluster` takes the new folder's cluster, where the next round looks.
    if (Error e = NewFolder(change, *folder, name, "", cluster)) return Complain(shown, e.what());
    lines.push_back("made " + shown);
  }
  return Finish(c, change, Joined(lines));
}

}  // namespace quarnel
