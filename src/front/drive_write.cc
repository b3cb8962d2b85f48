// quarnel-drive's commands that change a volume: put, mkdir, rm and label. Each checks the
// volume first, decides everything in memory, refuses before the first write, and then lets
// COMMIT write in the order that no cut can turn into damage.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/system.h"
#include "dos/change.h"
#include "dos/names.h"
#include "dos/tree.h"
#include "front/commands.h"
#include "front/drive.h"
#include "front/say.h"
#include "front/session.h"

namespace quarnel {
namespace {

// The entry of `folder` named `name` (short or long), or nullptr.
const Entry* LOOKUP(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (!e.label() && !e.dot() && NAMED(e, name)) return &e;
  }
  return nullptr;
}

// Compares the raw padded names of 11 bytes. A label is passed over because it may equal a file's
// name without a clash; NAME relies on this to find a free number.
bool TAKEN(const std::vector<Entry>& entries, const std::array<char, 11>& name) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return !e.label() && e.name == name; });
}

// Plans a copy of host files in the Change without writing to the drive. PLACE's return value
// carries read errors alone: refusals are gathered so that the user sees them together, and a lack
// of room ends the walk through problem. After a 0 the caller must therefore look at both refused
// and problem before it commits.
struct Putter {
  Change& change;
  bool overwrite;
  bool shortnames;
  std::vector<std::string>
      refused;  // every name and clash, said together before anything is written
  std::vector<std::string> lines;
  std::string problem;  // a refusal that ends the planning at once: the room

  // Gives `node` its DOS name in a folder holding `entries`; false where it has none.
  bool NAME(TreeNode& node, const std::vector<Entry>& entries, std::string& longname) {
    longname.clear();
    if (node.nameproblem == nullptr) return true;
    if (!shortnames) {
      refused.push_back(node.source + ": no DOS name: " + std::string(node.nameproblem));
      return false;
    }
    // Tries numbers from 1 until the name is free. The entries include what this run has already
    // planned, so two long names that shorten alike get different numbers.
    for (int n = 1; n < 1000000; ++n) {
      node.name = NUMBEREDNAME(node.hostname, n);
      if (!TAKEN(entries, node.name)) break;
    }
    longname = node.hostname;
    return true;
  }

