// The FAT as its bytes hold it: FAT16 entries in two bytes, FAT12 entries packed two in three
// bytes, little-endian. One packing for the formatter, the reader, the check and the changes,
// and the few operations on chains they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"
#include "dos/layout.h"

namespace quarnel {

/// The entry that ends a chain.
constexpr std::uint16_t FatEndMark(int fat_bits) { return fat_bits == 12 ? 0x0FFF : 0xFFFF; }
/// The entry that marks a bad cluster.
constexpr std::uint16_t FatBadMark(int fat_bits) { return fat_bits == 12 ? 0x0FF7 : 0xFFF7; }
/// Whether `entry` ends a chain: any of the eight highest values does.
constexpr bool FatEnds(int fat_bits, std::uint16_t entry) {
  return entry >= (fat_bits == 12 ? 0x0FF8 : 0xFFF8);
}

/// Entry `n` of the FAT whose bytes start at `bytes`.
inline std::uint16_t GetFatEntry(const std::uint8_t* bytes, int fat_bits, std::size_t n) {
  if (fat_bits == 16) return LoadLe16(bytes + n * 2);
  // Entry n starts at byte n * 1.5: an even one takes the low twelve bits of the pair there,
  // an odd one the high twelve.
  const std::uint16_t pair = LoadLe16(bytes + n * 3 / 2);
  return static_cast<std::uint16_t>(n % 2 == 0 ? pair & 0x0FFF : pair >> 4);
}

/// Sets entry `n` of the FAT whose bytes start at `bytes`; a FAT12 entry keeps the half of
/// the byte it shares with its neighbour.
inline void PutFatEntry(std::uint8_t* bytes, int fat_bits, std::size_t n, std::uint16_t value) {
  if (fat_bits == 16) {
    StoreLe16(bytes + n * 2, value);
    return;
  }
  std::uint8_t* at = bytes + n * 3 / 2;
  if (n % 2 == 0) {  // the low byte, then the high nibble in the next byte's low half
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
  } else {  // the low nibble in this byte's high half, then the high byte
    at[0] = static_cast<std::uint8_t>((at[0] & 0x0F) | (value & 0x0F) << 4);
    at[1] = static_cast<std::uint8_t>(value >> 4);
  }
}

/// The first `count` entries of the FAT bytes `bytes` (which hold at least that many).
std::vector<std::uint16_t> UnpackFat(const std::vector<std::uint8_t>& bytes, int fat_bits,
                                     std::size_t count);

/// Puts the first `count` of `entries` into the FAT bytes `bytes`.
void PackFat(const std::vector<std::uint16_t>& entries, std::size_t count, int fat_bits,
             std::vector<std::uint8_t>& bytes);

/// Follows the chain from `first` through `entries`, where clusters 2 to entries.size() - 1
/// are the volume's: its clusters in order. Stops at the end mark, at an entry that leaves the
/// volume, at a free or bad cluster, and after `most` clusters; `whole` says whether it ended
/// at an end mark.
std::vector<std::uint16_t> FollowChain(const std::vector<std::uint16_t>& entries, int fat_bits,
                                       std::uint32_t first, std::size_t most, bool& whole);

/// Takes `count` free clusters, searching from `cursor` to the end and on from `low`, chained
/// in order with the last one ending the chain; `cursor` moves behind the last one looked at.
/// False, with `entries` as they were, when fewer are free.
bool AllocateChain(std::vector<std::uint16_t>& entries, int fat_bits, std::uint32_t low,
                   std::uint32_t& cursor, std::uint32_t count, std::vector<std::uint16_t>& chain);

/// Marks every cluster of `chain` free.
void FreeChain(std::vector<std::uint16_t>& entries, const std::vector<std::uint16_t>& chain);

/// A FAT being made in memory, one entry per cluster (the two reserved entries included).
struct Fat {
  std::vector<std::uint16_t> entries;
};

/// A FAT with the media entries set and every cluster free.
Fat NewFat(const VolumeShape& shape);

/// Chains `count` clusters from `first` on, one after the other, the last one ending it.
void Chain(Fat& fat, int fat_bits, std::uint32_t first, std::uint32_t count);

/// Chains the `count` clusters from `next` on (see Chain) and moves `next` past them: a volume
/// filled from one cluster to the next. The first of them, or 0 where `count` is 0.
std::uint32_t ChainNext(Fat& fat, int fat_bits, std::uint32_t& next, std::uint32_t count);

/// One FAT's bytes, fat_sectors long.
std::vector<std::uint8_t> FatBytes(const VolumeShape& shape, const Fat& fat);

}  // namespace quarnel
