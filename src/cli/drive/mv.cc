// quarnel-drive mv: files and folders renamed, or moved within one drive, without copying
// their data.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/entry_edit.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// What mv plans: the sources it moves and where, decided in memory before anything is written.
struct Mover {
  Change& change;
  bool overwrite;
  std::vector<std::string> lines;
  // The slots given to moved entries (folder, slot), each with the source moved there.
  std::map<std::pair<std::uint16_t, std::size_t>, const Found*> placed;

  // Refuses (said) or plans moving `f` into the folder `into`, shown as `into_path`, under
  // `name` (its own where `rename` is false).
  int Move(const Found& f, std::uint16_t into, const std::string& into_path,
           const std::array<char, 11>& name, bool rename) {
    if (f.root || f.entry.IsDot()) return Complain(f.path, "the root folder cannot be moved");
    const Entry& e = f.entry;
    const std::string to_path = into_path + ShortName(name);
    if (f.folder == into && e.name == name) return Complain(f.path, "is there already");
    if (e.IsFolder()) {
      bool below = false;
      if (Error err = IsBelow(change, into, e.cluster, below)) return Report(err);
      if (below) return Complain(f.path, "a folder cannot be moved into itself or below itself");
    }
    Folder* target = nullptr;
    if (Error err = FolderAt(change, into, target)) return Report(err);
    // The long name goes with the file while its short name stays; a new name ends it.
    const bool keep_long = !rename || e.name == name;
    // The first entry in the folder's order with the name, or named as the long name that
    // goes with the file.
    Entry clash;
    const Entry* there = nullptr;
    const auto consider = [&](const Entry& other, bool match) {
      if ((f.folder == into && other.slot == e.slot) || !match) return;
      if (there == nullptr || other.slot < there->slot) {
        clash = other;
        there = &clash;
      }
    };
    VisitNamed(*target, ShortText(name),
               [&](const Entry& other) { consider(other, other.name == name); });
    if (keep_long && !e.long_name.empty()) {
      VisitNamed(*target, e.long_name,
                 [&](const Entry& other) { consider(other, Named(other, e.long_name)); });
    }
    Folder* from = nullptr;
    if (Error err = FolderAt(change, f.folder, from)) return Report(err);
    const std::array<std::uint8_t, 32> bytes = RenamedSlot(*from, e, name);
    if (there != nullptr && e.IsFolder() == there->IsFolder() && there->cluster == e.cluster &&
        there->size == e.size &&
        std::find(change.keep.begin(), change.keep.end(), e.cluster) != change.keep.end()) {
      // The same file or folder under both names, as a cut move left it: the old name goes
      // now, and a folder's ".." points at the folder above the name that stays.
      if (e.IsFolder()) {
        if (Error err = PointUpTo(change, e.cluster, into)) return Report(err);
      }
      RemoveLater(change, *from, e);
      lines.push_back("finished moving " + f.path + " to " + into_path + ShortName(there->name));
      return kDriveDone;
    }
    if (there != nullptr) {
      const std::string at = into_path + ShortName(there->name);
      // Two sources that meet in one name are refused together, as a copy refuses to
      // replace a file it has just made: nothing is written.
      const auto met = placed.find({into, there->slot});
      if (met != placed.end()) {
        const Found& first = *met->second;
        if (first.folder == f.folder && first.entry.slot == e.slot)
          return Complain(f.path, "named twice");
        return Complain(f.path, "becomes " + at + ", as " + first.path + " does");
      }
      if (there->IsFolder()) return Complain(at, "a folder of that name is there already");
      if (e.IsFolder()) return Complain(at, "a file of that name is there already");
      if (!overwrite) return Complain(at, "exists already (--overwrite replaces it)");
      if (there->attributes & kAttrReadOnly) return Complain(at, "is read-only");
      // The file takes over the slot of the one it replaces, in one sector, so that no cut
      // leaves two entries of one name; the old entry goes after that is on the disk, the
      // replaced chain is freed last. The replaced file's long name goes with it, and the
      // moved file's long name cannot follow into the one slot.
      RemoveLongName(change, *target, *there);
      if (there->cluster != 0) change.to_free.push_back(there->cluster);
      SetSlot(change, *target, there->slot, bytes.data());
      placed[{into, there->slot}] = &f;
      RemoveLater(change, *from, e);
      lines.push_back("replaced " + at + " with " + f.path);
      return kDriveDone;
    }
    if (f.folder == into) {
      // A rename: the entry is rewritten in place, and a long name it no longer matches goes.
      if (!keep_long) RemoveLongName(change, *from, e);
      SetSlot(change, *from, e.slot, bytes.data());
      lines.push_back("renamed " + f.path + " to " + ShortName(name));
      return kDriveDone;
    }
    FolderEntry entry;
    entry.name = name;
    entry.attributes = e.attributes;
    entry.cluster = e.cluster;
    entry.size = e.size;
    std::size_t slot = 0;
    if (Error no_room =
            AddEntry(change, *target, entry, keep_long ? e.long_name : std::string(), &slot))
      return Complain(to_path, no_room.what());
    SetSlot(change, *target, slot, bytes.data());  // every byte of it, its times too
    placed[{into, slot}] = &f;
    if (e.IsFolder() && e.cluster != 0) {
      if (Error err = PointUpTo(change, e.cluster, into)) return Report(err);
    }
    RemoveLater(change, *from, e);
    lines.push_back("moved " + f.path + (e.IsFolder() ? "\\" : "") + " to " + to_path +
                    (e.IsFolder() ? "\\" : ""));
    return kDriveDone;
  }
};

}  // namespace

