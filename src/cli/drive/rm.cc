// quarnel-drive rm: files and empty folders removed (-r: whole trees), read-only and system
// files only with --force, all of a run refused where one is, and the chains freed only once
// no entry points at them.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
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

// Why the file `e` may not be removed without --force, as DOS's DEL refuses it; none for a
// file that is not protected.
std::string Protected(const Entry& e) {
  const bool read_only = (e.attributes & kAttrReadOnly) != 0;
  const bool system = (e.attributes & kAttrSystem) != 0;
  if (e.IsFolder() || (!read_only && !system)) return "";
  return std::string("Access denied: ") +
         (system ? (read_only ? "a read-only system file" : "a system file") : "read-only") +
         " (--force removes it)";
}

// What one rm plans: the chains to free, and each refusal ("PATH", "WHY") found on the way.
struct Removal {
  Change& change;
  bool force;
  std::set<std::uint16_t> seen;
  std::vector<std::pair<std::string, std::string>> refused;

  // Adds every chain below the folder at `cluster` (shown as `path`, ending in \) to those to
  // free, and refuses each protected file in it; a loop of folders is cut.
  Error FreeBelow(std::uint16_t cluster, const std::string& path) {
    if (!seen.insert(cluster).second) return {};
    // A folder under a second name keeps all it holds for the other name.
    if (std::find(change.keep.begin(), change.keep.end(), cluster) != change.keep.end()) return {};
    Folder f;
    if (Error e = ReadFolder(change.store, change.volume, cluster, f)) return e;
    for (const Entry& e : Entries(f)) {
      if (e.IsDot() || e.IsLabel()) continue;
      const std::string inside = path + ShortName(e.name);
      if (std::string why = Protected(e); !force && !why.empty()) refused.emplace_back(inside, why);
      if (e.cluster == 0) continue;
      change.to_free.push_back(e.cluster);
      if (e.IsFolder()) {
        if (Error err = FreeBelow(e.cluster, inside + "\\")) return err;
      }
    }
    return {};
  }
};

}  // namespace

int RmCommand(const Call& call) {
  const DosPath first = SplitPath(call.operands[1]);
  Changing c;
  if (Error e = Start(call.operands[0], first.letter, c)) return ReportStart(c, e);
  Change change = ChangeOf(c);
  Removal plan{change, call.force, {}, {}};
  std::vector<std::string> lines;
  std::set<std::pair<std::uint16_t, std::size_t>> removed;
  // Every operand is followed and judged before anything is removed; a refusal of any of them
  // leaves the drive as it was.
  for (std::size_t i = 1; i < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    if (path.letter != 0 && path.letter != c.v.spot.letter) {
      plan.refused.emplace_back(call.operands[i], "one rm changes one drive");
      continue;
    }
    std::vector<Found> found;
    if (Error e = Find(c.s, c.v, path, found)) {
      if (e.cause() != Cause::kNotFound && e.cause() != Cause::kRefused) return Report(e);
      plan.refused.emplace_back(e.path(), e.what());
      continue;
    }
    const bool pattern = !path.parts.empty() && Wild(path.parts.back());
    for (const Found& f : found) {
      if (f.root || f.entry.IsDot()) {
        plan.refused.emplace_back(f.path, "the root folder cannot be removed");
        continue;
      }
      // A pattern passes hidden and system files, as DOS's DEL passes them, and folders,
      // which DEL never removes: -r lets it take folders.
      if (pattern && (f.entry.attributes & (kAttrHidden | kAttrSystem))) continue;
      if (pattern && f.entry.IsFolder() && !call.recursive) continue;
      if (!removed.insert({f.folder, f.entry.slot}).second) continue;
      if (std::string why = Protected(f.entry); !call.force && !why.empty()) {
        plan.refused.emplace_back(f.path, why);
        continue;
      }
      Folder* folder = nullptr;
      if (Error e = FolderAt(change, f.folder, folder)) return Report(e);
      if (f.entry.IsFolder() &&
          std::find(change.keep.begin(), change.keep.end(), f.entry.cluster) != change.keep.end()) {
        plan.refused.emplace_back(f.path,
                                  "a folder under a second name too: the mv that "
                                  "was cut short finishes its move");
        continue;
      }
      if (f.entry.IsFolder()) {
        Folder inside;
        if (Error e = ReadFolder(c.s.image.store, c.v, f.entry.cluster, inside)) return Report(e);
        const std::vector<Entry> entries = Entries(inside);
        const bool empty =
            std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.IsDot(); });
        if (!empty && !call.recursive) {
          plan.refused.emplace_back(f.path, "a folder that is not empty (-r removes it whole)");
          continue;
        }
        if (Error e = plan.FreeBelow(f.entry.cluster, f.path + "\\")) return Report(e);
      }
      RemoveEntry(change, *folder, f.entry);
      lines.push_back("removed " + f.path + (f.entry.IsFolder() ? "\\" : ""));
    }
  }
  if (!plan.refused.empty()) {
    for (const auto& [what, why] : plan.refused) (void)Complain(what, why);
    return Closed(c.s, Say("nothing was removed"));
  }
  return Finish(c, change, Joined(lines));
}

}  // namespace quarnel