  // Copies `nodes` into the folder at `cluster`, shown as `dospath` ("C:\GAMES\").
  int PLACE(std::vector<TreeNode>& nodes, std::uint16_t cluster, const std::string& dospath) {
    Folder* folder = nullptr;
    if (int e = FOLDERAT(change, cluster, folder)) return e;
    for (TreeNode& node : nodes) {
      // Read anew for each node, since the nodes before it may have added entries. there points
      // into this copy, so it stays valid while the folder itself is changed.
      std::vector<Entry> entries = ENTRIES(*folder);
      std::string longname;
      // A name that is no DOS name finds what is there by its long name; others by their own.
      const Entry* there =
          LOOKUP(entries, node.nameproblem != nullptr ? std::string_view(node.hostname)
                                                      : std::string_view(SHORTNAME(node.name)));
      if (there != nullptr) {
        // The name on the drive is kept, so a file with a long name that is put a second time
        // meets its earlier entry and does not get another number.
        node.name = there->name;
      } else if (!NAME(node, entries, longname)) {
        continue;
      }
      const std::string shown = SHORTNAME(node.name);
      const std::string path = dospath + shown;
      // The drive letter and colon do not count towards the limit: C:\GAMES\A.TXT has 14
      // characters and is measured as 12.
      if (path.size() - 2 > DOSPATHMOST) {
        refused.push_back(node.source + ": deeper than DOS reaches (" + path + ")");
        continue;
      }
      if (!longname.empty()) lines.push_back("named " + node.source + " " + shown);
      if (node.folder) {
        if (there != nullptr && !there->folder()) {
          refused.push_back(node.source + ": " + path + " is a file on the drive");
          continue;
        }
        std::uint16_t inside = there != nullptr ? there->cluster : 0;
        if (there == nullptr) {
          inside = NEWFOLDER(change, *folder, node.name, longname, problem);
          if (inside == 0) return 0;
          if (int e = FOLDERAT(change, cluster, folder)) return e;  // the map may have moved it
          lines.push_back("made " + path + "\\");
        }
        if (int e = PLACE(node.children, inside, path + "\\")) return e;
        if (!problem.empty()) return 0;
        if (int e = FOLDERAT(change, cluster, folder)) return e;
        continue;
      }
      if (there != nullptr && (there->folder() || !overwrite)) {
        refused.push_back(node.source + ": " + path +
                          (there->folder() ? " is a folder on the drive"
                                           : " exists already (--overwrite replaces it)"));
        continue;
      }
      FolderEntry entry;
      entry.name = node.name;
      entry.attributes = ATTRARCHIVE;
      entry.written = DOSTIME(node.modified, false);
      entry.size = static_cast<std::uint32_t>(node.size);
      // The size field has 32 bits, so 4294967295 bytes is the most it can hold. A value cut short
      // by the cast above is dropped here, before any cluster is allocated.
      if (node.size > 0xFFFFFFFF - 0) {
        refused.push_back(node.source + ": larger than a DOS file can be");
        continue;
      }
      const std::uint32_t cb = change.volume.clusterbytes();
      const auto count =
          static_cast<std::uint32_t>((static_cast<std::uint64_t>(node.size) + cb - 1) / cb);
      DataCopy copy{node.source, {}, node.size};
      // An empty file takes no clusters. The new chain is taken before the old file's is given up,
      // so replacing a file needs room for both at once.
      if (count > 0 && !ALLOCATE(change, count, copy.chain)) {
        problem = "the files do not fit: " + node.source + " needs " +
                  std::to_string(std::uint64_t{count} * cb) + " bytes, and only " +
                  std::to_string(std::uint64_t{FREECLUSTERS(change)} * cb) + " bytes are left";
        return 0;
      }
      // The first cluster has to be read before the copy, with its chain, is moved into the plan;
      // for an empty file it is 0.
      entry.cluster = count > 0 ? copy.chain[0] : 0;
      if (count > 0) change.copies.push_back(std::move(copy));
      if (there != nullptr) {
        // Clusters may already be planned for this file, but that has no effect: one refusal is
        // enough for PUTCOMMAND to drop the whole plan.
        if (there->attributes & ATTRREADONLY) {
          refused.push_back(node.source + ": " + path + " is read-only on the drive");
          continue;
        }
        // Flags of the old file, such as hidden or system, survive the replacement; the archive
        // bit is set because the contents are new.
        entry.attributes = static_cast<std::uint8_t>(there->attributes | ATTRARCHIVE);
        const Entry old = *there;
        SETENTRY(change, *folder, old, entry);
        // The old chain is listed for freeing and not freed here, so the old data can stay whole
        // until the commit. An empty old file has cluster 0 and no chain to free.
        if (old.cluster != 0) change.tofree.push_back(old.cluster);
        lines.push_back("replaced " + path + " with " + node.source);
      } else {
        if (!ADDENTRY(change, *folder, entry, longname, problem)) {
          problem = path + ": " + problem;
          return 0;
        }
        lines.push_back("put " + node.source + " to " + path);
      }
    }
    return 0;
  }
};

