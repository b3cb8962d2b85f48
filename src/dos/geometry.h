// The geometry a drive was laid out for, read back from its first sector's partition table
// and its first volume's boot sector.
#pragma once

#include <cstdint>

namespace quarnel {

/// What the sectors say of the heads and sectors per track they were laid out for.
enum class GeometryFound {
  kTable,         // the table's CHS fields, and the boot sector agrees or says nothing
  kBootSector,    // no usable CHS fields in the table; the boot sector's own figures
  kNoTable,       // the first sector holds no partition table and is no boot sector
  kUnclear,       // the table's CHS fields fit no geometry, or more than one
  kContradicted,  // the boot sector names other heads or sectors per track than the table
};

struct GeometryGuess {
  GeometryFound found = GeometryFound::kNoTable;
  std::uint32_t heads = 0;       // with kTable and kBootSector (and the table's with kContradicted)
  std::uint32_t sectors = 0;     // per track
  std::uint32_t boot_heads = 0;  // the boot sector's figures, 0 where it has none
  std::uint32_t boot_sectors = 0;
};

/// Where the first volume starts (the lowest start of a primary entry), 0 when the first
/// sector holds no partition table, or no entry: its boot sector is then the first sector.
std::uint32_t FirstVolumeStart(const std::uint8_t first[512]);

/// The geometry `first` (the drive's first sector) and `boot` (the sector at
/// FirstVolumeStart, the same sector when that is 0) were laid out for. Each CHS field of the
/// table must address the sector its entry's start or end names.
GeometryGuess GuessGeometry(const std::uint8_t first[512], const std::uint8_t boot[512]);

/// Whether `boot` is a FAT boot sector: a jump, 512-byte sectors, the closing 55AA.
bool FatBootSector(const std::uint8_t boot[512]);

}  // namespace quarnel
