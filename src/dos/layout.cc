// The shape quarnel-format gives a FAT volume: cluster size by the volume's size, FATs just
// large enough for the clusters they leave.
#include "dos/layout.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kMib = 1024 * 1024 / kSectorBytes;  // sectors in a MiB

// Sectors per cluster by the size of a FAT16 volume, as DOS's FORMAT picks them.
struct ClusterStep {
  std::uint32_t below;  // volumes of fewer sectors than this
  std::uint32_t cluster_sectors;
};
constexpr ClusterStep kFat16Steps[] = {{128 * kMib, 4}, {256 * kMib, 8}, {512 * kMib, 16}};
constexpr std::uint32_t kFat12Cluster = 8;
constexpr std::uint32_t kFat12Below = 32680;  // sectors; from here on a volume is FAT16

// The sectors one FAT needs to hold an entry for each of `clusters` and the two reserved.
std::uint32_t FatSectorsFor(int fat_bits, std::uint32_t clusters) {
  const std::uint32_t bytes = ((clusters + 2) * static_cast<std::uint32_t>(fat_bits) + 7) / 8;
  return (bytes + kSectorBytes - 1) / kSectorBytes;
}

}  // namespace

VolumeShape ShapeVolume(std::uint32_t sectors) {
  VolumeShape shape;
  shape.sectors = sectors;
  shape.fat_bits = sectors < kFat12Below ? 12 : 16;
  shape.cluster_sectors = kFat12Cluster;
  if (shape.fat_bits == 16) {
    shape.cluster_sectors = kFat16Steps[2].cluster_sectors;
    for (const ClusterStep& step : kFat16Steps) {
      if (sectors < step.below) {
        shape.cluster_sectors = step.cluster_sectors;
        break;
      }
    }
  }
  // Each sector more of FAT leaves fewer clusters; the first size that covers its own
  // clusters is the smallest that does.
  for (std::uint32_t fat = 1;; ++fat) {
    const std::uint32_t overhead = 1 + 2 * fat + kRootSectors;
    const std::uint32_t clusters =
        sectors > overhead ? (sectors - overhead) / shape.cluster_sectors : 0;
    if (FatSectorsFor(shape.fat_bits, clusters) <= fat) {
      shape.fat_sectors = fat;
      shape.clusters = clusters;
      return shape;
    }
  }
}

}  // namespace quarnel
