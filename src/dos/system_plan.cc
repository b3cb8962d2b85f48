// A DOS system placed onto a volume: planned, then written in the safe order.
#include "dos/system_plan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "base/say.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

constexpr std::size_t kSector = 512;

std::string SlotName(const std::vector<Entry>& root, std::size_t slot) {
  for (const Entry& e : root) {
    if (slot < e.first || slot > e.slot) continue;
    return e.IsLabel() ? std::string("the volume label") : ShortName(e.name);
  }
  return "a slot in use";
}

// Which clusters an entry owns (`owned`, one per cluster), and the paths of the files and
// folders that own any of `clusters`; the folders as `change` holds them.
Error OwnersOf(Change& change, const std::set<std::uint16_t>& clusters,
               std::vector<std::uint8_t>& owned, std::vector<std::string>& owners) {
  const Volume& v = change.volume;
  owned.assign(std::size_t{v.clusters} + 2, 0);
  std::deque<std::pair<std::uint16_t, std::string>> pending{{0, RootPath(v)}};
  while (!pending.empty()) {
    const auto [cluster, path] = pending.front();
    pending.pop_front();
    Folder* f = nullptr;
    if (Error e = FolderAt(change, cluster, f)) return e;
    for (const Entry& e : Entries(*f)) {
      if (e.IsLabel() || e.IsDot() || e.cluster == 0) continue;
      bool whole = false;
      bool owns = false;
      for (std::uint16_t k : ChainOf(v, e.cluster, v.clusters, whole)) {
        owned[k] = 1;
        owns |= clusters.count(k) > 0;
      }
      const std::string name = path + ShortName(e.name);
      if (owns) owners.push_back(name);
      if (e.IsFolder()) pending.emplace_back(e.cluster, name + "\\");
    }
  }
  return {};
}

std::string Letter(const Volume& v) { return std::string(1, v.spot.letter) + ":"; }

FolderEntry EntryOf(const SystemFile& file, std::uint16_t cluster) {
  FolderEntry entry;
  entry.name = file.name;
  entry.attributes = file.attributes;
  entry.written = file.written;
  entry.cluster = cluster;
  entry.size = static_cast<std::uint32_t>(file.bytes.size());
  return entry;
}

// Whether the file of `entry` holds the bytes of `file`.
Error SameBytes(const Store& store, const Volume& v, const Entry& entry, const SystemFile& file,
                bool& same) {
  same = false;
  if (entry.size != file.bytes.size()) return {};
  const std::uint32_t cb = v.ClusterBytes();
  const std::uint32_t n = ClustersFor(file.bytes.size(), cb);
  bool whole = false;
  const std::vector<std::uint16_t> chain =
      n == 0 ? std::vector<std::uint16_t>{} : ChainOf(v, entry.cluster, n, whole);
  if (chain.size() != n) return {};
  std::vector<std::uint8_t> bytes(cb);
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (Error e = StoreRead(store, v.ClusterOffset(chain[k]), bytes.data(), cb)) return e;
    const std::size_t count = std::min<std::size_t>(cb, file.bytes.size() - k * cb);
    if (std::memcmp(bytes.data(), file.bytes.data() + k * cb, count) != 0) return {};
  }
  same = true;
  return {};
}

// "A", "A and B", "A, B and C".
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

bool SameSlot(const Entry& a, const Entry& b) { return a.slot == b.slot; }

}  // namespace

