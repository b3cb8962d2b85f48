// A FAT volume's boot sector: the BPB read from any volume, and the sector quarnel-format
// writes, side by side with every field at its offset.
#pragma once

#include <array>
#include <cstdint>

#include "dos/layout.h"
#include "dos/partition.h"

namespace quarnel {

/// A FAT volume's boot sector, as read.
struct Bpb {
  std::uint16_t sector_bytes = 0;
  std::uint8_t cluster_sectors = 0;
  std::uint16_t reserved = 0;
  std::uint8_t fats = 0;
  std::uint16_t root_entries = 0;
  std::uint32_t sectors = 0;  // the 16-bit count, or the 32-bit one where that is 0
  std::uint8_t media = 0;
  std::uint16_t fat_sectors = 0;
  std::uint16_t track_sectors = 0;
  std::uint16_t heads = 0;
  std::uint32_t hidden = 0;
  bool extended = false;  // the serial, label and type fields are there
  std::uint32_t serial = 0;
  std::array<char, 11> label{};
  std::array<char, 8> fs_type{};
};

/// The BPB of the 512 bytes of a boot sector, as they stand: judging them is the caller's.
Bpb ReadBpb(const std::uint8_t* sector);

/// What the boot sector says beyond the shape.
struct BootFields {
  std::uint16_t heads = 0;
  std::uint16_t track_sectors = 0;
  std::uint32_t hidden = 0;
  std::uint32_t serial = 0;
  std::array<char, 11> label{};  // blank-padded
};

/// The fields of a new volume at `spot` of a drive of geometry `g`: its heads and sectors a
/// track, the sectors hidden in front of it, `serial`, and the label "NO NAME".
BootFields NewBootFields(const Geometry& g, const VolumeSpot& spot, std::uint32_t serial);

/// The volume's boot sector: a jump, the OEM name, the BPB and the code of `code` (the
/// assembled 512 bytes), with 55AA.
void BootSectorBytes(const VolumeShape& shape, const BootFields& fields, const std::uint8_t* code,
                     std::uint8_t out[512]);

/// A volume serial made from a moment, as DOS's FORMAT makes one from its clock.
std::uint32_t VolumeSerial(std::int64_t seconds, bool utc);

}  // namespace quarnel
