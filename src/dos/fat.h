// Reading a DOS drive that anyone made: its partition tables, each FAT volume's boot sector and
// FAT, and its folders, from the drive area of an image. Nothing here trusts what it reads:
// every number is checked before it is used, so that no input reads outside the image or loops.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/partition.h"
#include "dos/store.h"

namespace quarnel {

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

/// A mounted FAT volume: where it lies, its BPB and the sectors that follow from it, and its
/// FAT in memory (at most 65525 entries, whatever the drive's size).
struct Volume {
  VolumeSpot spot;
  Bpb bpb;
  int fat_bits = 12;
  std::uint32_t clusters = 0;   // data clusters, numbered from 2
  std::uint32_t fat_start = 0;  // sectors from the volume's start
  std::uint32_t root_start = 0;
  std::uint32_t root_sectors = 0;
  std::uint32_t data_start = 0;
  std::vector<std::uint16_t> fat;           // clusters + 2 entries, as the first FAT has them
  std::vector<std::uint8_t> fat_bytes;      // the first FAT's bytes as on the disk
  std::vector<std::uint8_t> others_differ;  // per further FAT: whether its bytes differ

  std::uint32_t ClusterBytes() const { return std::uint32_t{bpb.cluster_sectors} * 512; }
  std::uint64_t Offset() const { return std::uint64_t{spot.start} * 512; }
  /// Bytes from the drive area's start to the first byte of `cluster`.
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return Offset() +
           (std::uint64_t{data_start} + std::uint64_t{cluster - 2} * bpb.cluster_sectors) * 512;
  }
  /// The FAT entry that ends a chain, and the one that marks a bad cluster.
  std::uint16_t EndMark() const { return fat_bits == 12 ? 0xFFF : 0xFFFF; }
  std::uint16_t BadMark() const { return fat_bits == 12 ? 0xFF7 : 0xFFF7; }
  bool Ends(std::uint16_t entry) const { return entry >= (fat_bits == 12 ? 0xFF8 : 0xFFF8); }
  bool Valid(std::uint32_t cluster) const { return cluster >= 2 && cluster < clusters + 2; }
};

/// Everything the drive's tables say, and each volume that could be read.
struct Drive {
  Geometry geometry;
  std::vector<TableEntry> entries;  // every entry of every table, the drive's first first
  std::vector<std::string> table_problems;
  std::vector<VolumeSpot> spots;  // each FAT partition, in DOS's letter order
  bool first_zero = false;        // the drive's first sector is all zero: never prepared
  bool first_code = false;        // the drive's first sector holds boot code
};

/// Reads the partition tables of the drive area: primary partitions of types 01h, 04h, 06h and
/// 0Eh, and the logical drives in an extended one (05h, 0Fh), lettered as DOS letters them (the
/// first primary C:, the logical drives next, the other primaries last). False, with why, when
/// the tables cannot be read at all.
bool ReadDrive(const Store& store, const Geometry& geometry, Drive& drive, std::string& problem);

/// Mounts the volume at `spot`: reads its boot sector and FAT. False, with what the volume is
/// instead, for anything but a FAT12 or FAT16 volume that fits its partition.
bool Mount(const Store& store, const VolumeSpot& spot, Volume& volume, std::string& problem);

/// The clusters its FAT marks free.
std::uint32_t FreeCount(const Volume& volume);

/// One folder entry as read, with where its 32 bytes are.
struct Entry {
  std::array<char, 11> name{};  // as stored, a leading 05h turned back into E5h
  std::string long_name;        // UTF-8, where long-name entries stand before it
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
  std::size_t first = 0;  // its first slot: the long-name entries', or its own
  std::size_t slot = 0;   // its own slot
  bool IsFolder() const { return (attributes & 0x10) != 0; }
  bool IsLabel() const { return (attributes & 0x18) == 0x08; }
  bool IsDot() const { return name[0] == '.'; }
};

/// A folder's slots: 32 bytes each, with the offset of each on the drive.
struct Folder {
  std::uint16_t cluster = 0;         // 0 for the root
  std::vector<std::uint16_t> chain;  // its clusters, for a folder other than the root
  std::vector<std::uint8_t> bytes;   // every slot
  std::uint32_t slots_per = 0;       // slots in a cluster (or in the whole root)
  bool broken_chain = false;         // the chain left the volume, looped or met a free cluster
  std::size_t Slots() const { return bytes.size() / 32; }
  const std::uint8_t* SlotBytes(std::size_t i) const { return bytes.data() + i * 32; }
};

/// Bytes from the drive area's start to slot `i` of `folder`.
std::uint64_t SlotOffset(const Volume& volume, const Folder& folder, std::size_t i);

/// Follows the chain from `first`: its clusters in order. Stops at the end mark, at an entry
/// that leaves the volume, at a free or bad cluster, and after `most` clusters; `whole` says
/// whether it ended at an end mark.
std::vector<std::uint16_t> ChainOf(const Volume& volume, std::uint32_t first, std::size_t most,
                                   bool& whole);

/// Reads the folder starting at `cluster` (0: the root); the error of a failed read, or 0.
int ReadFolder(const Store& store, const Volume& volume, std::uint16_t cluster, Folder& folder);

/// The entries of `folder` in order, up to its end: no free slots, no long-name slots (their
/// name goes to the entry they stand before), the label among them.
std::vector<Entry> Entries(const Folder& folder);

/// The name as DOS shows it, "NAME.EXT".
std::string ShortName(const std::array<char, 11>& name);

/// A DOS path, read: the drive letter (0 where none is given) and its parts.
struct DosPath {
  char letter = 0;
  std::vector<std::string> parts;
};

/// Splits `text` at \ and /; a leading "X:" is the letter. Empty parts go.
DosPath SplitPath(std::string_view text);

/// Whether `entry` is what `part` names: its short name or its long name, in any case.
bool Named(const Entry& entry, std::string_view part);

/// Whether `part` holds * or ?.
bool Wild(std::string_view part);

/// Whether the short name matches the pattern as DOS matches one: * fills the rest of the
/// name or the extension with ?, ? matches any character or none at the end; "*" and "*.*"
/// match every name.
bool Matches(const std::array<char, 11>& name, std::string_view pattern);

/// The moment a DOS date and time stand for, as seconds since 1970 in local time (or UTC with
/// `utc`).
std::int64_t UnixTime(std::uint16_t date, std::uint16_t time, bool utc);

}  // namespace quarnel
