// Changing a FAT volume in an order that no cut can turn into damage.
#include "dos/change.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/byte_order.h"
#include "base/host_reads.h"
#include "base/say.h"
#include "base/system.h"
#include "dos/copy_out.h"

namespace quarnel {
namespace {

constexpr std::size_t kSector = 512;

// The first cluster that may be handed out.
std::uint32_t Lowest(const Change& c) { return c.keep_room ? SystemRoomEnd(c.volume) : 2; }

// Writes the FAT sectors that differ from the disk's, into every copy; `wrote` says whether
// anything was written. A further copy that differed from the first when the volume was mounted
// (a run cut or failed between the copies) gets every sector, so that the copies agree again.
Error WriteFat(Change& c, bool& wrote) {
  Volume& v = c.volume;
  // The first FAT as the disk has it, read again: the bytes behind its last entry stay.
  std::vector<std::uint8_t> disk(v.FatSectorBytes());
  if (Error e = StoreRead(c.store, v.Offset() + std::uint64_t{v.fat_start} * kSector, disk.data(),
                          disk.size())) {
    return e;
  }
  std::vector<std::uint8_t> now = disk;
  PackFat(v.fat, v.fat.size(), v.fat_bits, now);
  for (std::size_t s = 0; s < now.size() / kSector; ++s) {
    const bool changed = std::memcmp(&now[s * kSector], &disk[s * kSector], kSector) != 0;
    for (std::uint32_t copy = 0; copy < v.bpb.fats; ++copy) {
      const bool stale = copy > 0 && copy <= v.others_differ.size() && v.others_differ[copy - 1];
      if (!changed && !stale) continue;
      const std::uint64_t at =
          v.Offset() +
          (std::uint64_t{v.fat_start} + std::uint64_t{copy} * v.bpb.fat_sectors + s) * kSector;
      if (Error e = StoreWrite(c.store, at, &now[s * kSector], kSector)) return e;
      wrote = true;
    }
  }
  std::fill(v.others_differ.begin(), v.others_differ.end(), 0);
  return {};
}

// The cluster of `folder` that holds slot `i`, or 0 in the root.
std::uint16_t ClusterOf(const Folder& folder, std::size_t i) {
  return folder.cluster == 0 ? 0 : folder.chain[i / folder.slots_per];
}

void Mark(Change& c, Folder& folder, std::size_t slot) {
  // Slots of one sector marked one after another are the one sector to write: the list of a
  // put of thousands of entries stays short.
  constexpr std::size_t kSectorSlots = kSector / 32;
  if (!c.dirty.empty() && c.dirty.back().first == folder.cluster &&
      c.dirty.back().second / kSectorSlots == slot / kSectorSlots) {
    return;
  }
  c.dirty.emplace_back(folder.cluster, slot);
}

// The most slots of a run of free slots whose start a folder remembers.
constexpr std::size_t kRunsKept = std::tuple_size_v<decltype(Folder::free_from)>;

// After the slots from `first` on were freed: a run of free slots that holds one of them may
// start below where the folder's search for such runs would start.
void Freed(Folder& folder, std::size_t first) {
  for (std::size_t n = 1; n < kRunsKept; ++n) {
    const std::size_t start = first >= n - 1 ? first - (n - 1) : 0;
    folder.free_from[n] =
        std::min<std::uint32_t>(folder.free_from[n], static_cast<std::uint32_t>(start));
  }
}

// Marks the slots `first` to `last` of `folder` free, keeping its index and runs.
void FreeSlots(Change& c, Folder& folder, std::size_t first, std::size_t last) {
  const Forgotten gone = ForgetNames(folder, first, last);
  for (std::size_t i = first; i <= last; ++i) {
    MarkSlotFree(folder.bytes.data() + i * 32);
    Mark(c, folder, i);
  }
  LearnNames(folder, gone);
  Freed(folder, first);
}

// Grows a folder other than the root by one free cluster of free slots.
bool Grow(Change& c, Folder& folder) {
  std::vector<std::uint16_t> more;
  if (folder.cluster == 0 || !Allocate(c, 1, more)) return false;
  c.volume.fat[folder.chain.back()] = more[0];
  folder.chain.push_back(more[0]);
  // A quarter more room at a time, not twice as much: a folder of thousands of entries grows
  // in few steps without holding much it does not fill.
  const std::size_t size = folder.bytes.size() + c.volume.ClusterBytes();
  if (size > folder.bytes.capacity()) folder.bytes.reserve(size + size / 4);
  folder.bytes.resize(size, 0);
  c.fresh.push_back(more[0]);
  return true;
}

// Data for `count` bytes at `offset`, in clusters that take `room` bytes from there: gathered
// with its neighbours where no sector of it is zero; otherwise written on its own, with zeros
// only where the disk does not read zero already.
Error PutData(Change& c, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count,
              std::uint64_t room) {
  for (std::size_t s = 0; s < count; s += kSector) {
    if (AllZero(bytes + s, std::min(kSector, count - s))) {
      if (Error e = StoreGathered(c.store, c.gather)) return e;
      return StorePut(c.store, offset, bytes, count);
    }
  }
  return StoreGather(c.store, c.gather, offset, bytes, count, offset + room);
}

// Puts `count` bytes of `copy`, those from `at` on, into its chain: a run of neighbouring
// clusters in one piece. Pieces start on a cluster, as their size is a whole number of them.
Error PutPiece(Change& c, const DataCopy& copy, const std::uint8_t* bytes, std::int64_t at,
               std::size_t count) {
  const std::uint32_t cb = c.volume.ClusterBytes();
  std::size_t done = 0;
  return ForEachRun(c.volume, copy.chain, static_cast<std::size_t>(at / cb), count,
                    std::numeric_limits<std::size_t>::max(),
                    [&](std::uint64_t offset, std::size_t n, std::uint64_t room) {
                      Error e = PutData(c, offset, bytes + done, n, room);
                      done += n;
                      return e;
                    });
}

// Copies every file into its chain, from the host file (open already where `file` is) or from
// the bytes it holds.
Error CopyIn(Change& c) {
  return ReadHostFiles(
      c.copies.size(),
      [&](std::size_t i) {
        DataCopy& copy = c.copies[i];
        HostSource source;
        source.size = copy.size;
        if (copy.source.empty()) {
          source.held = copy.bytes.data();
        } else {
          source.path = &copy.source;
          source.file = &copy.file;
        }
        return source;
      },
      [&](std::size_t i, const std::uint8_t* bytes, std::int64_t at, std::size_t count) {
        return PutPiece(c, c.copies[i], bytes, at, count);
      });
}

// Writes each changed sector of a folder that was there before, then flushes.
Error WriteEntries(Change& c) {
  const Volume& v = c.volume;
  std::vector<std::uint8_t> fresh(std::size_t{v.clusters} + 2, 0);
  for (std::uint16_t cluster : c.fresh) fresh[cluster] = 1;
  // Each sector as its folder, its offset and its first slot (a sector starts at every
  // sixteenth slot: clusters and the root start on a sector).
  constexpr std::size_t kSectorSlots = kSector / 32;
  std::vector<std::tuple<std::uint16_t, std::uint64_t, std::size_t>> sectors;
  sectors.reserve(c.dirty.size());
  for (const auto& [first, slot] : c.dirty) {
    const Folder& folder = c.folders.at(first);
    if (first != 0 && fresh[ClusterOf(folder, slot)]) continue;
    const std::size_t start = slot / kSectorSlots * kSectorSlots;
    sectors.emplace_back(first, SlotOffset(v, folder, start), start);
  }
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  for (const auto& [first, at, start] : sectors) {
    const Folder& folder = c.folders.at(first);
    if (Error e = StoreWrite(c.store, at, folder.SlotBytes(start), kSector)) return e;
  }
  return sectors.empty() ? Error() : StoreFlush(c.store);
}

}  // namespace

Error FolderAt(Change& c, std::uint16_t cluster, Folder*& folder) {
  auto found = c.folders.find(cluster);
  if (found == c.folders.end()) {
    Folder read;
    if (Error e = ReadFolder(c.store, c.volume, cluster, read)) return e;
    found = c.folders.emplace(cluster, std::move(read)).first;
  }
  folder = &found->second;
  return {};
}

std::uint32_t FreeClusters(const Change& c) {
  std::uint32_t n = 0;
  for (std::uint32_t k = Lowest(c); k < c.volume.clusters + 2; ++k) n += c.volume.fat[k] == 0;
  return n;
}

std::uint32_t SystemRoomEnd(const Volume& v) {
  return std::min<std::uint32_t>(2 + kSystemRoom / v.ClusterBytes(), v.clusters + 2);
}

std::uint64_t SystemRoomFree(const Volume& v) {
  std::uint64_t kept = 0;
  for (std::uint32_t k = 2; k < SystemRoomEnd(v); ++k) kept += v.fat[k] == 0;
  return kept * v.ClusterBytes();
}

std::string KeptRoomNote(const Change& c, bool entries) {
  if (!c.keep_room) return "";
  constexpr std::string_view kGiveUp = " (--no-system-room gives them up)";
  if (entries) {
    return "; " + std::to_string(kSystemEntries) + " of its entries are kept for a system" +
           std::string(kGiveUp);
  }
  const std::uint64_t kept = SystemRoomFree(c.volume);
  if (kept == 0) return "";
  return "; " + Plural(kept, "byte", "bytes") + " more are kept free for a system" +
         std::string(kGiveUp);
}

bool Allocate(Change& c, std::uint32_t count, std::vector<std::uint16_t>& chain) {
  return AllocateChain(c.volume.fat, c.volume.fat_bits, Lowest(c), c.cursor, count, chain);
}

Error AddEntry(Change& c, Folder& folder, const FolderEntry& entry, const std::string& long_name,
               std::size_t* slot) {
  const std::vector<std::uint16_t> units = Utf16(long_name);
  const std::size_t long_slots = (units.size() + 12) / 13;
  const std::size_t need = long_slots + 1;
  const bool root = folder.cluster == 0;
  const std::size_t low = root && c.keep_room ? kSystemEntries : 0;
  IndexNames(folder);
  std::size_t end = folder.end;
  // Slots kept for the system must not read as the folder's end, or DOS would stop there.
  for (std::size_t i = end; i < low; ++i) {
    FreeEntryBytes(folder.bytes.data() + i * 32);
    Mark(c, folder, i);
  }
  end = std::max(end, low);
  // The first run of `need` free slots: the search starts where the last one for as many
  // slots left off, for no run has been made below it since.
  const bool kept = need < kRunsKept;
  std::size_t at = end;
  for (std::size_t i = std::max<std::size_t>(low, kept ? folder.free_from[need] : 0), run = 0;
       i < end; ++i) {
    run = folder.SlotBytes(i)[0] == kSlotFree ? run + 1 : 0;
    if (run == need) {
      at = i + 1 - need;
      break;
    }
  }
  while (at + need > folder.Slots()) {
    if (!Grow(c, folder)) {
      return Error::Because(Cause::kRefused, "",
                            root ? "the root folder is full" + KeptRoomNote(c, true)
                                 : "no room left to grow the folder" + KeptRoomNote(c, false));
    }
  }
  if (kept) folder.free_from[need] = static_cast<std::uint32_t>(std::min(at + need, end));
  const Forgotten gone = ForgetNames(folder, at, at + long_slots);
  const std::array<char, 11> name = entry.name;
  const std::uint8_t sum = NameSum(name);
  for (std::size_t k = 0; k < long_slots; ++k) {
    const int sequence = static_cast<int>(long_slots - k);
    PutLongNameSlot(folder.bytes.data() + (at + k) * 32, sequence, k == 0, units, sum);
    Mark(c, folder, at + k);
  }
  PutEntry(StoredName(entry), folder.bytes.data() + (at + long_slots) * 32);
  Mark(c, folder, at + long_slots);
  if (slot != nullptr) *slot = at + long_slots;
  // Behind slots taken from the folder's end, the end must still read as its end.
  const std::size_t after = at + need;
  if (at >= end) {
    if (after < folder.Slots() && folder.SlotBytes(after)[0] != kSlotEnd) {
      std::memset(folder.bytes.data() + after * 32, 0, 32);
      Mark(c, folder, after);
    }
    folder.end = after;
  } else {
    folder.end = end;
  }
  LearnNames(folder, gone);
  return {};
}

void SetEntry(Change& c, Folder& folder, const Entry& entry, const FolderEntry& now) {
  const Forgotten gone = ForgetNames(folder, entry.slot, entry.slot);
  PutEntry(StoredName(now), folder.bytes.data() + entry.slot * 32);
  Mark(c, folder, entry.slot);
  LearnNames(folder, gone);
}

void SetSlot(Change& c, Folder& folder, std::size_t slot, const std::uint8_t bytes[32]) {
  const Forgotten gone = ForgetNames(folder, slot, slot);
  std::memcpy(folder.bytes.data() + slot * 32, bytes, 32);
  Mark(c, folder, slot);
  LearnNames(folder, gone);
}

void RemoveLongName(Change& c, Folder& folder, const Entry& entry) {
  if (entry.first < entry.slot) FreeSlots(c, folder, entry.first, entry.slot - 1);
}

void RemoveLater(Change& c, Folder& folder, const Entry& entry) {
  c.later.emplace_back(folder.cluster, entry);
}

void RemoveEntry(Change& c, Folder& folder, const Entry& entry) {
  FreeSlots(c, folder, entry.first, entry.slot);
  if (entry.cluster != 0) c.to_free.push_back(entry.cluster);
}

Error NewFolder(Change& c, Folder& parent, const std::array<char, 11>& name,
                const std::string& long_name, std::uint16_t& cluster) {
  cluster = 0;
  std::vector<std::uint16_t> chain;
  if (!Allocate(c, 1, chain))
    return Error::Because(Cause::kRefused, "", "no room for a new folder" + KeptRoomNote(c, false));
  Folder made;
  made.cluster = chain[0];
  made.chain = chain;
  made.slots_per = c.volume.ClusterBytes() / 32;
  made.bytes.assign(c.volume.ClusterBytes(), 0);
  FolderEntry dot;
  dot.name.fill(' ');
  dot.name[0] = '.';
  dot.attributes = kAttrFolder;
  dot.written = c.made;
  dot.cluster = chain[0];
  PutEntry(dot, made.bytes.data());
  dot.name[1] = '.';
  dot.cluster = parent.cluster;
  PutEntry(dot, made.bytes.data() + 32);
  c.fresh.push_back(chain[0]);
  FolderEntry entry;
  entry.name = name;
  entry.attributes = kAttrFolder;
  entry.written = c.made;
  entry.cluster = chain[0];
  if (Error e = AddEntry(c, parent, entry, long_name)) return e;
  c.folders.emplace(chain[0], std::move(made));
  cluster = chain[0];
  return {};
}

namespace {

// The stretches of the drive that the new data goes into: the files' chains and the folder
// clusters that were free, neighbouring clusters joined.
std::vector<StoreRange> NewDataRanges(const Change& c) {
  std::vector<std::uint16_t> clusters(c.fresh);
  for (const DataCopy& copy : c.copies) {
    clusters.insert(clusters.end(), copy.chain.begin(), copy.chain.end());
  }
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
  std::vector<StoreRange> ranges;
  const std::uint32_t cb = c.volume.ClusterBytes();
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t run = 1;
    while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run) ++run;
    ranges.push_back({c.volume.ClusterOffset(clusters[i]), std::uint64_t{cb} * run});
    i += run;
  }
  return ranges;
}