Error PlanSystem(Changing& c, const SystemSource& source, const SystemRequest& request,
                 Change& change, SystemPlan& plan) {
  const Volume& v = c.v;
  const Store& store = c.s.image.store;
  const auto refuse = [&](const std::string& why) {
    return Error::Because(Cause::kRefused, store.name,
                          Letter(v) + " " + why + "; nothing was changed");
  };

  // The volume the drive boots from: the active primary partition.
  char active = 0;
  for (const TableEntry& e : c.s.drive.entries) {
    if (e.table != 0 || !e.active) continue;
    for (const VolumeSpot& spot : c.s.drive.spots) {
      if (!spot.logical && spot.start == e.start) active = spot.letter;
    }
  }
  const bool boots = active == v.spot.letter;
  if (!boots && !request.any_volume) {
    return refuse(std::string("is not the volume the drive boots from (") +
                  (active ? std::string("that is ") + active + ":, the active partition"
                          : std::string("no partition is active")) +
                  "): a system there would not start; --any-volume puts it there all the same");
  }
  if (boots) {
    const Geometry& g = c.s.image.geometry;
    if (v.bpb.hidden != v.spot.hidden || v.bpb.heads != g.heads ||
        v.bpb.track_sectors != g.sectors) {
      return refuse(
          "has a boot sector whose BPB does not fit the drive (hidden sectors, heads or sectors "
          "per track; quarnel-drive info tells which): a loader would read the wrong sectors. "
          "Format the drive with quarnel-format");
    }
  }
  std::uint8_t boot[kSector];
  if (Error e = StoreRead(store, v.Offset(), boot, kSector)) return e;
  return PlanPlacement(change, boot, source, request, plan);
}

