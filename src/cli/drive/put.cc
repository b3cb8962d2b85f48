// quarnel-drive put: host files and folders copied in. The volume is checked first, everything
// is decided in memory and refused before the first write, and Commit writes in the order that
// no cut can turn into damage.
#include <algorithm>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/code_page.h"
#include "dos/names.h"
#include "dos/place.h"
#include "dos/tree.h"

namespace quarnel {

int PutCommand(const Call& call) {
  const std::string& image = call.operands[0];
  const DosPath target = SplitPath(call.operands.back());
  Changing c;
  if (Error e = Start(image, target.letter, c)) return ReportStart(c, e);
  c.no_system_room = call.no_system_room;
  Change change = ChangeOf(c);
  std::vector<std::string> sources(call.operands.begin() + 1, call.operands.end() - 1);
  // The target is a folder; or, for one file, a new name in a folder that is there.
  std::vector<Found> found;
  std::string missing;
  if (Error e = Follow(c.s, c.v, target, found, missing)) return Report(e);
  std::uint16_t into = 0;
  std::string rename;
  std::string into_path = RootPath(c.v);
  const bool file = found.size() == 1 && !found[0].root && !found[0].entry.IsFolder();
  // A target that ends in \ or / is a folder: one that is not there is never made a file.
  if (target.folder && (!missing.empty() || file)) {
    return Complain(missing.empty() ? found[0].path : missing,
                    missing.empty() ? "not a folder" : "no such folder");
  }
  if (!missing.empty() || file) {
    DosPath parent = target;
    rename = parent.parts.back();
    parent.parts.pop_back();
    std::vector<Found> above;
    std::string gone;
    if (Error e = Follow(c.s, c.v, parent, above, gone)) return Report(e);
    if (sources.size() != 1 || !gone.empty() || above.size() != 1 ||
        !(above[0].root || above[0].entry.IsFolder())) {
      return Complain(missing.empty() ? found[0].path : missing, "no such folder");
    }
    into = FolderOf(above[0]);
    into_path = above[0].root ? RootPath(c.v) : above[0].path + "\\";
  } else if (found.size() != 1) {
    return Complain(call.operands.back(), "names more than one folder");
  } else {
    into = FolderOf(found[0]);
    into_path = found[0].root ? RootPath(c.v) : found[0].path + "\\";
  }
  std::vector<TreeNode> tree;
  std::vector<Error> problems;
  FileInfo image_info;
  do {
    image_info = SysFdInfo(c.s.image.store.fd);
  } while (image_info.kind == FileKind::kUnreadable && image_info.error == EINTR);
  if (image_info.kind == FileKind::kUnreadable) {
    return Report(Error::System(image_info.error, c.s.image.store.name, ""));
  }
  if (!GatherTree(sources, image_info, tree, problems, true)) {
    for (const Error& p : problems) (void)Report(p);
    return Say("nothing was put on the drive");
  }
  if (!rename.empty()) {
    if (tree[0].folder) return Complain(call.operands.back(), "no such folder");
    if (NameProblem why = DosName(rename, tree[0].name)) {
      return Complain(rename, std::string("no DOS name: ") + why);
    }
    tree[0].name_problem = nullptr;
  }
  Placer putter{change, call.overwrite, call.short_names, {}, {}, {}, {}, 0, 0};
  // What the plan does, a line or two for each file: held in one piece, its room taken once.
  change.copies.reserve(FileCount(tree));
  putter.lines.reserve(LinesRoom(tree));
  if (Error e = putter.Place(tree, into, into_path)) return Report(e);
  if (!putter.refused.empty()) {
    const bool names = std::any_of(
        putter.refused.begin(), putter.refused.end(),
        [](const std::string& r) { return r.find(": no DOS name: ") != std::string::npos; });
    (void)Say(names ? "refused, nothing was put on the drive (--short-names makes DOS names for "
                      "names that are none):"
                    : "refused, nothing was put on the drive:");
    (void)Emit(kStderr, EscapedLines(Joined(std::vector<std::string>(putter.refused))));
    return kDriveFailed;
  }
  if (!putter.problem.empty()) return Complain(image, putter.problem);
  return Finish(c, change, putter.lines);
}

}  // namespace quarnel
