// The shape quarnel-format gives a FAT volume on a hard disk, as DOS's FORMAT lays one out:
// the boot sector, two FATs, a root folder of 512 entries, the data clusters.
#pragma once

#include <cstdint>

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

}  // namespace quarnel
