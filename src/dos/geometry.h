// The geometry a drive was laid out for, read back from its first sector's partition table
// and its first volume's boot sector, and the geometry an import chooses from what it is told.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "dos/partition.h"
#include "image/vhd.h"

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

/// The sector just past the farthest end of a primary entry of the first sector's partition
/// table (an extended one included), 0 when it holds no table: what the drive must hold.
std::uint64_t TableEnd(const std::uint8_t first[512]);

/// The geometry `first` (the drive's first sector) and `boot` (the sector at
/// FirstVolumeStart, the same sector when that is 0) were laid out for. Each CHS field of the
/// table must address the sector its entry's start or end names.
GeometryGuess GuessGeometry(const std::uint8_t first[512], const std::uint8_t boot[512]);

/// Whether `boot` is a FAT boot sector: a jump, 512-byte sectors, the closing 55AA.
bool FatBootSector(const std::uint8_t boot[512]);

/// Refuses the drive `name` where its sectors say more than one thing: "its partition table is
/// laid out for H heads and S sectors per track, its first volume for ...", or "its partition
/// table's CHS fields fit no one geometry; give -chs C,H,S".
Error LayoutProblem(const std::string& name, const GeometryGuess& guess);

/// What an import's geometry is chosen from: the first of -chs, a VHD footer's geometry
/// (unless it says "go by the size") and the geometry the drive's own sectors were laid out for.
struct GeometryClues {
  bool has_chs = false;
  Geometry chs;      // as given, not yet checked
  bool vhd = false;  // whether `footer` is a VHD's
  VhdFooter footer;
  GeometryGuess guess;       // what the drive's sectors say
  std::int64_t sectors = 0;  // the drive's length
};

/// The geometry the clues give, within what a bridgeboard addresses and agreeing with how the
/// drive's sectors are laid out, and `from`, where it came from ("-chs", "the VHD's footer",
/// "the partition table", "the first volume's boot sector"). The errors name `name`.
Error ChooseGeometry(const std::string& name, const GeometryClues& clues, Geometry& g,
                     std::string& from);

}  // namespace quarnel
