// The partition tables of a DOS drive: where each volume lies and the sectors that say so,
// read from any drive (the entries and the chain of logical drives) and written by the planner.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/store.h"

namespace quarnel {

/// A drive's geometry in the BIOS's terms; sectors are counted from 0 across the whole drive.
struct Geometry {
  std::uint32_t cylinders = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectors = 0;  // per track

  constexpr std::uint32_t Track() const { return sectors; }
  constexpr std::uint32_t Cylinder() const { return heads * sectors; }
  constexpr std::uint32_t Total() const { return cylinders * heads * sectors; }
};

/// "C,H,S", as the programs write a geometry.
std::string ChsText(const Geometry& g);

/// Partition types as DOS reads them.
inline constexpr std::uint8_t kTypeFat12 = 0x01;
inline constexpr std::uint8_t kTypeFat16Small = 0x04;  // FAT16 of fewer than 65536 sectors
inline constexpr std::uint8_t kTypeExtended = 0x05;
inline constexpr std::uint8_t kTypeFat16 = 0x06;  // FAT16 of 65536 sectors or more

/// The smallest volume that a file system is made on.
inline constexpr std::uint32_t kSmallestVolume = 64;
/// The most sectors DOS 3.3 reads in one volume (32 MiB less a sector).
inline constexpr std::uint32_t kDos3Largest = 65535;

/// The type DOS gives a FAT partition of `count` sectors.
std::uint8_t PartitionType(std::uint32_t count);

/// One entry of a partition table. `start` counts from `base`, as the table that holds the
/// entry counts; the CHS fields are made from the absolute sectors `base + start` onwards.
struct PartitionEntry {
  bool active = false;
  std::uint8_t type = 0;
  std::uint32_t base = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

/// A sector holding a partition table: the drive's first, or the table in front of a
/// logical drive. Up to four entries; the drive's first sector also carries the boot code.
struct TableSector {
  std::uint32_t sector = 0;
  std::vector<PartitionEntry> entries;
};

/// A volume: the sectors of one FAT file system.
struct VolumeSpot {
  char letter = 'C';
  std::uint32_t start = 0;   // its first sector on the drive
  std::uint32_t count = 0;   // its sectors
  std::uint8_t type = 0;     // the partition type of its entry
  std::uint32_t hidden = 0;  // sectors in front of it, as its BPB counts them
  bool logical = false;      // in the extended partition
};

/// Everything the tables of a drive say.
struct DriveLayout {
  std::vector<TableSector> tables;   // the drive's first sector first
  std::vector<VolumeSpot> volumes;   // C: first
  std::uint32_t extended_start = 0;  // the extended partition, when there is one
  std::uint32_t extended_count = 0;
};

/// One active primary partition from the second track to the drive's end. Refused (false)
/// when that leaves fewer than kSmallestVolume sectors.
bool PlanWholeDrive(const Geometry& geometry, DriveLayout& layout);

/// The layout DOS 3.3 can use whole: a primary partition of at most kDos3Largest sectors in
/// whole cylinders, and behind it an extended partition of logical drives of at most that
/// size each. A drive that fits in one such partition gets the whole-drive layout.
bool PlanDos3(const Geometry& geometry, DriveLayout& layout);

/// The CHS address of `sector` as a partition entry packs it: head, then sector (bits 0-5)
/// with the cylinder's bits 8-9 (bits 6-7), then the cylinder's low byte.
void PackChs(const Geometry& geometry, std::uint32_t sector, std::uint8_t out[3]);

/// The 512 bytes of a table sector: `code` (446 bytes, or none) in front, the entries, 55AA.
void TableBytes(const Geometry& geometry, const TableSector& table, const std::uint8_t* code,
                std::uint8_t out[512]);

/// One partition entry as a table holds it, with where that table is.
struct TableEntry {
  std::uint32_t table = 0;  // the sector holding the table
  int slot = 0;             // 0 to 3
  bool active = false;
  std::uint8_t type = 0;
  std::uint32_t start = 0;  // absolute, on the drive
  std::uint32_t count = 0;
  std::array<std::uint8_t, 3> first_chs{};
  std::array<std::uint8_t, 3> last_chs{};
};

/// The 16 bytes of a partition entry at `e`, whose start counts from `base`; where the entry
/// stands (`table`, `slot`) is the caller's to set.
TableEntry ReadPartitionEntry(const std::uint8_t* e, std::uint32_t base);

/// Everything the drive's tables say, and each volume that could be read.
struct Drive {
  Geometry geometry;
  std::vector<TableEntry> entries;  // every entry of every table, the drive's first first
  std::vector<std::string> table_problems;
  std::vector<VolumeSpot> spots;  // each FAT partition, in DOS's letter order
  bool first_zero = false;        // the drive's first sector is all zero: never prepared
  bool first_code = false;        // the drive's first sector holds boot code
};

/// Whether the drive boots from the volume at `spot`: an active primary partition.
bool BootsFrom(const Drive& drive, const VolumeSpot& spot);

/// Reads the partition tables of the drive area: primary partitions of types 01h, 04h, 06h and
/// 0Eh, and the logical drives in an extended one (05h, 0Fh), lettered as DOS letters them (the
/// first primary C:, the logical drives next, the other primaries last). Fails, as damage to
/// the image, when the tables cannot be read at all.
Error ReadDrive(const Store& store, const Geometry& geometry, Drive& drive);

}  // namespace quarnel
