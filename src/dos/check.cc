// Checking a FAT volume as DOS's CHKDSK does, changing nothing.
#include "dos/check.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "base/say.h"
#include "dos/code_page.h"
#include "dos/names.h"

namespace quarnel {
namespace {

constexpr std::string_view kNotInNames = "\"*+,./:;<=>?[\\]|";

// The most bytes of folders kept for a repair, beyond the root and folders read in part.
constexpr std::size_t kMostCached = std::size_t{8} * 1024 * 1024;

struct Checker {
  const Store& store;
  const Volume& v;
  Checked& out;
  std::vector<std::int32_t> owner;  // per cluster: the index of the path that owns it, or -1
  std::vector<std::string> owners;
  std::vector<std::uint16_t> files;    // per owner: its first cluster where it is a file, else 0
  std::vector<std::uint32_t> sizes;    // per owner: its size where it is a file
  std::vector<std::uint16_t> folders;  // per owner: its first cluster where it is a folder, else 0
  struct Dots {
    std::string path;
    std::uint16_t self;
    std::uint16_t parent;
    std::uint16_t dotdot;  // where its ".." points
  };
  std::vector<Dots> dots;  // the ".." entries, judged once every second name is known
  std::vector<std::pair<std::uint16_t, std::uint16_t>> second_parents;  // folder, its other parent
  std::map<std::uint16_t, Folder>* cache = nullptr;  // the folders kept for a repair
  // Per folder twin: the problem that names its second name, the folder and both parents.
  struct Twin {
    std::size_t problem;
    std::uint16_t folder;
    std::uint16_t first_parent;
    std::size_t first_slot;
    std::uint16_t second_parent;
  };
  std::vector<Twin> folder_twins;
  std::vector<std::uint16_t> parent_of;  // per owner: the folder holding its entry
  std::vector<std::size_t> slot_of;      // per owner: its entry's slot
  std::size_t copied = 0;                // the clusters of a file a folder gets copied
  std::size_t cached = 0;                // the bytes of the folders kept for a repair

  // Where an entry stands: the folder holding it and its slot.
  struct Place {
    std::uint16_t folder = 0;
    std::size_t slot = 0;
  };

  std::uint32_t ClusterBytes() const { return v.ClusterBytes(); }

  // The clusters `size` bytes take.
  std::uint32_t Needed(std::uint32_t size) const {
    return static_cast<std::uint32_t>((std::uint64_t{size} + ClusterBytes() - 1) / ClusterBytes());
  }

  // Adds `fix` in words to the last problem.
  void SetFix(const Fix& fix, std::string words) {
    out.problems.back().fix = fix;
    out.problems.back().mended = std::move(words);
  }

  // The chain of the entry at `at` cut after its first `keep` clusters of `chain`; a file's
  // size cut to what they hold.
  void FixCut(const Place& at, const std::vector<std::uint16_t>& chain, std::size_t keep, bool file,
              std::uint32_t size) {
    Fix fix;
    fix.kind = FixKind::kCut;
    fix.folder = at.folder;
    fix.slot = at.slot;
    if (keep == 0) {
      SetFix(fix, file ? "kept as an empty file" : "kept as an empty file, no longer a folder");
      return;
    }
    fix.last = chain[keep - 1];
    const std::uint64_t held = std::uint64_t{keep} * ClusterBytes();
    std::string words = "its chain cut after cluster " + std::to_string(fix.last);
    if (file && size > held) {
      fix.set_size = true;
      fix.size = static_cast<std::uint32_t>(held);
      words += ", its size set to " + std::to_string(held) + " bytes";
    }
    SetFix(fix, std::move(words));
  }

  void AddProblem(const std::string& path, std::string what, bool damage = true) {
    out.problems.push_back({path, std::move(what), damage, false, 0, 0, {}, {}});
  }

  // Damage to the clusters of the chain from `first` found at `path`; `shared`: the first
  // cluster of the chain it runs into.
  void AddClusterProblem(const std::string& path, std::uint16_t first, std::string what,
                         std::uint16_t shared = 0) {
    out.problems.push_back({path, std::move(what), true, true, first, shared, {}, {}});
  }

