// A FAT volume as DOS's FORMAT lays it out on a hard disk: its BPB, FATs and folders.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel {

inline constexpr std::uint32_t SECTORBYTES = 512;
inline constexpr std::uint32_t ROOTENTRIES = 512;
inline constexpr std::uint32_t ENTRYBYTES = 32;
inline constexpr std::uint32_t ROOTSECTORS = ROOTENTRIES * ENTRYBYTES / SECTORBYTES;
/// The start of the data area kept free for a system's files, which SYS wants in one piece
/// at the very start.
inline constexpr std::uint32_t SYSTEMROOM = 256 * 1024;
/// Root entries kept free for the two system files.
inline constexpr std::uint32_t SYSTEMENTRIES = 2;

/// The shape of one volume.
struct VolumeShape {
  std::uint32_t sectors = 0;         // in the volume
  int fatbits = 12;                  // 12 or 16
  std::uint32_t clustersectors = 0;  // sectors per cluster
  std::uint32_t fatsectors = 0;      // sectors of one FAT
  std::uint32_t clusters = 0;        // data clusters, numbered from 2

  std::uint32_t firstfat() const { return 1; }  // behind the boot sector
  std::uint32_t root() const { return 1 + 2 * fatsectors; }
  std::uint32_t data() const { return root() + ROOTSECTORS; }
  std::uint32_t clusterbytes() const { return clustersectors * SECTORBYTES; }
  /// The first sector of `cluster`, counted from the volume's start.
  std::uint32_t clustersector(std::uint32_t cluster) const {
    return data() + (cluster - 2) * clustersectors;
  }
  /// The first cluster that copied files may take: behind the room kept for the system.
  std::uint32_t firstfree() const { return 2 + SYSTEMROOM / clusterbytes(); }
};

/// What DOS's FORMAT makes of a partition of `sectors` sectors (at least SMALLESTVOLUME):
/// FAT12 below 32680 sectors with clusters of 8 sectors, FAT16 above with clusters of 4
/// sectors below 128 MiB, 8 below 256 MiB and 16 below 512 MiB; FATs just large enough.
VolumeShape SHAPEVOLUME(std::uint32_t sectors);

/// What the boot sector says beyond the shape.
struct BootFields {
  std::uint16_t heads = 0;
  std::uint16_t tracksectors = 0;
  std::uint32_t hidden = 0;
  std::uint32_t serial = 0;
  std::array<char, 11> label{};  // blank-padded
};

/// The volume's boot sector: a jump, the OEM name, the BPB and the code of `code` (the
/// assembled 512 bytes), with 55AA.
void BOOTSECTORBYTES(const VolumeShape& shape, const BootFields& fields, const std::uint8_t* code,
                     std::uint8_t out[512]);

/// A FAT in memory, one entry per cluster (the two reserved entries included).
struct Fat {
  std::vector<std::uint16_t> entries;
};

/// A FAT with the media entries set and every cluster free.
Fat NEWFAT(const VolumeShape& shape);

/// Chains `count` clusters from `first` on, one after the other, the last one ending it.
void CHAIN(Fat& fat, int fatbits, std::uint32_t first, std::uint32_t count);

/// One FAT's bytes, fatsectors long, 12-bit entries packed two in three bytes.
std::vector<std::uint8_t> FATBYTES(const VolumeShape& shape, const Fat& fat);

/// A DOS date and time, as a folder entry holds them.
struct DosTime {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};

/// Attributes of a folder entry.
inline constexpr std::uint8_t ATTRREADONLY = 0x01;
inline constexpr std::uint8_t ATTRLABEL = 0x08;
inline constexpr std::uint8_t ATTRFOLDER = 0x10;
inline constexpr std::uint8_t ATTRARCHIVE = 0x20;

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
void PUTENTRY(const FolderEntry& entry, std::uint8_t out[32]);

/// An entry that DOS reads as free but not as the end of the folder.
void FREEENTRYBYTES(std::uint8_t out[32]);

}  // namespace quarnel

namespace quarnel {

/// A moment as DOS keeps it: `seconds` since 1970 in local time (or UTC with `utc`), clamped
/// to the years DOS can hold, 1980 to 2107, and to even seconds.
DosTime DOSTIME(std::int64_t seconds, bool utc);

/// A volume serial made from a moment, as DOS's FORMAT makes one from its clock.
std::uint32_t VOLUMESERIAL(std::int64_t seconds, bool utc);

}  // namespace quarnel
