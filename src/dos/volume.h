// A FAT volume as DOS's FORMAT lays it out on a hard disk: its BPB, FATs and folders.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kRootEntries = 512;
inline constexpr std::uint32_t kEntryBytes = 32;
inline constexpr std::uint32_t kRootSectors = kRootEntries * kEntryBytes / kSectorBytes;
/// The start of the data area kept free for a system's files, which SYS wants in one piece
/// at the very start.
inline constexpr std::uint32_t kSystemRoom = 256 * 1024;
/// Root entries kept free for the two system files.
inline constexpr std::uint32_t kSystemEntries = 2;

/// The shape of one volume.
struct VolumeShape {
  std::uint32_t sectors = 0;          // in the volume
  int fat_bits = 12;                  // 12 or 16
  std::uint32_t cluster_sectors = 0;  // sectors per cluster
  std::uint32_t fat_sectors = 0;      // sectors of one FAT
  std::uint32_t clusters = 0;         // data clusters, numbered from 2

  std::uint32_t FirstFat() const { return 1; }  // behind the boot sector
  std::uint32_t Root() const { return 1 + 2 * fat_sectors; }
  std::uint32_t Data() const { return Root() + kRootSectors; }
  std::uint32_t ClusterBytes() const { return cluster_sectors * kSectorBytes; }
  /// The first sector of `cluster`, counted from the volume's start.
  std::uint32_t ClusterSector(std::uint32_t cluster) const {
    return Data() + (cluster - 2) * cluster_sectors;
  }
  /// The first cluster that copied files may take: behind the room kept for the system.
  std::uint32_t FirstFree() const { return 2 + kSystemRoom / ClusterBytes(); }
};

/// What DOS's FORMAT makes of a partition of `sectors` sectors (at least kSmallestVolume):
/// FAT12 below 32680 sectors with clusters of 8 sectors, FAT16 above with clusters of 4
/// sectors below 128 MiB, 8 below 256 MiB and 16 below 512 MiB; FATs just large enough.
VolumeShape ShapeVolume(std::uint32_t sectors);

/// What the boot sector says beyond the shape.
struct BootFields {
  std::uint16_t heads = 0;
  std::uint16_t track_sectors = 0;
  std::uint32_t hidden = 0;
  std::uint32_t serial = 0;
  std::array<char, 11> label{};  // blank-padded
};

/// The volume's boot sector: a jump, the OEM name, the BPB and the code of `code` (the
/// assembled 512 bytes), with 55AA.
void BootSectorBytes(const VolumeShape& shape, const BootFields& fields, const std::uint8_t* code,
                     std::uint8_t out[512]);

/// A FAT in memory, one entry per cluster (the two reserved entries included).
struct Fat {
  std::vector<std::uint16_t> entries;
};

/// A FAT with the media entries set and every cluster free.
Fat NewFat(const VolumeShape& shape);

/// Chains `count` clusters from `first` on, one after the other, the last one ending it.
void Chain(Fat& fat, int fat_bits, std::uint32_t first, std::uint32_t count);

/// One FAT's bytes, fat_sectors long, 12-bit entries packed two in three bytes.
std::vector<std::uint8_t> FatBytes(const VolumeShape& shape, const Fat& fat);

/// A DOS date and time, as a folder entry holds them.
struct DosTime {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};

/// Attributes of a folder entry.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrLabel = 0x08;
inline constexpr std::uint8_t kAttrFolder = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

/// A folder entry: an 8.3 name as eleven blank-padded bytes, its attributes, time, first
/// cluster and size.
struct FolderEntry {
  std::array<char, 11> name{};
  std::uint8_t attributes = 0;
  DosTime written;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
};

/// The 32 bytes of `entry` at `out`.
void PutEntry(const FolderEntry& entry, std::uint8_t out[32]);

/// An entry that DOS reads as free but not as the end of the folder.
void FreeEntryBytes(std::uint8_t out[32]);

}  // namespace quarnel

namespace quarnel {

/// A moment as DOS keeps it: `seconds` since 1970 in local time (or UTC with `utc`), clamped
/// to the years DOS can hold, 1980 to 2107, and to even seconds.
DosTime ToDosTime(std::int64_t seconds, bool utc);

/// A volume serial made from a moment, as DOS's FORMAT makes one from its clock.
std::uint32_t VolumeSerial(std::int64_t seconds, bool utc);

}  // namespace quarnel