  // Why a chain stopped short of an end mark at `last`.
  std::string WhyStopped(std::uint16_t last) const {
    const std::uint16_t next = v.fat[last];
    if (next == 0) return "its chain ends in a free cluster (" + std::to_string(last) + ")";
    if (next == v.BadMark())
      return "its chain runs into a bad cluster (after " + std::to_string(last) + ")";
    if (!v.Valid(next)) {
      return "its chain leaves the volume (cluster " + std::to_string(last) + " points at " +
             std::to_string(next) + ")";
    }
    return "its chain loops";
  }

  // Takes the chain from `first` for `path`; false when it is broken or shared.
  // A file or folder whose chain is that of another file or folder from its first cluster on
  // is the same one under a second name, as a cut move leaves it: no damage, for nothing frees
  // that chain while both names stand, and the same move run again removes the old name. A
  // folder named again below itself is no second name but a loop.
  // `chain` is then what is the entry's own of it, as repair keeps it.
  bool Claim(const std::string& path, std::uint16_t first, std::vector<std::uint16_t>& chain,
             const Place& at, bool file = false, std::uint32_t size = 0) {
    const std::uint16_t parent = at.folder;
    if (!v.Valid(first)) {
      AddClusterProblem(path, first,
                        "its first cluster " + std::to_string(first) + " lies outside the volume");
      chain.clear();
      FixCut(at, chain, 0, file, size);
      return false;
    }
    bool whole = false;
    chain = ChainOf(v, first, std::size_t{v.clusters} + 1, whole);
    const auto me = static_cast<std::int32_t>(owners.size());
    const auto other = static_cast<std::size_t>(owner[first]);
    const bool twin =
        owner[first] >= 0 && (file ? files[other] == first && sizes[other] == size
                                   : folders[other] == first && path.rfind(owners[other], 0) != 0);
    if (twin) {
      AddProblem(path,
                 std::string(file ? "the same file as " : "the same folder as ") + owners[other] +
                     ", under a second name (a move was cut short: the same mv finishes it)",
                 false);
      out.problems.back().twin = true;
      out.twins.push_back(first);
      Fix fix;
      fix.kind = FixKind::kRemove;
      fix.folder = at.folder;
      fix.slot = at.slot;
      SetFix(fix, "this name removed, " + owners[other] + " kept");
      if (!file) {
        second_parents.emplace_back(first, parent);
        folder_twins.push_back(
            {out.problems.size() - 1, first, parent_of[other], slot_of[other], parent});
      }
      chain.clear();
      return false;
    }
    owners.push_back(path);
    files.push_back(file ? first : 0);
    sizes.push_back(size);
    folders.push_back(file ? 0 : first);
    parent_of.push_back(at.folder);
    slot_of.push_back(at.slot);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::uint16_t c = chain[i];
      if (owner[c] == me) {
        AddClusterProblem(path, first, "its chain loops back to cluster " + std::to_string(c));
        chain.resize(i);
        FixCut(at, chain, i, file, size);
        return false;
      }
      if (owner[c] >= 0) {
        const auto o = static_cast<std::size_t>(owner[c]);
        AddClusterProblem(
            path, first,
            "cross-linked: it shares cluster " + std::to_string(c) + " with " + owners[o],
            files[o] != 0 ? files[o] : folders[o]);
        chain.resize(i);
        FixShared(at, chain, c, file, size, files[o] != 0);
        return false;
      }
      owner[c] = me;
    }
    if (!whole) {
      AddClusterProblem(path, first, WhyStopped(chain.back()));
      // A free cluster, or one marked bad, is none of the file's: the chain ends before it.
      const std::uint16_t next = v.fat[chain.back()];
      if (next == 0 || next == v.BadMark()) chain.pop_back();
      FixCut(at, chain, chain.size(), file, size);
      return false;
    }
    return true;
  }

