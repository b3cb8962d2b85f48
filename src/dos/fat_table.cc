// The FAT's bytes and the chains in it.
#include "dos/fat_table.h"

#include <algorithm>

namespace quarnel {
namespace {

// Holds a FAT as an array with one 16-bit entry per cluster, indexed by cluster number, and
// converts it to and from packed bytes. A new volume goes from NewFat through Chain or ChainNext
// to FatBytes. FollowChain, AllocateChain and FreeChain work on the same kind of array, which
// UnpackFat makes from existing bytes.
constexpr std::uint8_t kMediaHardDisk = 0xF8;

}  // namespace

std::vector<std::uint16_t> UnpackFat(const std::vector<std::uint8_t>& bytes, int fat_bits,
                                     std::size_t count) {
  std::vector<std::uint16_t> entries(count);
  for (std::size_t n = 0; n < count; ++n) entries[n] = GetFatEntry(bytes.data(), fat_bits, n);
  return entries;
}

void PackFat(const std::vector<std::uint16_t>& entries, std::size_t count, int fat_bits,
             std::vector<std::uint8_t>& bytes) {
  for (std::size_t n = 0; n < count; ++n) PutFatEntry(bytes.data(), fat_bits, n, entries[n]);
}

std::vector<std::uint16_t> FollowChain(const std::vector<std::uint16_t>& entries, int fat_bits,
                                       std::uint32_t first, std::size_t most, bool& whole) {
  std::vector<std::uint16_t> chain;
  whole = false;
  std::uint32_t c = first;
  // A free entry (0) fails the lower bound and a bad mark the upper one. Only `most` ends a loop:
  // 8 -> 9 -> 8 with `most` 5 gives five clusters.
  while (c >= 2 && c < entries.size() && chain.size() < most) {
    chain.push_back(static_cast<std::uint16_t>(c));
    const std::uint16_t e = entries[c];
    if (FatEnds(fat_bits, e)) {
      whole = true;
      break;
    }
    c = e;
  }
  return chain;
}

bool AllocateChain(std::vector<std::uint16_t>& entries, int fat_bits, std::uint32_t low,
                   std::uint32_t& cursor, std::uint32_t count, std::vector<std::uint16_t>& chain) {
  chain.clear();
  const auto end = static_cast<std::uint32_t>(entries.size());
  std::uint32_t k = std::max(cursor, low);
  // `seen` only counts, so each cluster from `low` up is looked at once, wherever `k` starts. With
  // `low` 2, ten entries and `cursor` 6, `k` runs 6 to 9, then from 2.
  for (std::uint32_t seen = low; chain.size() < count && seen < end; ++seen, ++k) {
    if (k >= end) k = low;
    if (entries[k] == 0) {
      chain.push_back(static_cast<std::uint16_t>(k));
      entries[k] = FatEndMark(fat_bits);  // taken, so that the search passes it
    }
  }
  if (chain.size() < count) {
    // Every cluster taken held 0 before, so freeing them restores `entries`; `cursor` has not
    // moved yet.
    FreeChain(entries, chain);
    chain.clear();
    return false;
  }
  // The last cluster keeps the end mark it got when taken.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) entries[chain[i]] = chain[i + 1];
  cursor = k;
  return true;
}

void FreeChain(std::vector<std::uint16_t>& entries, const std::vector<std::uint16_t>& chain) {
  for (std::uint16_t cluster : chain) entries[cluster] = 0;
}

Fat NewFat(const VolumeShape& shape) {
  Fat fat;
  fat.entries.assign(shape.clusters + 2, 0);
  const std::uint16_t mask = FatEndMark(shape.fat_bits);
  // For FAT12 the mask cuts FFF8h to FF8h.
  fat.entries[0] = static_cast<std::uint16_t>(0xFF00 | kMediaHardDisk) & mask;
  fat.entries[1] = mask;
  return fat;
}

void Chain(Fat& fat, int fat_bits, std::uint32_t first, std::uint32_t count) {
  const std::uint16_t end = FatEndMark(fat_bits);
  // Nothing is checked here: `first + count` must not pass the end of `entries`. FormatVolume
  // compares needed clusters with the room first.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t cluster = first + i;
    fat.entries[cluster] = i + 1 < count ? static_cast<std::uint16_t>(cluster + 1) : end;
  }
}

std::uint32_t ChainNext(Fat& fat, int fat_bits, std::uint32_t& next, std::uint32_t count) {
  if (count == 0) return 0;
  const std::uint32_t first = next;
  Chain(fat, fat_bits, first, count);
  next += count;
  return first;
}

std::vector<std::uint8_t> FatBytes(const VolumeShape& shape, const Fat& fat) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(shape.fat_sectors) * kSectorBytes, 0);
  // Free clusters are zero entries: packing stops behind the last one in use.
  std::size_t used = fat.entries.size();
  while (used > 2 && fat.entries[used - 1] == 0) --used;
  PackFat(fat.entries, used, shape.fat_bits, bytes);
  return bytes;
}

}  // namespace quarnel
