// A DOS system placed onto a volume: planned, then written in the safe order.
#include "dos/system_plan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "dos/check.h"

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
// folders that own any of `clusters`.
Error OwnersOf(const Store& store, const Volume& v, const std::set<std::uint16_t>& clusters,
               std::vector<std::uint8_t>& owned, std::vector<std::string>& owners) {
  owned.assign(std::size_t{v.clusters} + 2, 0);
  std::deque<std::pair<std::uint16_t, std::string>> pending{{0, RootPath(v)}};
  while (!pending.empty()) {
    const auto [cluster, path] = pending.front();
    pending.pop_front();
    Folder f;
    if (Error e = ReadFolder(store, v, cluster, f)) return e;
    for (const Entry& e : Entries(f)) {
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

// Whether the bytes at `chain` of the volume are those of `file`.
Error SameBytes(const Store& store, const Volume& v, const std::vector<std::uint16_t>& chain,
                const SystemFile& file, bool& same) {
  same = false;
  const std::uint32_t cb = v.ClusterBytes();
  if (chain.size() != ClustersFor(file.bytes.size(), cb)) return {};
  std::vector<std::uint8_t> bytes(cb);
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (Error e = StoreRead(store, v.ClusterOffset(chain[k]), bytes.data(), cb)) return e;
    const std::size_t n = std::min<std::size_t>(cb, file.bytes.size() - k * cb);
    if (std::memcmp(bytes.data(), file.bytes.data() + k * cb, n) != 0) return {};
  }
  same = true;
  return {};
}

}  // namespace

Error PlanSystem(Changing& c, const SystemSource& source, const SystemRequest& request,
                 Change& change, SystemPlan& plan) {
  Volume& v = c.v;
  const Store& store = c.s.image.store;
  const std::string& image = store.name;
  const std::string x = Letter(v);
  const std::string dos(DosKindName(source.kind));
  const auto refuse = [&](const std::string& why) {
    return Error::Because(Cause::kRefused, image, x + " " + why + "; nothing was changed");
  };
  plan = SystemPlan{};
  plan.kind = source.kind;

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

  Folder* root = nullptr;
  if (Error e = FolderAt(change, 0, root)) return e;
  const std::vector<Entry> entries = Entries(*root);
  std::uint8_t boot[kSector];
  if (Error e = StoreRead(store, v.Offset(), boot, kSector)) return e;
  const SystemFound there = FindSystem(v, entries, boot);
  if (there.kind != DosKind::kNone && there.kind != source.kind && !request.overwrite) {
    std::string names;
    for (const Entry& e : there.files) names += (names.empty() ? "" : ", ") + ShortName(e.name);
    return refuse("holds " + std::string(DosKindName(there.kind)) + " already (" + names +
                  "); --overwrite replaces it with " + dos);
  }
  const std::uint32_t cb = v.ClusterBytes();
  const auto lookup = [&](const std::array<char, 11>& name) -> const Entry* {
    for (const Entry& e : entries) {
      if (!e.IsLabel() && !e.IsDot() && e.name == name) return &e;
    }
    return nullptr;
  };
  // The files of the system there that the new one does not take over by name go.
  std::vector<const Entry*> removed;
  for (const Entry& old : there.files) {
    const bool kept = std::any_of(source.files.begin(), source.files.end(),
                                  [&](const SystemFile& f) { return f.name == old.name; });
    if (!kept) removed.push_back(lookup(old.name));
  }
  for (const SystemFile& f : source.files) {
    const Entry* e = lookup(f.name);
    if (e != nullptr && e->IsFolder()) {
      return refuse("holds a folder " + ShortName(f.name) + " where " + dos +
                    " needs its file; rename it (quarnel-drive mv)");
    }
  }

  std::size_t next = 0;  // the source's next file to place
  if (IsPair(source.kind)) {
    const SystemFile& io = source.files[0];
    const SystemFile& msdos = source.files[1];
    const std::uint32_t n1 = ClustersFor(io.bytes.size(), cb);
    const std::uint32_t n2 = ClustersFor(msdos.bytes.size(), cb);
    // The same files where SYS puts them already: only their entries and the boot sector.
    bool in_place = false;
    if (there.kind == source.kind && there.files[0].slot == 0 && there.files[1].slot == 1) {
      bool whole = false;
      const std::vector<std::uint16_t> c1 = ChainOf(v, there.files[0].cluster, n1 + 1, whole);
      const std::vector<std::uint16_t> c2 = ChainOf(v, there.files[1].cluster, n2 + 1, whole);
      bool same1 = false;
      bool same2 = false;
      if (n1 > 0 && Contiguous(c1, 2)) {
        if (Error e = SameBytes(store, v, c1, io, same1)) return e;
        if (Error e = SameBytes(store, v, c2, msdos, same2)) return e;
      }
      in_place = same1 && same2 && there.files[0].size == io.bytes.size() &&
                 there.files[1].size == msdos.bytes.size();
      if (in_place) {
        std::uint8_t slot[32];
        PutEntry(StoredName(EntryOf(io, there.files[0].cluster)), slot);
        SetSlot(change, *root, 0, slot);
        PutEntry(StoredName(EntryOf(msdos, there.files[1].cluster)), slot);
        SetSlot(change, *root, 1, slot);
        plan.lines.push_back("kept " + RootPath(v) + ShortName(io.name) + " and " +
                             ShortName(msdos.name) + ": the same files, where " + dos +
                             " wants them");
      }
    }
    if (!in_place) {
      // Entries 0 and 1: free, or held by a system file that goes.
      std::vector<std::string> taken;
      const auto goes = [&](const Entry& e) {
        return std::any_of(there.files.begin(), there.files.end(),
                           [&](const Entry& o) { return o.slot == e.slot; });
      };
      for (std::size_t s = 0; s < kSystemEntries && s < root->Slots(); ++s) {
        const std::uint8_t first = root->SlotBytes(s)[0];
        if (first == kSlotEnd || first == kSlotFree) continue;
        const auto owner = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
          return s >= e.first && s <= e.slot;
        });
        if (owner != entries.end() && goes(*owner)) continue;
        const std::string name = SlotName(entries, s);
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) taken.push_back(name);
      }
      if (root->Slots() < kSystemEntries + 1) return refuse("has too small a root folder");
      if (!taken.empty()) {
        std::string names;
        for (const std::string& t : taken) names += (names.empty() ? "" : ", ") + t;
        return refuse("holds " + names + " in root entries 0 and 1, where " + dos + " needs " +
                      ShortName(io.name) + " and " + ShortName(msdos.name) +
                      " as its SYS places them; move those files into a folder (quarnel-drive "
                      "mv) and run sys again");
      }
      // The first clusters, from the first data cluster on: free.
      if (std::uint64_t{n1} + n2 > v.clusters) {
        return refuse("is too small for " + ShortName(io.name) + " and " + ShortName(msdos.name));
      }
      std::set<std::uint16_t> busy;
      for (std::uint32_t k = 2; k < 2 + n1 + n2; ++k) {
        if (v.fat[k] != 0) busy.insert(static_cast<std::uint16_t>(k));
      }
      if (!busy.empty()) {
        std::vector<std::uint8_t> owned;
        std::vector<std::string> owners;
        if (Error e = OwnersOf(store, v, busy, owned, owners)) return e;
        if (!owners.empty()) {
          std::string names;
          for (const std::string& o : owners) names += (names.empty() ? "" : ", ") + o;
          return refuse("has its first clusters (2 to " + std::to_string(1 + n1 + n2) +
                        ") taken by " + names + ", where " + dos + " needs " + ShortName(io.name) +
                        " in one piece from the first; move those files away (quarnel-drive "
                        "get, then rm; a system file needs attrib -R -H -S first) and run sys "
                        "again");
        }
        // Lost clusters there (a run cut before its entries) are no one's: they are taken
        // over, and a lost chain elsewhere that leads into them ends before them.
        for (std::uint32_t k = 2; k < v.clusters + 2; ++k) {
          const bool into = v.fat[k] >= 2 && v.fat[k] < 2 + n1 + n2 && !v.Ends(v.fat[k]);
          if (!owned[k] && into && k >= 2 + n1 + n2) v.fat[k] = v.EndMark();
        }
      }
      // The old system's entries go first: the new pair may take their slots.
      for (const Entry& old : there.files) RemoveEntry(change, *root, old);
      std::size_t end = root->Slots();
      for (std::size_t s = 0; s < root->Slots() && end == root->Slots(); ++s) {
        if (root->SlotBytes(s)[0] == kSlotEnd) end = s;
      }
      std::uint32_t at = 2;
      for (std::size_t i = 0; i < 2; ++i) {
        const SystemFile& f = source.files[i];
        const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
        DataCopy copy;
        for (std::uint32_t k = 0; k < n; ++k) {
          copy.chain.push_back(static_cast<std::uint16_t>(at + k));
          v.fat[at + k] = k + 1 < n ? static_cast<std::uint16_t>(at + k + 1) : v.EndMark();
        }
        copy.size = static_cast<std::int64_t>(f.bytes.size());
        copy.bytes = f.bytes;
        std::uint8_t slot[32];
        PutEntry(StoredName(EntryOf(f, n == 0 ? 0 : static_cast<std::uint16_t>(at))), slot);
        SetSlot(change, *root, i, slot);
        if (n > 0) change.copies.push_back(std::move(copy));
        plan.lines.push_back("put " + ShortName(f.name) + " to " + RootPath(v) + ShortName(f.name) +
                             (i == 0 ? ", from the first data cluster" : ""));
        at += n;
      }
      // Where the root ended in entries 0 and 1, it must still end behind them.
      if (end < kSystemEntries && root->Slots() > kSystemEntries &&
          root->SlotBytes(kSystemEntries)[0] != kSlotEnd) {
        const std::uint8_t zero[32] = {};
        SetSlot(change, *root, kSystemEntries, zero);
      }
    }
    next = 2;
  }
  change.keep_room = true;

  // The rest anywhere, whole: a file of the same name is replaced, its old chain freed once
  // the new entry is on the disk. FreeDOS keeps out of the room for MS-DOS's files where the
  // volume has the room to.
  std::uint32_t need = 0;
  for (std::size_t i = next; i < source.files.size(); ++i) {
    need += ClustersFor(source.files[i].bytes.size(), cb);
  }
  if (FreeClusters(change) < need) change.keep_room = false;
  if (FreeClusters(change) < need) {
    return refuse("has too little room: " + dos + " needs " +
                  std::to_string(std::uint64_t{need} * cb) + " bytes more, " +
                  std::to_string(std::uint64_t{FreeClusters(change)} * cb) +
                  " are free; remove files to make room");
  }
  if (!IsPair(source.kind)) {
    for (const Entry* e : removed) RemoveEntry(change, *root, *e);
  }
  for (std::size_t i = next; i < source.files.size(); ++i) {
    const SystemFile& f = source.files[i];
    if (source.kind == DosKind::kFreeDos && i == 0 &&
        std::uint64_t{ClustersFor(f.bytes.size(), cb)} * cb > kMostKernelBytes) {
      return refuse("has clusters of " + std::to_string(cb) + " bytes, in which " +
                    ShortName(f.name) + " of " + std::to_string(f.bytes.size()) +
                    " bytes takes more than the " + std::to_string(kMostKernelBytes) +
                    " bytes the loader can load");
    }
    DataCopy copy;
    const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
    if (n > 0 && !Allocate(change, n, copy.chain)) return refuse("has too little room");
    copy.size = static_cast<std::int64_t>(f.bytes.size());
    copy.bytes = f.bytes;
    const FolderEntry entry = EntryOf(f, n == 0 ? 0 : copy.chain[0]);
    const std::string path = RootPath(v) + ShortName(f.name);
    if (const Entry* old = lookup(f.name)) {
      SetEntry(change, *root, *old, entry);
      if (old->cluster != 0) change.to_free.push_back(old->cluster);
      plan.lines.push_back("replaced " + path + " with " + ShortName(f.name) + " of " +
                           ShownPath(source.name));
    } else {
      if (Error e = AddEntry(change, *root, entry, "")) {
        return refuse("has a full root folder; move files into a folder (quarnel-drive mv)");
      }
      plan.lines.push_back("put " + ShortName(f.name) + " to " + path);
    }
    if (n > 0) change.copies.push_back(std::move(copy));
  }
  for (const Entry* e : removed)
    plan.lines.push_back("removed " + RootPath(v) + ShortName(e->name));

  // The boot sector: our loader behind the jump, the BPB and everything else as it is.
  plan.boot = BootWithLoader(source.kind, boot);
  plan.lines.push_back(x + " boots " + dos + " now: its boot sector loads " +
                       ShortName(source.files[0].name));
  return {};
}

Error PutSystem(Change& change, const SystemPlan& plan) {
  if (Error e = Commit(change)) return e;
  if (Error e = StoreWrite(change.store, change.volume.Offset(), plan.boot.data(), kSector)) {
    return e;
  }
  return StoreFlush(change.store);
}

}  // namespace quarnel