  // The entry at `at`, whose own clusters are `chain`, runs on into the clusters of another
  // (a file where `into_file`) from `shared` on: a file gets a copy of what it reads there, up
  // to its size. A folder that runs into a file's clusters gets a copy of them too, for its
  // entries are what both read; into another folder's, it ends before them: its entries
  // copied would stand in two folders. `copied` is then the clusters a folder gets copied.
  void FixShared(const Place& at, const std::vector<std::uint16_t>& chain, std::uint16_t shared,
                 bool file, std::uint32_t size, bool into_file) {
    const std::uint32_t want = file ? Needed(size) : into_file ? v.clusters + 1 : 0;
    if (want <= chain.size()) {
      FixCut(at, chain, chain.size(), file, size);
      return;
    }
    // What it reads from there: on through the FAT to the chain's end, a free or bad cluster,
    // the volume's end, or a cluster read already.
    std::vector<std::uint8_t> seen(std::size_t{v.clusters} + 2, 0);
    for (std::uint16_t c : chain) seen[c] = 1;
    std::uint32_t count = 0;
    for (std::uint32_t c = shared; count < want - chain.size();) {
      if (!v.Valid(c) || seen[c] || v.fat[c] == 0 || v.fat[c] == v.BadMark()) break;
      seen[c] = 1;
      ++count;
      if (v.Ends(v.fat[c])) break;
      c = v.fat[c];
    }
    if (!file) copied = count;
    Fix fix;
    fix.kind = FixKind::kCopy;
    fix.folder = at.folder;
    fix.slot = at.slot;
    fix.last = chain.empty() ? 0 : chain.back();
    fix.from = shared;
    fix.count = count;
    const std::uint64_t held = (std::uint64_t{chain.size()} + count) * ClusterBytes();
    std::string words = "the " +
                        std::string(count == 1 ? "cluster" : std::to_string(count) + " clusters") +
                        " it reads from cluster " + std::to_string(shared) + " on copied for it";
    if (count == 0) {
      FixCut(at, chain, chain.size(), file, size);
      return;
    }
    if (size > held) {
      fix.set_size = true;
      fix.size = static_cast<std::uint32_t>(held);
      words += ", its size set to " + std::to_string(held) + " bytes";
    }
    SetFix(fix, std::move(words));
  }

  void NameCheck(const std::string& path, const Entry& e) {
    bool bad = e.name[0] == ' ';
    bool control = false;
    for (char c : e.name) {
      const auto u = static_cast<unsigned char>(c);
      control |= u < 0x20;
      if (kNotInNames.find(c) != std::string_view::npos || (c >= 'a' && c <= 'z')) bad = true;
    }
    if (control) {
      AddProblem(path, "a control byte in its name, which DOS forbids", false);
    } else if (bad) {
      AddProblem(path, "a name DOS cannot hold", false);
    }
    if (NameProblem why = LongNameProblem(e.long_name)) {
      AddProblem(path,
                 "its long name " + Escaped(e.long_name) + " holds " + why + ", which DOS forbids",
                 false);
    }
  }

  // Files the names of `e` (its short name as DOS compares it, its long name as Windows does)
  // among those of its folder, `names`; a name an entry before it has already is a problem,
  // which repair mends by a numbered short name (as Windows makes one) or by dropping the
  // long name. One name twice is no damage to writing: each entry still owns its own chain
  // and the check follows both, and a change, as DOS does, finds the first; what is lost is
  // only the way to the second by its name. CHKDSK does not look for it at all.
  void NameTwice(const std::string& folder_path, Folder& f, const Entry& e,
                 std::unordered_map<std::string, std::string>& names) {
    const std::string path = folder_path + ShortName(e.name);
    const std::string own = FoldName(ShortText(e.name));
    const std::string long_name = e.long_name.empty() ? std::string() : FoldName(e.long_name);
    const auto short_met = names.find(own);
    const auto long_met = long_name.empty() ? names.end() : names.find(long_name);
    if (short_met == names.end() && long_met == names.end()) {
      names.emplace(own, path);
      if (!long_name.empty() && long_name != own) names.emplace(long_name, path);
      return;
    }
    const std::string& other = short_met != names.end() ? short_met->second : long_met->second;
    AddProblem(path,
               "one name twice in its folder: " + other +
                   ", before it, has that name too, and DOS finds only the first",
               false);
    Fix fix;
    fix.folder = f.cluster;
    fix.slot = e.slot;
    fix.drop_long = long_met != names.end();
    if (short_met == names.end()) {
      fix.kind = FixKind::kDropLong;
      SetFix(fix, "its long name " + Escaped(e.long_name) + " removed");
      names.emplace(own, path);
      return;
    }
    fix.kind = FixKind::kRename;
    const std::string text = ShortText(e.name);
    for (int n = 1; n < 999999; ++n) {
      fix.name = NumberedName(text, n);
      const std::string folded = FoldName(ShortText(fix.name));
      if (names.count(folded) == 0 && !ShortNameTaken(f, fix.name)) break;
    }
    const std::string now = folder_path + ShortName(fix.name);
    names.emplace(FoldName(ShortText(fix.name)), now);
    if (!fix.drop_long && !long_name.empty()) names.emplace(long_name, now);
    SetFix(fix, "renamed " + now +
                    (fix.drop_long && !e.long_name.empty()
                         ? ", its long name " + Escaped(e.long_name) + " removed"
                         : ""));
  }

