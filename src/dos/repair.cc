// Repairing a FAT volume in rounds, each one a safe change.
#include "dos/repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "base/byte_order.h"
#include "dos/change.h"
#include "dos/fat_table.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// More rounds than a repair needs (the mends, then the lost chains they leave): a round that
// changes nothing ends it too.
constexpr int kMostRounds = 6;

// The entry at `slot` of the folder at `folder` as its 32 bytes, changed by `edit`.
template <class Edit>
Error EditSlot(Change& c, std::uint16_t folder, std::size_t slot, Edit edit) {
  Folder* f = nullptr;
  if (Error e = FolderAt(c, folder, f)) return e;
  if (slot >= f->Slots()) return {};
  std::array<std::uint8_t, 32> bytes;
  std::memcpy(bytes.data(), f->SlotBytes(slot), 32);
  edit(bytes.data());
  SetSlot(c, *f, slot, bytes.data());
  return {};
}

Error SetSize(Change& c, const Fix& fix, std::uint32_t size) {
  return EditSlot(c, fix.folder, fix.slot, [&](std::uint8_t* s) { StoreLe32(s + 28, size); });
}

// The new chains of a round's copies, by problem: filled with what each entry reads now.
struct Copied {
  std::size_t problem;
  std::vector<std::uint16_t> chain;
};

// A lost chain that holds the very bytes `fix` copies, whole, as a repair cut after its copy
// was written leaves it: taken as the copy, so that the repair run again ends as an uncut one
// (and no second copy is saved as lost). `used`: the lost chains taken already.
Error FindCopy(const Store& store, const Volume& v, const Checked& checked, const Fix& fix,
               std::vector<std::uint16_t>& used, std::vector<std::uint16_t>& chain, bool& found) {
  found = false;
  std::vector<std::uint8_t> want(v.ClusterBytes());
  std::vector<std::uint8_t> have(v.ClusterBytes());
  for (const LostChain& lost : checked.lost) {
    if (lost.clusters != fix.count || lost.end_at != 0 ||
        std::find(used.begin(), used.end(), lost.head) != used.end()) {
      continue;
    }
    bool whole = false;
    chain = ChainOf(v, lost.head, lost.clusters, whole);
    bool same = whole && chain.size() == fix.count;
    std::uint32_t from = fix.from;
    for (std::size_t k = 0; same && k < chain.size(); ++k) {
      if (Error e = StoreRead(store, v.ClusterOffset(from), want.data(), want.size())) return e;
      if (Error e = StoreRead(store, v.ClusterOffset(chain[k]), have.data(), have.size())) return e;
      same = want == have;
      from = v.fat[from];
    }
    if (same) {
      used.push_back(lost.head);
      found = true;
      return {};
    }
  }
  chain.clear();
  return {};
}

// Copies the clusters each cross-linked entry reads into free ones, chained on their own;
// flushed, and then their FAT written: nothing points at them yet.
Error CopyShared(Store& store, Volume& v, std::map<std::uint16_t, Folder>& folders,
                 const Checked& checked, std::vector<Copied>& copied, Repaired& r) {
  // New clusters behind the room a system would take, where there are enough.
  std::uint32_t cursor = SystemRoomEnd(v);
  std::vector<std::uint8_t> cluster(v.ClusterBytes());
  std::vector<std::uint16_t> used;  // lost chains taken as copies
  bool wrote = false;
  for (std::size_t i = 0; i < checked.problems.size(); ++i) {
    const Problem& p = checked.problems[i];
    if (p.fix.kind != FixKind::kCopy) continue;
    Copied made{i, {}};
    bool found = false;
    if (Error e = FindCopy(store, v, checked, p.fix, used, made.chain, found)) return e;
    if (found) {
      copied.push_back(std::move(made));
      continue;
    }
    if (!AllocateChain(v.fat, v.fat_bits, 2, cursor, p.fix.count, made.chain)) {
      r.failed.push_back(p.path + ": no room to copy the clusters it shares");
      continue;
    }
    std::uint32_t from = p.fix.from;
    for (std::uint16_t to : made.chain) {
      if (Error e = StoreRead(store, v.ClusterOffset(from), cluster.data(), cluster.size()))
        return e;
      if (Error e = StorePut(store, v.ClusterOffset(to), cluster.data(), cluster.size())) return e;
      from = v.fat[from];
    }
    wrote = wrote || !made.chain.empty();
    copied.push_back(std::move(made));
  }
  if (!wrote) return {};
  if (Error e = StoreFlush(store)) return e;
  Change change{store, v};
  change.folders = std::move(folders);
  Error e = Commit(change);
  folders = std::move(change.folders);
  return e;
}

