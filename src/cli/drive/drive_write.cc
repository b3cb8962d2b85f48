// quarnel-drive's commands that change a volume: put, mkdir, rm and label. Each checks the
// volume first, decides everything in memory, refuses before the first write, and then lets
// Commit write in the order that no cut can turn into damage.
#include <algorithm>
#include <cstring>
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
#include "dos/label.h"
#include "dos/names.h"
#include "dos/tree.h"

namespace quarnel {
namespace {

// The entry of `folder` named `name` (short or long), or nullptr.
const Entry* Lookup(const std::vector<Entry>& entries, std::string_view name) {
  // Label and dot entries are passed over, so neither can match a name given by the user. The
  // result points into the caller's `entries` and is good only while that vector stays unchanged.
  for (const Entry& e : entries) {
    if (!e.IsLabel() && !e.IsDot() && Named(e, name)) return &e;
  }
  return nullptr;
}

// Compares the raw 11-character names, where Lookup also matches long names. A label is no file
// name, so a file may share its text.
bool Taken(const std::vector<Entry>& entries, const std::array<char, 11>& name) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return !e.IsLabel() && e.name == name; });
}

// Plans a whole put in memory. Place walks the tree and sorts trouble in two: what goes to
// `refused` lets the walk go on, so that the user sees every clash at once, while `problem` stops
// it. Place's int is for read errors alone, so a caller must look at `refused` and `problem` even
// after a 0.
struct Putter {
  Change& change;
  bool overwrite;
  bool short_names;
  std::vector<std::string>
      refused;  // every name and clash, said together before anything is written
  std::vector<std::string> lines;
  std::string problem;  // a refusal that ends the planning at once: the room

  // Gives `node` its DOS name in a folder holding `entries`; false where it has none.
  bool Name(TreeNode& node, const std::vector<Entry>& entries, std::string& long_name) {
    // Left empty unless a numbered name is made; Place takes a filled `long_name` as the sign to
    // report the new name.
    long_name.clear();
    if (node.name_problem == nullptr) return true;
    if (!short_names) {
      refused.push_back(node.source + ": no DOS name: " + std::string(node.name_problem));
      return false;
    }
    // The first number whose name no entry has wins: where the names for 1 and 2 are taken, n
    // stops at 3.
    for (int n = 1; n < 1000000; ++n) {
      node.name = NumberedName(node.host_name, n);
      if (!Taken(entries, node.name)) break;
    }
    long_name = node.host_name;
    return true;
  }