  // The long-name slots of `f` that stand before no entry of theirs (the entry is missing,
  // or its checksum is not theirs): DOS and Windows pass over them, a new entry behind them
  // could take their name, and repair frees them.
  void OrphanSlots(const std::string& path, const Folder& f, const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> covered(f.Slots(), 0);
    for (const Entry& e : entries) {
      for (std::size_t i = e.first; i < e.slot; ++i) covered[i] = 1;
    }
    for (std::size_t i = 0; i < f.Slots();) {
      const std::uint8_t* s = f.SlotBytes(i);
      if (s[0] == kSlotEnd) break;
      if (s[0] == kSlotFree || s[11] != 0x0F || covered[i]) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < f.Slots() && f.SlotBytes(end)[0] != kSlotEnd &&
             f.SlotBytes(end)[0] != kSlotFree && f.SlotBytes(end)[11] == 0x0F && !covered[end]) {
        ++end;
      }
      AddProblem(path,
                 (end - i == 1 ? "a long-name part (slot " + std::to_string(i)
                               : std::to_string(end - i) + " long-name parts (slots " +
                                     std::to_string(i) + " to " + std::to_string(end - 1)) +
                     ") that no entry of theirs follows",
                 false);
      Fix fix;
      fix.kind = FixKind::kFreeSlots;
      fix.folder = f.cluster;
      fix.slot = i;
      fix.end = end;
      SetFix(fix, end - i == 1 ? "the slot freed" : "the slots freed");
      i = end;
    }
  }

  void CheckFile(const std::string& path, const Entry& e, const Place& at) {
    ++out.files;
    if (e.attributes & 0x06) ++out.hidden;
    const std::uint64_t cb = v.ClusterBytes();
    const std::uint64_t needed = Needed(e.size);
    Fix fix;
    fix.folder = at.folder;
    fix.slot = at.slot;
    if (e.cluster == 0) {
      if (e.size > 0) {
        AddClusterProblem(path, 0,
                          Plural(e.size, "byte", "bytes") + " long, but it has no clusters");
        fix.kind = FixKind::kSize;
        SetFix(fix, "its size set to 0 bytes");
      }
      return;
    }
    std::vector<std::uint16_t> chain;
    if (!Claim(path, e.cluster, chain, at, true, e.size)) return;
    if (chain.size() < needed) {
      AddClusterProblem(path, e.cluster,
                        Plural(e.size, "byte", "bytes") + " long, but its chain holds only " +
                            Plural(chain.size() * cb, "byte", "bytes"));
      fix.kind = FixKind::kSize;
      fix.size = static_cast<std::uint32_t>(chain.size() * cb);
      SetFix(fix, "its size set to " + Plural(fix.size, "byte", "bytes"));
    } else if (chain.size() > needed) {
      AddClusterProblem(path, e.cluster,
                        "its chain has " + Plural(chain.size(), "cluster", "clusters") +
                            ", where its " + Plural(e.size, "byte", "bytes") + " need " +
                            std::to_string(needed));
      fix.kind = FixKind::kCut;
      fix.last = needed == 0 ? 0 : chain[needed - 1];
      SetFix(fix, (needed == 0 ? std::string("its clusters taken from it")
                               : "its chain cut after cluster " + std::to_string(fix.last)) +
                      (chain.size() - needed == 1
                           ? ", the other cluster saved as a lost chain"
                           : ", the other " + std::to_string(chain.size() - needed) +
                                 " saved as a lost chain"));
    }
  }

  // The "." and ".." entries of the folder at `self` inside `parent`.
  void CheckDots(const std::string& path, const Folder& f, std::uint16_t self,
                 std::uint16_t parent) {
    const std::vector<Entry> entries = Entries(f);
    const bool dot = !entries.empty() && entries[0].slot == 0 &&
                     ShortName(entries[0].name) == "." && entries[0].IsFolder() &&
                     entries[0].cluster == self;
    const bool dotdot = entries.size() > 1 && entries[1].slot == 1 &&
                        ShortName(entries[1].name) == ".." && entries[1].IsFolder();
    if (!dot) {
      AddProblem(path, "its \".\" entry is missing or does not point at the folder itself");
      FixDot(f, 0, self);
    }
    if (!dotdot) {
      AddProblem(path, "its \"..\" entry is missing or does not point at the folder above");
      FixDot(f, 1, parent);
    } else {
      dots.push_back({path, self, parent, entries[1].cluster});
    }
  }