// An entry of the folder or "." or "..", pointing at `to`.
void PutDot(std::uint8_t* s, std::size_t slot, std::uint16_t to, DosTime made) {
  FolderEntry dot;
  dot.name.fill(' ');
  dot.name[0] = '.';
  if (slot == 1) dot.name[1] = '.';
  dot.attributes = kAttrFolder;
  dot.written = made;
  dot.cluster = to;
  PutEntry(dot, s);
}

// Sets the entry of `fix` right as the check said; false where it is left as it is.
// `stale`: folders the change leaves to be read again.
Error Apply(Change& c, const Problem& p, const std::vector<Copied>& copied, std::size_t index,
            std::vector<std::uint16_t>& stale, bool& applied) {
  const Fix& fix = p.fix;
  Volume& v = c.volume;
  applied = true;
  switch (fix.kind) {
    case FixKind::kCut:
      if (fix.last != 0) {
        v.fat[fix.last] = v.EndMark();
        return fix.set_size ? SetSize(c, fix, fix.size) : Error();
      }
      return EditSlot(c, fix.folder, fix.slot, [](std::uint8_t* s) {
        s[11] = static_cast<std::uint8_t>(s[11] & ~kAttrFolder);
        StoreLe16(s + 26, 0);
        StoreLe32(s + 28, 0);
      });
    case FixKind::kSize:
      return SetSize(c, fix, fix.size);
    case FixKind::kCopy:
      for (const Copied& made : copied) {
        if (made.problem != index) continue;
        // A folder read on from its old clusters is read again from its new ones.
        Folder* f = nullptr;
        if (Error err = FolderAt(c, fix.folder, f)) return err;
        const Entry entry = EntryAt(*f, fix.slot);
        if (entry.IsFolder()) stale.push_back(entry.cluster);
        if (fix.last != 0) {
          v.fat[fix.last] = made.chain.front();
        } else if (Error e = EditSlot(c, fix.folder, fix.slot, [&](std::uint8_t* s) {
                     StoreLe16(s + 26, made.chain.front());
                   })) {
          return e;
        }
        return fix.set_size ? SetSize(c, fix, fix.size) : Error();
      }
      applied = false;  // no room for the copy: said already
      return {};
    case FixKind::kFreeSlots:
      for (std::size_t i = fix.slot; i < fix.end; ++i) {
        if (Error e = EditSlot(c, fix.folder, i, [](std::uint8_t* s) { s[0] = kSlotFree; }))
          return e;
      }
      return {};
    case FixKind::kDot:
      return EditSlot(c, fix.folder, fix.slot,
                      [&](std::uint8_t* s) { PutDot(s, fix.slot, fix.from, c.made); });
    case FixKind::kRename:
    case FixKind::kDropLong: {
      Folder* f = nullptr;
      if (Error e = FolderAt(c, fix.folder, f)) return e;
      const Entry e = EntryAt(*f, fix.slot);
      if (fix.drop_long) RemoveLongName(c, *f, e);
      if (fix.kind == FixKind::kDropLong) return {};
      FolderEntry named;
      named.name = fix.name;
      const std::array<char, 11> stored = StoredName(named).name;
      const std::uint8_t sum = NameSum(fix.name);
      // The long name that stays goes with the new short name: its checksum is that name's.
      for (std::size_t i = fix.drop_long ? fix.slot : e.first; i < fix.slot; ++i) {
        if (Error err = EditSlot(c, fix.folder, i, [&](std::uint8_t* s) { s[13] = sum; }))
          return err;
      }
      return EditSlot(c, fix.folder, fix.slot,
                      [&](std::uint8_t* s) { std::memcpy(s, stored.data(), 11); });
    }
    case FixKind::kRemove: {
      Folder* f = nullptr;
      if (Error e = FolderAt(c, fix.folder, f)) return e;
      RemoveLater(c, *f, EntryAt(*f, fix.slot));
      return {};
    }
    case FixKind::kFats:  // written by every commit where a copy differs
      return {};
    case FixKind::kNone:
    case FixKind::kSaveLost:
      break;
  }
  applied = false;
  return {};
}