std::string JOINED(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace

// The last operand's drive letter picks the volume. The target folder is settled first, then the
// host files are gathered and Putter plans their places; FINISH gets the plan just when there is
// neither a refusal nor a problem.
int PUTCOMMAND(const Call& call) {
  const std::string& image = call.operands[0];
  const DosPath target = SPLITPATH(call.operands.back());
  Changing c;
  if (int status = START(image, target.letter, c)) return CLOSEIMAGE(c.s, status);
  Change change = CHANGEOF(c);
  std::vector<std::string> sources(call.operands.begin() + 1, call.operands.end() - 1);
  // The target is a folder; or, for one file, a new name in a folder that is there.
  std::vector<Found> found;
  std::string missing;
  if (int e = FOLLOW(c.s, c.v, target, found, missing)) {
    return CLOSEIMAGE(c.s, COMPLAIN(image, ERRORTEXT("reading failed", e)));
  }
  std::uint16_t into = 0;
  std::string rename;
  std::string intopath = ROOTPATH(c.v);
  if (!missing.empty() || (found.size() == 1 && !found[0].root && !found[0].entry.folder())) {
    DosPath parent = target;
    rename = parent.parts.back();
    parent.parts.pop_back();
    std::vector<Found> above;
    std::string gone;
    if (int e = FOLLOW(c.s, c.v, parent, above, gone)) {
      return CLOSEIMAGE(c.s, COMPLAIN(image, ERRORTEXT("reading failed", e)));
    }
    if (sources.size() != 1 || !gone.empty() || above.size() != 1 ||
        !(above[0].root || above[0].entry.folder())) {
      return CLOSEIMAGE(c.s, COMPLAIN(missing.empty() ? found[0].path : missing, "no such folder"));
    }
    into = FOLDEROF(above[0]);
    intopath = above[0].root ? ROOTPATH(c.v) : above[0].path + "\\";
  } else if (found.size() != 1) {
    return CLOSEIMAGE(c.s, COMPLAIN(call.operands.back(), "names more than one folder"));
  } else {
    into = FOLDEROF(found[0]);
    intopath = found[0].root ? ROOTPATH(c.v) : found[0].path + "\\";
  }
  std::vector<TreeNode> tree;
  std::vector<std::string> problems;
  FileInfo imageinfo;
  do {
    imageinfo = SYSFDINFO(c.s.store.fd);
  } while (imageinfo.kind == FileKind::UNREADABLE && imageinfo.error == EINTR);
  if (imageinfo.kind == FileKind::UNREADABLE) {
    return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, std::strerror(imageinfo.error)));
  }
  if (!GATHERTREE(sources, imageinfo, tree, problems, true)) {
    for (const std::string& p : problems) (void)SAY(p);
    return CLOSEIMAGE(c.s, SAY("nothing was put on the drive"));
  }
  if (!rename.empty()) {
    if (tree[0].folder) return CLOSEIMAGE(c.s, COMPLAIN(call.operands.back(), "no such folder"));
    if (NameProblem why = DOSNAME(rename, tree[0].name)) {
      return CLOSEIMAGE(c.s, COMPLAIN(rename, std::string("no DOS name: ") + why));
    }
    // The given name takes the place of the host file's own, so a problem with the old name no
    // longer counts and PLACE looks the entry up by its DOS name.
    tree[0].nameproblem = nullptr;
  }
  Putter putter{change, call.overwrite, call.shortnames, {}, {}, {}};
  if (int e = putter.PLACE(tree, into, intopath))
    return CLOSEIMAGE(c.s, COMPLAIN(image, ERRORTEXT("reading failed", e)));
  if (!putter.refused.empty()) {
    // Name refusals are recognised by the text that NAME puts into them, so the wording in both
    // places has to stay the same. The hint about --short-names is given just when it can help.
    const bool names = std::any_of(
        putter.refused.begin(), putter.refused.end(),
        [](const std::string& r) { return r.find(": no DOS name: ") != std::string::npos; });
    (void)SAY(names ? "refused, nothing was put on the drive (--short-names makes DOS names for "
                      "names that are none):"
                    : "refused, nothing was put on the drive:");
    (void)EMIT(STDERR, JOINED(std::vector<std::string>(putter.refused)));
    return CLOSEIMAGE(c.s, DRIVEFAILED);
  }
  if (!putter.problem.empty()) return CLOSEIMAGE(c.s, COMPLAIN(image, putter.problem));
  return CLOSEIMAGE(c.s, FINISH(change, JOINED(putter.lines)));
}

int MKDIRCOMMAND(const Call& call) {
  if (call.operands.size() != 2) return SAY("usage: quarnel-drive mkdir IMAGE PATH [-p]");
  const DosPath path = SPLITPATH(call.operands[1]);
  Changing c;
  if (int status = START(call.operands[0], path.letter, c)) return CLOSEIMAGE(c.s, status);
  if (path.parts.empty())
    return CLOSEIMAGE(c.s, COMPLAIN(call.operands[1], "the root folder is there already"));
  Change change = CHANGEOF(c);
  std::uint16_t cluster = 0;
  std::string shown = ROOTPATH(c.v);
  std::vector<std::string> lines;
  // Walks down from the root one part at a time, while cluster and shown describe the folder
  // reached so far. Parts that exist are stepped into; from the first missing one on, folders are
  // made.
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    const bool last = i + 1 == path.parts.size();
    Folder* folder = nullptr;
    if (int e = FOLDERAT(change, cluster, folder))
      return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
    const std::vector<Entry> entries = ENTRIES(*folder);
    if (const Entry* there = LOOKUP(entries, part)) {
      shown += SHORTNAME(there->name) + "\\";
      if (!there->folder())
        return CLOSEIMAGE(c.s, COMPLAIN(shown.substr(0, shown.size() - 1), "a file, not a folder"));
      // With -p an existing folder is no error, so a path that is already complete ends with
      // nothing made.
      if (last && !call.parents) return CLOSEIMAGE(c.s, COMPLAIN(shown, "exists already"));
      cluster = there->cluster;
      continue;
    }
    if (!last && !call.parents)
      return CLOSEIMAGE(c.s, COMPLAIN(shown + part, "no such folder (-p makes it)"));
    std::array<char, 11> name;
    if (NameProblem why = DOSNAME(part, name))
      return CLOSEIMAGE(c.s, COMPLAIN(part, std::string("no DOS name: ") + why));
    shown += SHORTNAME(name) + "\\";
    if (shown.size() - 2 > DOSPATHMOST)
      return CLOSEIMAGE(c.s, COMPLAIN(shown, "deeper than DOS reaches"));
    std::string problem;
    // The new folder's cluster becomes the parent of the next part. That folder exists in the plan
    // alone, so the next round has to reach it through FOLDERAT and not by reading the drive.
    cluster = NEWFOLDER(change, *folder, name, "", problem);
    if (cluster == 0) return CLOSEIMAGE(c.s, COMPLAIN(shown, problem));
    lines.push_back("made " + shown);
  }
  return CLOSEIMAGE(c.s, FINISH(change, JOINED(lines)));
}