  // Slot `slot` (0 or 1) of `f` made "." or ".." pointing at `to`: where it holds such an
  // entry, is free, or marks the folder's end with nothing behind it; another entry there
  // stays, and the problem with it.
  void FixDot(const Folder& f, std::size_t slot, std::uint16_t to) {
    const auto blank = [&](std::size_t i) { return i >= f.Slots() || f.SlotBytes(i)[0] == 0; };
    if (slot >= f.Slots()) return;
    const std::uint8_t* s = f.SlotBytes(slot);
    const bool dot_named = s[0] == '.' && s[11] != 0x0F;
    const bool room = s[0] == kSlotFree || (s[0] == kSlotEnd && blank(slot + 1) && blank(2)) ||
                      (slot == 1 && s[0] == kSlotEnd && blank(2));
    if (!dot_named && !room) return;
    Fix fix;
    fix.kind = FixKind::kDot;
    fix.folder = f.cluster;
    fix.slot = slot;
    fix.from = to;
    SetFix(fix, std::string(slot == 0 ? "\".\"" : "\"..\"") + " set to point at cluster " +
                    std::to_string(to));
  }

  // Each ".." points at the folder above, or at the folder above its second name. A folder
  // under two names keeps the name its ".." points up from, as the move that was cut
  // would have: that one's ".." was written with the new entry.
  void DotDots() {
    for (const Dots& d : dots) {
      bool fine = d.dotdot == d.parent;
      for (const Twin& t : folder_twins) {
        if (t.folder != d.self || t.second_parent != d.dotdot || d.dotdot == d.parent) continue;
        fine = true;
        Problem& p = out.problems[t.problem];
        p.fix.folder = t.first_parent;
        p.fix.slot = t.first_slot;
        p.mended = "the other name removed, this one kept";
      }
      if (!fine) {
        AddProblem(d.path, "its \"..\" entry is missing or does not point at the folder above");
        Fix fix;
        fix.kind = FixKind::kDot;
        fix.folder = d.self;
        fix.slot = 1;
        fix.from = d.parent;
        SetFix(fix, "\"..\" set to point at cluster " + std::to_string(d.parent));
      }
    }
  }

  // The folder at `cluster`: from the repair's folders where it is there, otherwise read
  // into `room` (and kept among the repair's folders with only its first `own` clusters).
  Error FolderOf(std::uint16_t cluster, std::size_t own, Folder& room, Folder*& f) {
    f = &room;
    if (cache != nullptr) {
      const auto found = cache->find(cluster);
      if (found != cache->end()) {
        f = &found->second;
        return {};
      }
    }
    if (Error e = ReadFolder(store, v, cluster, room)) return e;
    const bool partial = cluster != 0 && own < room.chain.size();
    if (partial) {
      room.chain.resize(own);
      room.bytes.resize(own * std::size_t{ClusterBytes()});
      room.broken_chain = false;
    }
    // Beyond a bound, only the root and folders read in part are kept: a repair reads the
    // others again where it changes them, and its memory stays small whatever the volume.
    if (cache == nullptr) return {};
    if (cached == 0) {
      for (const auto& [first, folder] : *cache) cached += folder.bytes.size();
    }
    if (cluster != 0 && !partial && cached + room.bytes.size() > kMostCached) return {};
    cached += room.bytes.size();
    f = &cache->emplace(cluster, std::move(room)).first->second;
    return {};
  }