int MvCommand(const Call& call) {
  const std::string& image = call.operands[0];
  const DosPath target = SplitPath(call.operands.back());
  Changing c;
  if (Error e = Start(image, target.letter, c)) return ReportStart(c, e);
  c.no_system_room = call.no_system_room;
  Change change = ChangeOf(c);
  // The sources, each followed; every one on the target's drive.
  std::vector<Found> sources;
  for (std::size_t i = 1; i + 1 < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    if (Letter(path) != c.v.spot.letter) {
      return Complain(call.operands[i], std::string("mv moves within one drive, not to ") +
                                            c.v.spot.letter +
                                            ": (copy it with get and put, then "
                                            "remove it with rm)");
    }
    std::vector<Found> found;
    if (Error e = Find(c.s, c.v, path, found)) return Report(e);
    for (const Found& f : found) {
      // Hidden and system files come only when named: a pattern passes them, as DOS's MOVE does.
      if (!path.parts.empty() && Wild(path.parts.back()) &&
          (f.entry.attributes & (kAttrHidden | kAttrSystem)))
        continue;
      sources.push_back(f);
    }
  }
  // The target is a folder; or, for one source, a new name in a folder that is there.
  std::vector<Found> found;
  std::string missing;
  if (Error e = Follow(c.s, c.v, target, found, missing)) return Report(e);
  const bool folder =
      missing.empty() && found.size() == 1 && (found[0].root || found[0].entry.IsFolder());
  std::uint16_t into = 0;
  std::string into_path = RootPath(c.v);
  std::array<char, 11> name{};
  bool rename = false;
  if (folder &&
      (target.folder || !(sources.size() == 1 && found[0].folder == sources[0].folder &&
                          !found[0].root && found[0].entry.slot == sources[0].entry.slot))) {
    into = FolderOf(found[0]);
    into_path = found[0].root ? RootPath(c.v) : found[0].path + "\\";
  } else if (target.folder && (!missing.empty() || found.size() == 1)) {
    // A target that ends in \ or / is a folder: one that is not there is never made a name.
    return Complain(missing.empty() ? found[0].path : missing,
                    missing.empty() ? "not a folder" : "no such folder");
  } else {
    if (target.parts.empty() || Wild(target.parts.back()) || sources.size() != 1) {
      return Complain(call.operands.back(), sources.size() == 1
                                                ? "no such folder"
                                                : "no such folder (moving several "
                                                  "names needs a folder to move them to)");
    }
    DosPath parent = target;
    const std::string part = parent.parts.back();
    parent.parts.pop_back();
    std::vector<Found> above;
    std::string gone;
    if (Error e = Follow(c.s, c.v, parent, above, gone)) return Report(e);
    if (!gone.empty() || above.size() != 1 || !(above[0].root || above[0].entry.IsFolder()))
      return Complain(gone.empty() ? call.operands.back() : gone, "no such folder");
    into = FolderOf(above[0]);
    into_path = above[0].root ? RootPath(c.v) : above[0].path + "\\";
    // A name that is there already keeps its own short name; a new one must be a DOS name.
    if (missing.empty() && found.size() == 1) {
      name = found[0].entry.name;
    } else if (NameProblem why = DosName(part, name)) {
      return Complain(part, std::string("no DOS name: ") + why);
    }
    rename = true;
  }
  if (sources.empty()) return Complain(call.operands[1], "nothing to move");
  Mover mover{change, call.overwrite, {}, {}};
  for (const Found& f : sources) {
    if (int status = mover.Move(f, into, into_path, rename ? name : f.entry.name, rename))
      return status;
  }
  std::string lines;
  for (const std::string& line : mover.lines) lines += line + "\n";
  return Finish(c, change, lines);
}

}  // namespace quarnel