namespace {

// Adds every chain below the folder at `cluster` to those to free; a loop of folders is cut.
int FREEBELOW(Change& change, std::uint16_t cluster, std::set<std::uint16_t>& seen) {
  if (!seen.insert(cluster).second) return 0;
  // A folder under a second name keeps all it holds for the other name.
  if (std::find(change.keep.begin(), change.keep.end(), cluster) != change.keep.end()) return 0;
  Folder f;
  if (int e = READFOLDER(change.store, change.volume, cluster, f)) return e;
  for (const Entry& e : ENTRIES(f)) {
    // Dot entries hold the clusters of this folder and its parent; following them would free
    // folders outside the part being removed. Cluster 0 means that there is no chain.
    if (e.dot() || e.label() || e.cluster == 0) continue;
    change.tofree.push_back(e.cluster);
    if (e.folder()) {
      if (int err = FREEBELOW(change, e.cluster, seen)) return err;
    }
  }
  return 0;
}

}  // namespace

// Plans all the removals and commits them together, so an error at a later operand leaves the
// earlier ones untouched on the drive. The first path's letter picks the volume; later paths may
// leave the letter out but not name another drive.
int RMCOMMAND(const Call& call) {
  const DosPath first = SPLITPATH(call.operands[1]);
  Changing c;
  if (int status = START(call.operands[0], first.letter, c)) return CLOSEIMAGE(c.s, status);
  Change change = CHANGEOF(c);
  std::vector<std::string> lines;
  // Folder cluster and slot together identify an entry. FIND is not given the planned removals, so
  // A.TXT followed by *.TXT finds the same file twice, and this set lets it be removed once.
  std::set<std::pair<std::uint16_t, std::size_t>> removed;
  std::set<std::uint16_t> seen;
  for (std::size_t i = 1; i < call.operands.size(); ++i) {
    const DosPath path = SPLITPATH(call.operands[i]);
    if (path.letter != 0 && path.letter != c.v.spot.letter) {
      return CLOSEIMAGE(c.s, COMPLAIN(call.operands[i], "one rm changes one drive"));
    }
    std::vector<Found> found;
    if (int status = FIND(c.s, c.v, path, found)) return CLOSEIMAGE(c.s, status);
    for (const Found& f : found) {
      if (f.root || f.entry.dot())
        return CLOSEIMAGE(c.s, COMPLAIN(f.path, "the root folder cannot be removed"));
      if (WILD(path.parts.back()) && (f.entry.attributes & 0x06))
        continue;  // as DOS's DEL passes them
      if (!removed.insert({f.folder, f.entry.slot}).second) continue;
      Folder* folder = nullptr;
      if (int e = FOLDERAT(change, f.folder, folder))
        return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
      if (f.entry.folder() &&
          std::find(change.keep.begin(), change.keep.end(), f.entry.cluster) != change.keep.end()) {
        return CLOSEIMAGE(c.s, COMPLAIN(f.path,
                                        "a folder under a second name too: the mv that "
                                        "was cut short finishes its move"));
      }
      if (f.entry.folder()) {
        Folder inside;
        if (int e = READFOLDER(c.s.store, c.v, f.entry.cluster, inside)) {
          return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
        }
        const std::vector<Entry> entries = ENTRIES(inside);
        const bool empty =
            std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.dot(); });
        if (!empty && !call.recursive)
          return CLOSEIMAGE(c.s,
                            COMPLAIN(f.path, "a folder that is not empty (-r removes it whole)"));
        if (int e = FREEBELOW(change, f.entry.cluster, seen))
          return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
      }
      REMOVEENTRY(change, *folder, f.entry);
      lines.push_back("removed " + f.path + (f.entry.folder() ? "\\" : ""));
    }
  }
  return CLOSEIMAGE(c.s, FINISH(change, JOINED(lines)));
}