// Sets right every entry and chain the check found wrong, but the lost chains.
Error Mend(Store& store, Volume& v, DosTime made, std::map<std::uint16_t, Folder>& folders,
           const Checked& checked, Repaired& r, bool& changed) {
  std::vector<Copied> copied;
  if (Error e = CopyShared(store, v, folders, checked, copied, r)) return e;
  Change change{store, v};
  change.folders = std::move(folders);
  change.keep = checked.twins;
  change.made = made;
  std::vector<std::string> lines;
  std::vector<std::uint16_t> stale;
  // A folder that gets a copy of its clusters is mended inside in the next round, in the copy.
  std::vector<std::uint16_t> moving;
  for (const Problem& p : checked.problems) {
    if (p.fix.kind != FixKind::kCopy) continue;
    Folder* f = nullptr;
    if (Error e = FolderAt(change, p.fix.folder, f)) {
      folders = std::move(change.folders);
      return e;
    }
    const Entry e = EntryAt(*f, p.fix.slot);
    if (e.IsFolder()) moving.push_back(e.cluster);
  }
  for (std::size_t i = 0; i < checked.problems.size(); ++i) {
    const Problem& p = checked.problems[i];
    if (p.fix.kind != FixKind::kCopy &&
        std::find(moving.begin(), moving.end(), p.fix.folder) != moving.end()) {
      continue;
    }
    bool applied = false;
    if (Error e = Apply(change, p, copied, i, stale, applied)) {
      folders = std::move(change.folders);
      return e;
    }
    if (applied) lines.push_back(p.path + ": " + p.mended);
  }
  Error e = Commit(change);
  folders = std::move(change.folders);
  for (std::uint16_t cluster : stale) folders.erase(cluster);
  if (e) return e;
  changed = !lines.empty();
  r.mended.insert(r.mended.end(), lines.begin(), lines.end());
  return {};
}

// The slots of `folder` that a new entry may take.
std::size_t FreeSlots(const Folder& folder) {
  std::size_t free = 0;
  for (std::size_t i = 0; i < folder.Slots(); ++i) {
    free += folder.SlotBytes(i)[0] == kSlotFree || folder.SlotBytes(i)[0] == kSlotEnd;
  }
  return free;
}