  Error Run() {
    owner.assign(std::size_t{v.clusters} + 2, -1);
    const std::string root = RootPath(v);
    for (std::size_t i = 0; i < v.others_differ.size(); ++i) {
      if (!v.others_differ[i]) continue;
      // DOS reads the first copy only, and the next change writes it into the others: what a
      // run cut between the copies leaves is no damage.
      const std::string copy = "its FAT copy " + std::to_string(i + 2);
      AddProblem(root, copy + " differs from the first", false);
      Fix fix;
      fix.kind = FixKind::kFats;
      SetFix(fix, copy + " written as the first");
    }
    if (std::uint32_t{v.bpb.sectors} > v.spot.count) {
      AddProblem(root, "the volume (" + Plural(v.bpb.sectors, "sector", "sectors") +
                           ") is larger than its partition (" +
                           Plural(v.spot.count, "sector", "sectors") + ")");
    }
    if ((v.fat[0] & 0xFF) != v.bpb.media) {
      AddProblem(root, "its FAT does not start with the media byte of its boot sector", false);
    }
    struct Pending {
      std::uint16_t cluster;
      std::uint16_t parent;
      std::string path;
      std::size_t own;  // its clusters that are its own: those of a damaged chain it keeps
    };
    std::deque<Pending> pending{{0, 0, root, 0}};
    std::unordered_map<std::string, std::string> names;
    while (!pending.empty()) {
      const Pending p = pending.front();
      pending.pop_front();
      Folder room;
      Folder* fp = nullptr;
      if (Error e = FolderOf(p.cluster, p.own, room, fp)) return e;
      Folder& f = *fp;
      const std::vector<Entry> entries = Entries(f);
      if (p.cluster != 0) {
        ++out.folders;
        CheckDots(p.path, f, p.cluster, p.parent);
      }
      OrphanSlots(p.path, f, entries);
      names.clear();
      for (const Entry& e : entries) {
        if (e.IsLabel()) continue;
        const Place at{p.cluster, e.slot};
        if (e.IsDot()) {
          if (p.cluster == 0) {
            AddProblem(root, "a \".\" or \"..\" entry in the root folder");
            Fix fix;
            fix.kind = FixKind::kFreeSlots;
            fix.slot = e.first;
            fix.end = e.slot + 1;
            SetFix(fix, "the entry removed");
          }
          continue;
        }
        if ((e.attributes & 0x04) && p.cluster == 0) out.system = true;
        const std::string path = p.path + ShortName(e.name);
        NameCheck(path, e);
        NameTwice(p.path, f, e, names);
        if (!e.IsFolder()) {
          CheckFile(path, e, at);
          continue;
        }
        if (e.size != 0) {
          // DOS keeps a folder's size 0 and never reads it: no damage.
          AddProblem(path + "\\",
                     "a folder with a size (" + std::to_string(e.size) +
                         (e.size == 1 ? " byte)" : " bytes)"),
                     false);
          Fix fix;
          fix.kind = FixKind::kSize;
          fix.folder = at.folder;
          fix.slot = at.slot;
          SetFix(fix, "its size set to 0");
        }
        std::vector<std::uint16_t> chain;
        if (e.cluster == 0) {
          AddClusterProblem(path + "\\", 0, "a folder without a cluster");
          FixCut(at, chain, 0, false, 0);
        } else {
          // A folder whose chain is damaged is read still, as far as it is its own, as repair
          // keeps it.
          copied = 0;
          const bool whole = Claim(path + "\\", e.cluster, chain, at);
          if (whole || chain.size() + copied > 0)
            pending.push_back({e.cluster, p.cluster, path + "\\", chain.size() + copied});
        }
      }
    }
    DotDots();
    CheckLost();
    return {};
  }