int LABELCOMMAND(const Call& call) {
  std::size_t next = 1;
  char letter = 0;
  if (call.operands.size() > 1) {
    const DosPath p = SPLITPATH(call.operands[1]);
    // A letter with no parts, in at most three characters, is a drive such as C:; anything else is
    // taken as the label.
    if (p.letter != 0 && p.parts.empty() && call.operands[1].size() <= 3) {
      letter = p.letter;
      next = 2;
    }
  }
  if (call.operands.size() > next + 1) return SAY("usage: quarnel-drive label IMAGE [X:] [NAME]");
  const std::string text = next < call.operands.size() ? call.operands[next] : std::string();
  std::array<char, 11> label;
  // Tested before the image is opened, so a plain return is enough and there is nothing to close.
  if (NameProblem why = DOSLABEL(text, label)) return COMPLAIN("label '" + text + "'", why);
  Changing c;
  if (int status = START(call.operands[0], letter, c)) return CLOSEIMAGE(c.s, status);
  Change change = CHANGEOF(c);
  Folder* root = nullptr;
  if (int e = FOLDERAT(change, 0, root))
    return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
  const std::vector<Entry> entries = ENTRIES(*root);
  const auto old =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.label(); });
  FolderEntry entry;
  entry.name = label;
  entry.attributes = ATTRLABEL;
  entry.written = change.made;
  std::string problem;
  // An empty NAME removes the label, if there is one. Otherwise an existing entry is overwritten
  // in place, and a new one is added just where the root has none, so this command does not create
  // a second label.
  if (text.empty()) {
    if (old != entries.end()) REMOVEENTRY(change, *root, *old);
  } else if (old != entries.end()) {
    SETENTRY(change, *root, *old, entry);
  } else if (!ADDENTRY(change, *root, entry, "", problem)) {
    return CLOSEIMAGE(c.s, COMPLAIN(ROOTPATH(c.v), problem));
  }
  CommitFailure failure;
  if (!COMMIT(change, failure)) return CLOSEIMAGE(c.s, COMPLAIN(failure.file, failure.what));
  // The boot sector's copy of the label follows the folder's.
  if (c.v.bpb.extended) {
    std::uint8_t boot[512];
    // The whole sector is read, changed at the label field alone and written back, so the boot
    // code and the other fields stay as they were. This comes after COMMIT, so a failed folder
    // change leaves the boot sector alone.
    if (int e = STOREREAD(c.s.store, c.v.offset(), boot, sizeof boot)) {
      return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("reading failed", e)));
    }
    // By DOS custom a volume without a label has NO NAME in this field, padded with spaces to 11
    // characters.
    const std::array<char, 11> noname = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const std::array<char, 11>& stored = text.empty() ? noname : label;
    std::copy(stored.begin(), stored.end(), boot + 43);
    if (int e = STOREWRITE(c.s.store, c.v.offset(), boot, sizeof boot)) {
      return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("writing failed", e)));
    }
    // This write comes after COMMIT and is not covered by it, so it needs a flush of its own.
    if (int e = STOREFLUSH(c.s.store)) {
      return CLOSEIMAGE(c.s, COMPLAIN(c.s.store.name, ERRORTEXT("flushing to the disk failed", e)));
    }
  }
  std::string shown(label.data(), 11);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  const std::string line = std::string(1, c.v.spot.letter) + ": " +
                           (text.empty() ? "label removed" : "label " + shown) + "\n";
  if (!EMIT(STDOUT, line)) return CLOSEIMAGE(c.s, COMPLAIN("standard output", "writing failed"));
  return CLOSEIMAGE(c.s, DRIVEDONE);
}

}  // namespace quarnel