// New data into clusters that were free, then flushed: nothing on the disk points at them yet.
Error WriteNewData(Change& c) {
  const Volume& v = c.volume;
  if (Error e = CopyIn(c)) return e;
  bool wrote_data = std::any_of(c.copies.begin(), c.copies.end(),
                                [](const DataCopy& copy) { return copy.size > 0; });
  if (Error e = StoreGathered(c.store, c.gather)) return e;
  // Each folder cluster as the folder that holds it and its place in the folder's chain.
  std::map<std::uint16_t, std::pair<const Folder*, std::size_t>> holder;
  for (const auto& [first, folder] : c.folders) {
    for (std::size_t i = 0; i < folder.chain.size(); ++i) holder[folder.chain[i]] = {&folder, i};
  }
  for (std::uint16_t cluster : c.fresh) {
    const auto found = holder.find(cluster);
    if (found == holder.end()) continue;
    const auto& [folder, index] = found->second;
    if (Error e = StorePut(c.store, v.ClusterOffset(cluster),
                           folder->bytes.data() + index * v.ClusterBytes(), v.ClusterBytes())) {
      return e;
    }
    wrote_data = true;
  }
  return wrote_data ? StoreFlush(c.store) : Error();
}

}  // namespace

Error Commit(Change& c) {
  Volume& v = c.volume;
  // Where the new data lands on holes of the image, the room it takes is given back when the
  // data cannot all be written: its clusters are still free on the disk, so the holes read as
  // zero again as they did, and a host disk that ran full is not left fuller.
  std::vector<StoreRange> holes;
  if (Error e = StoreHoles(c.store, NewDataRanges(c), holes)) return e;
  if (Error e = WriteNewData(c)) {
    StoreGiveBack(c.store, holes);
    return e;
  }
  // The FAT that links them, in every copy.
  bool linked = false;
  if (Error e = WriteFat(c, linked)) return e;
  if (linked) {
    if (Error e = StoreFlush(c.store)) return e;
  }
  // The entries that point at them: each changed sector of a folder that was there before.
  if (Error e = WriteEntries(c)) return e;
  // The entries a move leaves behind, once their new places are on the disk.
  if (!c.later.empty()) {
    c.dirty.clear();
    for (const auto& [first, entry] : c.later)
      FreeSlots(c, c.folders.at(first), entry.first, entry.slot);
    if (Error e = WriteEntries(c)) return e;
  }
  // Only now the chains that no entry points at any more.
  if (c.to_free.empty()) return {};
  for (std::uint16_t first : c.to_free) {
    if (std::find(c.keep.begin(), c.keep.end(), first) != c.keep.end()) continue;
    bool whole = false;
    FreeChain(v.fat, ChainOf(v, first, v.clusters, whole));
  }
  bool freed = false;
  if (Error e = WriteFat(c, freed)) return e;
  return freed ? StoreFlush(c.store) : Error();
}

}  // namespace quarnel
