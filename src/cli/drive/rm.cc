// quarnel-drive rm: files and empty folders removed (-r: whole trees), their chains freed only
// once no entry points at them.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

// Adds every chain below the folder at `cluster` to those to free; a loop of folders is cut.
Error FreeBelow(Change& change, std::uint16_t cluster, std::set<std::uint16_t>& seen) {
  if (!seen.insert(cluster).second) return {};
  // A folder under a second name keeps all it holds for the other name.
  if (std::find(change.keep.begin(), change.keep.end(), cluster) != change.keep.end()) return {};
  Folder f;
  if (Error e = ReadFolder(change.store, change.volume, cluster, f)) return e;
  for (const Entry& e : Entries(f)) {
    if (e.IsDot() || e.IsLabel() || e.cluster == 0) continue;
    change.to_free.push_back(e.cluster);
    if (e.IsFolder()) {
      if (Error err = FreeBelow(change, e.cluster, seen)) return err;
    }
  }
  return {};
}

}  // namespace

int RmCommand(const Call& call) {
  const DosPath first = SplitPath(call.operands[1]);
  Changing c;
  if (Error e = Start(call.operands[0], first.letter, c)) return ReportStart(c, e);
  Change change = ChangeOf(c);
  std::vector<std::string> lines;
  std::set<std::pair<std::uint16_t, std::size_t>> removed;
  std::set<std::uint16_t> seen;
  for (std::size_t i = 1; i < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    if (path.letter != 0 && path.letter != c.v.spot.letter) {
      return Complain(call.operands[i], "one rm changes one drive");
    }
    std::vector<Found> found;
    if (Error e = Find(c.s, c.v, path, found)) return Report(e);
    for (const Found& f : found) {
      if (f.root || f.entry.IsDot()) return Complain(f.path, "the root folder cannot be removed");
      if (Wild(path.parts.back()) && (f.entry.attributes & (kAttrHidden | kAttrSystem)))
        continue;  // as DOS's DEL passes them
      if (!removed.insert({f.folder, f.entry.slot}).second) continue;
      Folder* folder = nullptr;
      if (Error e = FolderAt(change, f.folder, folder)) return Report(e);
      if (f.entry.IsFolder() &&
          std::find(change.keep.begin(), change.keep.end(), f.entry.cluster) != change.keep.end()) {
        return Complain(f.path,
                        "a folder under a second name too: the mv that "
                        "was cut short finishes its move");
      }
      if (f.entry.IsFolder()) {
        Folder inside;
        if (Error e = ReadFolder(c.s.image.store, c.v, f.entry.cluster, inside)) return Report(e);
        const std::vector<Entry> entries = Entries(inside);
        const bool empty =
            std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.IsDot(); });
        if (!empty && !call.recursive)
          return Complain(f.path, "a folder that is not empty (-r removes it whole)");
        if (Error e = FreeBelow(change, f.entry.cluster, seen)) return Report(e);
      }
      RemoveEntry(change, *folder, f.entry);
      lines.push_back("removed " + f.path + (f.entry.IsFolder() ? "\\" : ""));
    }
  }
  return Finish(c, change, Joined(lines));
}

}  // namespace quarnel