  // Copies `nodes` into the folder at `cluster`, shown as `dos_path` ("C:\GAMES\").
  int Place(std::vector<TreeNode>& nodes, std::uint16_t cluster, const std::string& dos_path) {
    Folder* folder = nullptr;
    if (int e = FolderAt(change, cluster, folder)) return e;
    for (TreeNode& node : nodes) {
      // Listed anew for each node, since a node before it may have added an entry whose name this
      // one must not take.
      std::vector<Entry> entries = Entries(*folder);
      std::string long_name;
      // A name that is no DOS name finds what is there by its long name; others by their own.
      const Entry* there =
          Lookup(entries, node.name_problem != nullptr ? std::string_view(node.host_name)
                                                       : std::string_view(ShortName(node.name)));
      if (there != nullptr) {
        // What is there keeps its DOS name, so putting a long-named file again reaches the same
        // entry instead of taking the next number.
        node.name = there->name;
      } else if (!Name(node, entries, long_name)) {
        continue;
      }
      const std::string shown = ShortName(node.name);
      const std::string path = dos_path + shown;
      // The drive letter and colon are not counted: "C:\GAMES\A.TXT" has 14 characters and counts
      // as 12.
      if (path.size() - 2 > kDosPathMost) {
        refused.push_back(node.source + ": deeper than DOS reaches (" + path + ")");
        continue;
      }
      if (!long_name.empty()) lines.push_back("named " + node.source + " " + shown);
      if (node.folder) {
        if (there != nullptr && !there->IsFolder()) {
          refused.push_back(node.source + ": " + path + " is a file on the drive");
          continue;
        }
        // A folder that is there already is merged into, with or without --overwrite; only the
        // files inside it can clash.
        std::uint16_t inside = there != nullptr ? there->cluster : 0;
        if (there == nullptr) {
          inside = NewFolder(change, *folder, node.name, long_name, problem);
          // Cluster 0 means no folder was made, and `problem` says why; the 0 returned here is not
          // success.
          if (inside == 0) return 0;
          if (int e = FolderAt(change, cluster, folder)) return e;  // the map may have moved it
          lines.push_back("made " + path + "\\");
        }
        if (int e = Place(node.children, inside, path + "\\")) return e;
        // The inner Place returns 0 when it runs out of room too, so `problem` has to be looked at
        // before the next node.
        if (!problem.empty()) return 0;
        // The inner call may have made folders as well, so the pointer is fetched again before the
        // next node uses it.
        if (int e = FolderAt(change, cluster, folder)) return e;
        continue;
      }
      // --overwrite replaces files only; a folder never gives way to a file.
      if (there != nullptr && (there->IsFolder() || !overwrite)) {
        refused.push_back(node.source + ": " + path +
                          (there->IsFolder() ? " is a folder on the drive"
                                             : " exists already (--overwrite replaces it)"));
        continue;
      }
      FolderEntry entry;
      entry.name = node.name;
      entry.attributes = kAttrArchive;
      entry.written = ToDosTime(node.modified, false);
      entry.size = static_cast<std::uint32_t>(node.size);
      if (node.size > 0xFFFFFFFF - 0) {
        refused.push_back(node.source + ": larger than a DOS file can be");
        continue;
      }
      const std::uint32_t cb = change.volume.ClusterBytes();
      // Rounds up to whole clusters: 5000 bytes in clusters of 2048 give (5000 + 2047) / 2048 = 3,
      // and an empty file gives 0. The sum is made in 64 bits because a size near 4 GB would wrap
      // in 32.
      const auto count =
          static_cast<std::uint32_t>((static_cast<std::uint64_t>(node.size) + cb - 1) / cb);
      DataCopy copy{node.source, {}, node.size};
      // The old file's chain is not yet on `to_free` here, so a replacement needs room for all its
      // new clusters beside the old ones. An empty file asks for none.
      if (count > 0 && !Allocate(change, count, copy.chain)) {
        problem = "the files do not fit: " + node.source + " needs " +
                  std::to_string(std::uint64_t{count} * cb) + " bytes, and only " +
                  std::to_string(std::uint64_t{FreeClusters(change)} * cb) + " bytes are left";
        return 0;
      }
      // An empty file has no chain and its entry says cluster 0. The first cluster must be read
      // before the next line moves `copy` away.
      entry.cluster = count > 0 ? copy.chain[0] : 0;
      if (count > 0) change.copies.push_back(std::move(copy));
      if (there != nullptr) {
        // Holds even with --overwrite. The clusters and the copy planned above stay in `change`,
        // which does no harm: one refusal keeps PutCommand from reaching Finish.
        if (there->attributes & kAttrReadOnly) {
          refused.push_back(node.source + ": " + path + " is read-only on the drive");
          continue;
        }
        // The replaced file's other attributes live on: a hidden file (0x02) comes out hidden with
        // the archive bit set (0x22).
        entry.attributes = static_cast<std::uint8_t>(there->attributes | kAttrArchive);
        const Entry old = *there;
        SetEntry(change, *folder, old, entry);
        if (old.cluster != 0) change.to_free.push_back(old.cluster);
        lines.push_back("replaced " + path + " with " + node.source);
      } else {
        if (!AddEntry(change, *folder, entry, long_name, problem)) {
          problem = path + ": " + problem;
          return 0;
        }
        lines.push_back("put " + node.source + " to " + path);
      }
    }
    return 0;
  }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

// The operands are the image, the sources and last the target. The target is settled first, then
// the host tree is gathered, then Putter plans it all; only Finish at the end is given the change
// to carry out.
int PutCommand(const Call& call) {
  const std::string& image = call.operands[0];
  const DosPath target = SplitPath(call.operands.back());
  Changing c;
  if (Error e = Start(image, target.letter, c)) return ReportStart(c, e);
  Change change = ChangeOf(c);
  std::vector<std::string> sources(call.operands.begin() + 1, call.operands.end() - 1);
  // The target is a folder; or, for one file, a new name in a folder that is there.
  std::vector<Found> found;
  std::string missing;
  if (Error e = Follow(c.s, c.v, target, found, missing)) return Report(e);
  std::uint16_t into = 0;
  std::string rename;
  std::string into_path = RootPath(c.v);
  // A target that is missing, or is one existing file, is taken as a new name in its parent
  // folder: for C:\GAMES\NEW.TXT, `rename` is NEW.TXT and the parent is C:\GAMES.
  if (!missing.empty() || (found.size() == 1 && !found[0].root && !found[0].entry.IsFolder())) {
    DosPath parent = target;
    rename = parent.parts.back();
    parent.parts.pop_back();
    std::vector<Found> above;
    std::string gone;
    if (Error e = Follow(c.s, c.v, parent, above, gone)) return Report(e);
    // Only one source can take a new name, and the parent must be a single folder that exists; put
    // does not make it.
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
  std::vector<std::string> problems;
  FileInfo image_info;
  // A signal can interrupt the call, which is no failure of the image, so EINTR is tried again.
  do {
    image_info = SysFdInfo(c.s.image.store.fd);
  } while (image_info.kind == FileKind::kUnreadable && image_info.error == EINTR);
  if (image_info.kind == FileKind::kUnreadable) {
    return Complain(c.s.image.store.name, std::strerror(image_info.error));
  }
  if (!GatherTree(sources, image_info, tree, problems, true)) {
    for (const std::string& p : problems) (void)Say(p);
    return Say("nothing was put on the drive");
  }
  if (!rename.empty()) {
    // Only a file can be renamed on its way in; a folder needs a target folder that is there.
    if (tree[0].folder) return Complain(call.operands.back(), "no such folder");
    if (NameProblem why = DosName(rename, tree[0].name)) {
      return Complain(rename, std::string("no DOS name: ") + why);
    }
    // The host name no longer matters once the new name has been accepted. Left set, its problem
    // would make Place look up the host name and refuse the file or number it.
    tree[0].name_problem = nullptr;
  }
  Putter putter{change, call.overwrite, call.short_names, {}, {}, {}};
  if (int e = putter.Place(tree, into, into_path))
    return Complain(image, ErrorText("reading failed", e));
  if (!putter.refused.empty()) {
    // The hint about --short-names hangs on the text that Putter::Name writes; the two wordings
    // must change together.
    const bool names = std::any_of(
        putter.refused.begin(), putter.refused.end(),
        [](const std::string& r) { return r.find(": no DOS name: ") != std::string::npos; });
    (void)Say(names ? "refused, nothing was put on the drive (--short-names makes DOS names for "
                      "names that are none):"
                    : "refused, nothing was put on the drive:");
    (void)Emit(kStderr, Joined(std::vector<std::string>(putter.refused)));
    return kDriveFailed;
  }
  if (!putter.problem.empty()) return Complain(image, putter.problem);
  return Finish(c, change, Joined(putter.lines));
}

int MkdirCommand(const Call& call) {
  if (call.operands.size() != 2) return Say("usage: quarnel-drive mkdir IMAGE PATH [-p]");
  const DosPath path = SplitPath(call.operands[1]);
  Changing c;
  if (Error e = Start(call.operands[0], path.letter, c)) return ReportStart(c, e);
  if (path.parts.empty()) return Complain(call.operands[1], "the root folder is there already");
  Change change = ChangeOf(c);
  std::uint16_t cluster = 0;
  std::string shown = RootPath(c.v);
  std::vector<std::string> lines;
  // Goes down one part at a time, with `cluster` as the folder reached so far (0: the root). For
  // C:\A\B with -p and only A there, the first round steps into A and the second makes B.
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    const bool last = i + 1 == path.parts.size();
    Folder* folder = nullptr;
    if (int e = FolderAt(change, cluster, folder))
      return Complain(c.s.image.store.name, ErrorText("reading failed", e));
    const std::vector<Entry> entries = Entries(*folder);
    if (const Entry* there = Lookup(entries, part)) {
      shown += ShortName(there->name) + "\\";
      if (!there->IsFolder())
        return Complain(shown.substr(0, shown.size() - 1), "a file, not a folder");
      // With -p a folder that is there already is no error, and nothing is added to `lines`.
      if (last && !call.parents) return Complain(shown, "exists already");
      cluster = there->cluster;
      continue;
    }
    if (!last && !call.parents) return Complain(shown + part, "no such folder (-p makes it)");
    std::array<char, 11> name;
    if (NameProblem why = DosName(part, name))
      return Complain(part, std::string("no DOS name: ") + why);
    shown += ShortName(name) + "\\";
    // `shown` ends in a backslash here, which is counted: "C:\A\" counts as 3.
    if (shown.size() - 2 > kDosPathMost) return Complain(shown, "deeper than DOS reaches");
    std::string problem;
    // The new folder is the parent in the next round, where FolderAt must find it through
    // `change`, as the image does not hold it yet.
    cluster = NewFolder(change, *folder, name, "", problem);
    if (cluster == 0) return Complain(shown, problem);
    lines.push_back("made " + shown);
  }
  return Finish(c, change, Joined(lines));
}

namespace {

// Adds every chain below the folder at `cluster` to those to free; a loop of folders is cut.
int FreeBelow(Change& change, std::uint16_t cluster, std::set<std::uint16_t>& seen) {
  // The chain of `cluster` itself is not added here, only those of what lies below it.
  if (!seen.insert(cluster).second) return 0;
  // A folder under a second name keeps all it holds for the other name.
  if (std::find(change.keep.begin(), change.keep.end(), cluster) != change.keep.end()) return 0;
  Folder f;
  if (int e = ReadFolder(change.store, change.volume, cluster, f)) return e;
  for (const Entry& e : Entries(f)) {
    // Following ".." would lead back up and free the parent's chains; cluster 0 is an empty file
    // with nothing to free.
    if (e.IsDot() || e.IsLabel() || e.cluster == 0) continue;
    change.to_free.push_back(e.cluster);
    if (e.IsFolder()) {
      if (int err = FreeBelow(change, e.cluster, seen)) return err;
    }
  }
  return 0;
}

}  // namespace

int RmCommand(const Call& call) {
  const DosPath first = SplitPath(call.operands[1]);
  Changing c;
  if (Error e = Start(call.operands[0], first.letter, c)) return ReportStart(c, e);
  Change change = ChangeOf(c);
  std::vector<std::string> lines;
  std::set<std::pair<std::uint16_t, std::size_t>> removed;
  // Shared by all operands, so a folder reached twice is walked only once.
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
      // The last part can be read here because a path without parts finds the root, which has
      // returned above.
      if (Wild(path.parts.back()) && (f.entry.attributes & (kAttrHidden | kAttrSystem)))
        continue;  // as DOS's DEL passes them
      // Find does not see the removals planned so far, so "*.TXT" followed by "A.TXT" finds A.TXT
      // twice. Folder and slot together tell one entry from another.
      if (!removed.insert({f.folder, f.entry.slot}).second) continue;
      Folder* folder = nullptr;
      if (int e = FolderAt(change, f.folder, folder))
        return Complain(c.s.image.store.name, ErrorText("reading failed", e));
      if (f.entry.IsFolder() &&
          std::find(change.keep.begin(), change.keep.end(), f.entry.cluster) != change.keep.end()) {
        return Complain(f.path,
                        "a folder under a second name too: the mv that "
                        "was cut short finishes its move");
      }
      if (f.entry.IsFolder()) {
        Folder inside;
        if (int e = ReadFolder(c.s.image.store, c.v, f.entry.cluster, inside)) {
          return Complain(c.s.image.store.name, ErrorText("reading failed", e));
        }
        const std::vector<Entry> entries = Entries(inside);
        // Every folder but the root holds its dot entries, so a folder with nothing else counts as
        // empty.
        const bool empty =
            std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.IsDot(); });
        if (!empty && !call.recursive)
          return Complain(f.path, "a folder that is not empty (-r removes it whole)");
        if (int e = FreeBelow(change, f.entry.cluster, seen))
          return Complain(c.s.image.store.name, ErrorText("reading failed", e));
      }
      RemoveEntry(change, *folder, f.entry);
      lines.push_back("removed " + f.path + (f.entry.IsFolder() ? "\\" : ""));
    }
  }
  return Finish(c, change, Joined(lines));
}