// Saves each lost chain as a file in the root: FILE0000.CHK onward, as CHKDSK names them.
Error SaveLost(Store& store, Volume& v, DosTime made, std::map<std::uint16_t, Folder>& folders,
               const Checked& checked, Repaired& r, bool& changed) {
  Change change{store, v};
  change.folders = std::move(folders);
  change.made = made;
  Folder* root = nullptr;
  std::vector<std::string> lines;
  Error failed = FolderAt(change, 0, root);
  Folder* into = root;
  std::string into_path = RootPath(v);
  if (!failed && checked.lost.size() > FreeSlots(*root)) {
    // More lost chains than the root has room for: they go into a new folder, FOUND.000
    // onward, as later CHKDSKs save them. It is written whole before the root names it.
    std::array<char, 11> name;
    const std::string base = "FOUND   000";
    for (int n = 0; n < 1000; ++n) {
      const std::string digits = std::to_string(1000 + n).substr(1);
      std::memcpy(name.data(), base.data(), 11);
      std::memcpy(name.data() + 8, digits.data(), 3);
      if (!ShortNameTaken(*root, name)) break;
    }
    std::uint16_t cluster = 0;
    if (Error no_room = NewFolder(change, *root, name, "", cluster)) {
      r.failed.push_back(into_path + ": " + std::to_string(checked.lost.size()) +
                         " lost chains not saved: " + no_room.what());
      into = nullptr;
    } else {
      failed = FolderAt(change, cluster, into);
      into_path += ShortName(name) + "\\";
    }
  }
  int number = 0;
  for (const LostChain& lost : checked.lost) {
    if (failed || into == nullptr) break;
    FolderEntry entry;
    entry.attributes = kAttrArchive;
    entry.written = made;
    entry.cluster = lost.head;
    entry.size = static_cast<std::uint32_t>(std::uint64_t{lost.clusters} * v.ClusterBytes());
    const std::string base = "FILE    CHK";
    for (; number < 10000; ++number) {
      const std::string digits = std::to_string(10000 + number).substr(1);
      std::memcpy(entry.name.data(), base.data(), 11);
      std::memcpy(entry.name.data() + 4, digits.data(), 4);
      if (!ShortNameTaken(*into, entry.name)) break;
    }
    const std::string path = into_path + ShortName(entry.name);
    if (number == 10000) {
      r.failed.push_back(path + ": no name left for a lost chain");
      break;
    }
    if (Error no_room = AddEntry(change, *into, entry, "")) {
      r.failed.push_back(into_path + ": " + std::to_string(lost.clusters) +
                         " lost clusters from cluster " + std::to_string(lost.head) +
                         " not saved: " + no_room.what());
      break;
    }
    if (lost.end_at != 0) v.fat[lost.end_at] = v.EndMark();
    lines.push_back(path + ": " +
                    (lost.clusters == 1 ? std::string("1 lost cluster")
                                        : std::to_string(lost.clusters) + " lost clusters") +
                    " from cluster " + std::to_string(lost.head) + " saved (" +
                    std::to_string(entry.size) + " bytes)");
  }
  if (!failed) failed = Commit(change);
  folders = std::move(change.folders);
  if (failed) return failed;
  changed = !lines.empty();
  r.mended.insert(r.mended.end(), lines.begin(), lines.end());
  return {};
}

}  // namespace

Error RepairVolume(Store& store, Volume& v, DosTime made, Repaired& r) {
  r = Repaired{};
  // Every folder is read once, by the first check, and kept as the rounds change it.
  std::map<std::uint16_t, Folder> folders;
  if (std::uint32_t{v.bpb.sectors} > v.spot.count) {
    // Its clusters reach into what follows its partition: nothing is written to it.
    r.failed.push_back(std::string(1, v.spot.letter) +
                       ": larger than its partition, and so not written to");
    return CheckVolume(store, v, r.after, &folders);
  }
  for (int round = 0;; ++round) {
    if (Error e = CheckVolume(store, v, r.after, &folders)) return e;
    if (round == kMostRounds) return {};
    if (r.after.take_copy != 0) {
      // The copy by which every chain is whole becomes the FAT; the first and every other
      // copy are written as it by the next commit. The folders are read again by it.
      const std::uint32_t copy = r.after.take_copy;
      if (Error e = ReadFatCopy(store, v, copy, v.fat)) return e;
      std::fill(v.others_differ.begin(), v.others_differ.end(), 1);
      folders.clear();
      r.mended.push_back(RootPath(v) + ": FAT copy " + std::to_string(copy) +
                         " taken, by which every chain is whole");
      continue;
    }
    bool mends = false;
    bool lost = false;
    for (const Problem& p : r.after.problems) {
      mends = mends || (p.fix.kind != FixKind::kNone && p.fix.kind != FixKind::kSaveLost);
      lost = lost || p.fix.kind == FixKind::kSaveLost;
    }
    bool changed = false;
    if (mends) {
      if (Error e = Mend(store, v, made, folders, r.after, r, changed)) return e;
    }
    if (!changed && lost) {
      if (Error e = SaveLost(store, v, made, folders, r.after, r, changed)) return e;
    }
    if (!changed) return {};
  }
}

}  // namespace quarnel