Error PlanPlacement(Change& change, const std::uint8_t* boot, const SystemSource& source,
                    const SystemRequest& request, SystemPlan& plan) {
  const Volume& v = change.volume;
  const std::string x = Letter(v);
  const std::string dos(DosKindName(source.kind));
  const auto refuse = [&](const std::string& why) {
    return Error::Because(Cause::kRefused, change.store.name,
                          x + " " + why + "; nothing was changed");
  };
  plan = SystemPlan{};
  plan.kind = source.kind;

  Folder* root = nullptr;
  if (Error e = FolderAt(change, 0, root)) return e;
  const std::vector<Entry> entries = Entries(*root);
  const auto lookup = [&](const std::array<char, 11>& name) -> const Entry* {
    for (const Entry& e : entries) {
      if (!e.IsLabel() && !e.IsDot() && e.name == name) return &e;
    }
    return nullptr;
  };
  // The system there, if any: files that merely bear its names are the owner's (see below).
  const SystemFound there = FindSystem(v, entries, boot);
  const bool system_there = there.kind != DosKind::kNone;
  if (system_there && there.kind != source.kind && !request.overwrite) {
    std::string names;
    for (const Entry& e : there.files) names += (names.empty() ? "" : ", ") + ShortName(e.name);
    return refuse("holds " + std::string(DosKindName(there.kind)) + " already (" + names +
                  "); --overwrite replaces it with " + dos);
  }
  for (const SystemFile& f : source.files) {
    const Entry* e = lookup(f.name);
    if (e != nullptr && e->IsFolder()) {
      return refuse("holds a folder " + ShortName(f.name) + " where " + dos +
                    " needs its file; rename it (quarnel-drive mv)");
    }
  }

  const std::uint32_t cb = v.ClusterBytes();
  const bool pair = IsPair(source.kind);
  const std::size_t next = pair ? 2 : 0;  // the first of the source's files placed anywhere
  // The same pair where SYS puts it already: only its entries and the boot sector change.
  bool in_place = false;
  if (pair && system_there && there.kind == source.kind && there.files[0].slot == 0 &&
      there.files[1].slot == 1 && there.files[0].cluster == 2) {
    bool same1 = false;
    bool same2 = false;
    if (Error e = SameBytes(change.store, v, there.files[0], source.files[0], same1)) return e;
    if (Error e = SameBytes(change.store, v, there.files[1], source.files[1], same2)) return e;
    bool whole = false;
    in_place = same1 && same2 &&
               Contiguous(ChainOf(v, 2, ClustersFor(source.files[0].bytes.size(), cb), whole), 2);
  }

  // What goes: the system there (its files and its shell), and the files of a name the new
  // system writes, which unless they hold its bytes already or are marked as system files (a
  // system's left over) are a user's, replaced only with --overwrite.
  std::vector<Entry> going;
  const auto goes = [&](const Entry& e) {
    return std::any_of(going.begin(), going.end(), [&](const Entry& g) { return SameSlot(g, e); });
  };
  if (system_there) {
    for (std::size_t i = 0; i < there.files.size(); ++i) {
      if (!in_place || i >= 2) going.push_back(there.files[i]);
    }
    for (const Entry& e : entries) {
      if (!e.IsLabel() && !e.IsFolder() && SameName(e.name, kCommandCom)) going.push_back(e);
    }
  }
  std::vector<std::string> users;
  for (std::size_t i = in_place ? 2 : 0; i < source.files.size(); ++i) {
    const Entry* e = lookup(source.files[i].name);
    if (e == nullptr || goes(*e)) continue;
    bool same = false;
    if (Error err = SameBytes(change.store, v, *e, source.files[i], same)) return err;
    if (!same && (e->attributes & kAttrSystem) == 0)
      users.push_back(RootPath(v) + ShortName(e->name));
    going.push_back(*e);
  }
  if (!users.empty() && !request.overwrite) {
    const bool one = users.size() == 1;
    return refuse(std::string("holds ") +
                  (one ? "a file named as one of " + dos + "'s system files is"
                       : "files named as " + dos + "'s system files are") +
                  ", but not a system's: " + Joined(users) + "; --overwrite replaces " +
                  (one ? "it" : "them"));
  }
  const auto writes = [&](const Entry& e) {
    return std::any_of(source.files.begin(), source.files.end(),
                       [&](const SystemFile& f) { return f.name == e.name; });
  };

  // The pair's room: the first clusters, as many as the pair takes.
  const std::uint32_t n1 = pair ? ClustersFor(source.files[0].bytes.size(), cb) : 0;
  const std::uint32_t n2 = pair ? ClustersFor(source.files[1].bytes.size(), cb) : 0;
  if (pair && !in_place && std::uint64_t{n1} + n2 > v.clusters) {
    return refuse("is too small for " + ShortName(source.files[0].name) + " and " +
                  ShortName(source.files[1].name));
  }
  const std::uint32_t pair_end = pair && !in_place ? 2 + n1 + n2 : 2;
  std::vector<std::uint8_t> old(std::size_t{v.clusters} + 2, 0);  // the clusters of what goes
  for (const Entry& e : going) {
    bool whole = false;
    if (e.cluster != 0) {
      for (std::uint16_t k : ChainOf(v, e.cluster, v.clusters, whole)) old[k] = 1;
    }
  }
  // What goes leaves in a change of its own, before the new system is written, where the new
  // one needs its room: root entries 0 and 1, the first clusters, a name it writes elsewhere,
  // or clusters without which it does not fit. A cut between the two leaves a volume without
  // a system, every other file whole.
  bool clears_first = false;
  if (pair && !in_place) {
    for (const Entry& e : going) {
      clears_first |= e.first < kSystemEntries || e.name == source.files[0].name ||
                      e.name == source.files[1].name;
    }
    for (std::uint32_t k = 2; k < pair_end; ++k) clears_first |= old[k] != 0;
  }
  std::uint32_t need = 0;
  for (std::size_t i = next; i < source.files.size(); ++i) {
    need += ClustersFor(source.files[i].bytes.size(), cb);
  }
  std::uint32_t free_now = 0;
  std::uint32_t freed = 0;
  for (std::uint32_t k = pair_end; k < v.clusters + 2; ++k) {
    free_now += v.fat[k] == 0;
    freed += old[k];
  }
  if (free_now < need && free_now + freed >= need) clears_first = true;

  plan.clears_first = clears_first;
  plan.after = std::make_unique<Volume>(v);
  if (clears_first) {
    for (const Entry& e : going) {
      RemoveEntry(change, *root, e);
      bool whole = false;
      if (e.cluster != 0) FreeChain(plan.after->fat, ChainOf(v, e.cluster, v.clusters, whole));
    }
  }
  plan.place = std::make_unique<Change>(change.store, *plan.after);
  Change& place = *plan.place;
  Volume& a = *plan.after;
  place.made = change.made;
  place.folders.emplace(0, *root);
  Folder& proot = place.folders.at(0);
  const std::vector<Entry> now = Entries(proot);
  const auto replaced = [&](const std::array<char, 11>& name) {
    return std::any_of(going.begin(), going.end(), [&](const Entry& g) { return g.name == name; });
  };
  const auto put_line = [&](const SystemFile& f, const char* more) {
    const std::string path = RootPath(v) + ShortName(f.name);
    plan.lines.push_back(replaced(f.name) ? "replaced " + path + " with " + ShortName(f.name) +
                                                " of " + ShownPath(source.name) + more
                                          : "put " + ShortName(f.name) + " to " + path + more);
  };

  if (in_place) {
    const SystemFile& io = source.files[0];
    const SystemFile& msdos = source.files[1];
    std::uint8_t slot[32];
    PutEntry(StoredName(EntryOf(io, there.files[0].cluster)), slot);
    SetSlot(place, proot, 0, slot);
    PutEntry(StoredName(EntryOf(msdos, there.files[1].cluster)), slot);
    SetSlot(place, proot, 1, slot);
    plan.lines.push_back("kept " + RootPath(v) + ShortName(io.name) + " and " +
                         ShortName(msdos.name) + ": the same files, where " + dos + " wants them");
  } else if (pair) {
    const SystemFile& io = source.files[0];
    const SystemFile& msdos = source.files[1];
    // Entries 0 and 1: free (what went took its own away).
    if (proot.Slots() < kSystemEntries + 1) return refuse("has too small a root folder");
    std::vector<std::string> taken;
    for (std::size_t s = 0; s < kSystemEntries; ++s) {
      const std::uint8_t first = proot.SlotBytes(s)[0];
      if (first == kSlotEnd || first == kSlotFree) continue;
      const std::string name = SlotName(now, s);
      if (std::find(taken.begin(), taken.end(), name) == taken.end()) taken.push_back(name);
    }
    if (!taken.empty()) {
      std::string names;
      for (const std::string& t : taken) names += (names.empty() ? "" : ", ") + t;
      return refuse("holds " + names + " in root entries 0 and 1, where " + dos + " needs " +
                    ShortName(io.name) + " and " + ShortName(msdos.name) +
                    " as its SYS places them; move those files into a folder (quarnel-drive "
                    "mv) and run sys again");
    }
    // The first clusters, from the first data cluster on: free.
    std::set<std::uint16_t> busy;
    for (std::uint32_t k = 2; k < pair_end; ++k) {
      if (a.fat[k] != 0) busy.insert(static_cast<std::uint16_t>(k));
    }
    if (!busy.empty()) {
      std::vector<std::uint8_t> owned;
      std::vector<std::string> owners;
      if (Error e = OwnersOf(place, busy, owned, owners)) return e;
      if (!owners.empty()) {
        std::string names;
        for (const std::string& o : owners) names += (names.empty() ? "" : ", ") + o;
        return refuse("has its first clusters (2 to " + std::to_string(pair_end - 1) +
                      ") taken by " + names + ", where " + dos + " needs " + ShortName(io.name) +
                      " in one piece from the first; move those files away (quarnel-drive "
                      "get, then rm; a system file needs attrib -R -H -S first) and run sys "
                      "again");
      }
      // Lost clusters there (a run cut before its entries) are no one's: they are taken
      // over, and a lost chain elsewhere that leads into them ends before them.
      for (std::uint32_t k = 2; k < a.clusters + 2; ++k) {
        const bool into = a.fat[k] >= 2 && a.fat[k] < pair_end && !a.Ends(a.fat[k]);
        if (!owned[k] && into && k >= pair_end) a.fat[k] = a.EndMark();
      }
    }
    std::size_t end = proot.Slots();
    for (std::size_t s = 0; s < proot.Slots() && end == proot.Slots(); ++s) {
      if (proot.SlotBytes(s)[0] == kSlotEnd) end = s;
    }
    std::uint32_t at = 2;
    for (std::size_t i = 0; i < 2; ++i) {
      const SystemFile& f = source.files[i];
      const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
      DataCopy copy;
      for (std::uint32_t k = 0; k < n; ++k) {
        copy.chain.push_back(static_cast<std::uint16_t>(at + k));
        a.fat[at + k] = k + 1 < n ? static_cast<std::uint16_t>(at + k + 1) : a.EndMark();
      }
      copy.size = static_cast<std::int64_t>(f.bytes.size());
      copy.bytes = f.bytes;
      std::uint8_t slot[32];
      PutEntry(StoredName(EntryOf(f, n == 0 ? 0 : static_cast<std::uint16_t>(at))), slot);
      SetSlot(place, proot, i, slot);
      if (n > 0) place.copies.push_back(std::move(copy));
      put_line(f, i == 0 ? ", from the first data cluster" : "");
      at += n;
    }
    // Where the root ended in entries 0 and 1, it must still end behind them.
    if (end < kSystemEntries && proot.Slots() > kSystemEntries &&
        proot.SlotBytes(kSystemEntries)[0] != kSlotEnd) {
      const std::uint8_t zero[32] = {};
      SetSlot(place, proot, kSystemEntries, zero);
    }
  }

  // The rest anywhere, whole: a file of the same name that still stands is replaced in its
  // entry, its old chain freed once the new entry is on the disk. FreeDOS keeps out of the
  // room for MS-DOS's files where the volume has the room to.
  place.keep_room = true;
  if (FreeClusters(place) < need) place.keep_room = false;
  if (FreeClusters(place) < need) {
    return refuse("has too little room: " + dos + " needs " +
                  Plural(std::uint64_t{need} * cb, "byte", "bytes") + " more, " +
                  std::to_string(std::uint64_t{FreeClusters(place)} * cb) +
                  " are free; remove files to make room");
  }
  if (!clears_first) {
    for (const Entry& e : going) {
      if (!writes(e)) RemoveEntry(place, proot, e);
    }
  }
  for (std::size_t i = next; i < source.files.size(); ++i) {
    const SystemFile& f = source.files[i];
    if (source.kind == DosKind::kFreeDos && i == 0 &&
        std::uint64_t{ClustersFor(f.bytes.size(), cb)} * cb > kMostKernelBytes) {
      return refuse("has clusters of " + Plural(cb, "byte", "bytes") + ", in which " +
                    ShortName(f.name) + " of " + Plural(f.bytes.size(), "byte", "bytes") +
                    " takes more than the " + Plural(kMostKernelBytes, "byte", "bytes") +
                    " the loader can load");
    }
    DataCopy copy;
    const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
    if (n > 0 && !Allocate(place, n, copy.chain)) return refuse("has too little room");
    copy.size = static_cast<std::int64_t>(f.bytes.size());
    copy.bytes = f.bytes;
    const FolderEntry entry = EntryOf(f, n == 0 ? 0 : copy.chain[0]);
    const auto old_entry = std::find_if(now.begin(), now.end(), [&](const Entry& e) {
      return !e.IsLabel() && !e.IsDot() && e.name == f.name;
    });
    if (old_entry != now.end()) {
      SetEntry(place, proot, *old_entry, entry);
      if (old_entry->cluster != 0) place.to_free.push_back(old_entry->cluster);
    } else if (Error e = AddEntry(place, proot, entry, "")) {
      return refuse("has a full root folder; move files into a folder (quarnel-drive mv)");
    }
    put_line(f, "");
    if (n > 0) place.copies.push_back(std::move(copy));
  }
  for (const Entry& e : going) {
    if (!writes(e)) plan.lines.push_back("removed " + RootPath(v) + ShortName(e.name));
  }

  // The boot sector: our loader behind the jump, the BPB and everything else as it is.
  plan.boot = BootWithLoader(source.kind, boot);
  plan.lines.push_back(x + " boots " + dos + " now: its boot sector loads " +
                       ShortName(source.files[0].name));
  return {};
}

Error PutSystem(Change& change, const SystemPlan& plan, bool& clearing) {
  clearing = plan.clears_first;
  if (plan.clears_first) {
    if (Error e = Commit(change)) return e;
  }
  if (Error e = Commit(*plan.place)) return e;
  if (Error e = StoreWrite(change.store, change.volume.Offset(), plan.boot.data(), kSector)) {
    return e;
  }
  return StoreFlush(change.store);
}

}  // namespace quarnel