  void CheckLost() {
    std::vector<std::uint8_t> pointed_at(std::size_t{v.clusters} + 2, 0);
    for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
      const std::uint16_t e = v.fat[c];
      if (e == 0) {
        ++out.free_clusters;
      } else if (e != v.BadMark() && owner[c] < 0) {
        ++out.lost_clusters;
        if (v.Valid(e)) pointed_at[e] = 1;
      }
    }
    for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
      if (v.fat[c] != 0 && v.fat[c] != v.BadMark() && owner[c] < 0 && !pointed_at[c])
        ++out.lost_chains;
    }
    if (out.lost_clusters > 0 && out.lost_chains == 0)
      out.lost_chains = 1;  // chains that only loop
    if (out.lost_clusters > 0) {
      AddProblem(RootPath(v),
                 Plural(out.lost_clusters, "lost cluster", "lost clusters") + " in " +
                     Plural(out.lost_chains, "chain", "chains") +
                     ", which no entry owns (CHKDSK /F recovers them)",
                 false);
      LostChains(pointed_at);
      Fix fix;
      fix.kind = FixKind::kSaveLost;
      SetFix(fix,
             "the lost clusters in each chain saved as a file in the root, FILE0000.CHK onward");
    }
  }

  // The lost chains as repair saves them: each from a cluster no other lost one points at,
  // then each loop of lost clusters from its lowest; a chain ends before it would run into a
  // free, bad or owned cluster, or one of a chain taken already.
  void LostChains(const std::vector<std::uint8_t>& pointed_at) {
    const auto lost = [&](std::uint32_t c) {
      return v.fat[c] != 0 && v.fat[c] != v.BadMark() && owner[c] < 0;
    };
    std::vector<std::uint8_t> taken(std::size_t{v.clusters} + 2, 0);
    const auto walk = [&](std::uint32_t head) {
      LostChain chain{static_cast<std::uint16_t>(head), 0, 0};
      for (std::uint32_t c = head;;) {
        taken[c] = 1;
        ++chain.clusters;
        const std::uint16_t next = v.fat[c];
        if (v.Ends(next)) break;
        if (!v.Valid(next) || !lost(next) || taken[next]) {
          chain.end_at = static_cast<std::uint16_t>(c);
          break;
        }
        c = next;
      }
      out.lost.push_back(chain);
    };
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
        if (lost(c) && !taken[c] && (round == 1 || !pointed_at[c])) walk(c);
      }
    }
  }
};

}  // namespace

std::string RootPath(const Volume& v) { return std::string(1, v.spot.letter) + ":\\"; }

std::vector<const Problem*> ClusterDamage(const Checked& checked, const std::string& path,
                                          std::uint16_t first) {
  std::vector<const Problem*> found;
  for (const Problem& p : checked.problems) {
    if (!p.clusters) continue;
    const bool here = p.path == path || p.path == path + "\\";
    if (here || (first != 0 && (p.first == first || p.shared == first))) found.push_back(&p);
  }
  return found;
}

Error ReadFatCopy(const Store& store, const Volume& v, std::uint32_t copy,
                  std::vector<std::uint16_t>& fat) {
  std::vector<std::uint8_t> bytes(v.FatSectorBytes());
  const std::uint64_t at =
      v.Offset() + (std::uint64_t{v.fat_start} + std::uint64_t{copy - 1} * v.bpb.fat_sectors) * 512;
  if (Error e = StoreRead(store, at, bytes.data(), bytes.size())) return e;
  fat = UnpackFat(bytes, v.fat_bits, std::size_t{v.clusters} + 2);
  return {};
}

Error CheckVolume(const Store& store, const Volume& volume, Checked& checked,
                  std::map<std::uint16_t, Folder>* folders) {
  checked = Checked{};
  Checker checker{store, volume, checked, {}, {}, {}, {}, {}, {}, {}, folders, {}, {}, {}, 0, 0};
  if (Error e = checker.Run()) return e;
  const auto chains_damaged = [](const Checked& c) {
    for (const Problem& p : c.problems) {
      if (p.clusters) return true;
    }
    return false;
  };
  if (!chains_damaged(checked)) return {};
  // FAT copies apart, and chains damaged by the first: a copy by which every chain is whole
  // is the one DOS wrote last in full (a run was cut while it wrote the first), and repair
  // takes it.
  for (std::uint32_t copy = 2; copy <= volume.others_differ.size() + 1; ++copy) {
    if (!volume.others_differ[copy - 2]) continue;
    Volume other = volume;
    if (Error e = ReadFatCopy(store, volume, copy, other.fat)) return e;
    std::fill(other.others_differ.begin(), other.others_differ.end(), 0);
    Checked by_other;
    Checker again{store, other, by_other, {}, {}, {}, {}, {}, {}, {}, nullptr, {}, {}, {}, 0, 0};
    if (Error e = again.Run()) return e;
    if (chains_damaged(by_other)) continue;
    checked.take_copy = copy;
    for (Problem& p : checked.problems) {
      if (p.fix.kind == FixKind::kFats) {
        p.mended = "FAT copy " + std::to_string(copy) +
                   " taken, by which every chain is whole, and the others written as it";
      } else if (p.fix.kind != FixKind::kNone) {
        p.mended = "nothing more: FAT copy " + std::to_string(copy) +
                   ", which repair takes, has none of it";
      }
    }
    break;
  }
  return {};
}

}  // namespace quarnel