int LabelCommand(const Call& call) {
  std::size_t next = 1;
  char letter = 0;
  if (call.operands.size() > 1) {
    const DosPath p = SplitPath(call.operands[1]);
    // Only "C:" or "C:\" is taken as a drive; anything else is the label itself. `label IMAGE C:
    // GAMES` has its name at 2, `label IMAGE GAMES` at 1.
    if (p.letter != 0 && p.parts.empty() && call.operands[1].size() <= 3) {
      letter = p.letter;
      next = 2;
    }
  }
  if (call.operands.size() > next + 1) return Say("usage: quarnel-drive label IMAGE [X:] [NAME]");
  // No name means the label is to be removed, which WriteLabel is told by its last argument.
  const std::string text = next < call.operands.size() ? call.operands[next] : std::string();
  std::array<char, 11> label;
  if (NameProblem why = DosLabel(text, label)) return Complain("label '" + text + "'", why);
  Changing c;
  if (Error e = Start(call.operands[0], letter, c)) return ReportStart(c, e);
  Change change = ChangeOf(c);
  if (Error e = WriteLabel(change, label, text.empty())) return Report(e);
  // The label fills all 11 places with spaces at its end, which are dropped for the message:
  // "GAMES" loses six.
  std::string shown(label.data(), 11);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  const std::string line = std::string(1, c.v.spot.letter) + ": " +
                           (text.empty() ? "label removed" : "label " + shown) + "\n";
  // The label is already written by now, so a failure here concerns the message alone.
  if (!Emit(kStdout, line)) return Complain("standard output", "writing failed");
  return Closed(c.s, kDriveDone);
}

}  // namespace quarnel
