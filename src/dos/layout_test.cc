// The shape DOS's FORMAT gives a volume of each size.
#include "dos/layout.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

struct ShapeCase {
  std::uint32_t sectors;
  int fat_bits;
  std::uint32_t cluster_sectors, fat_sectors, clusters;
};

// Overhead = 1 boot sector + 2 FATs + 32 root sectors. The FAT is the smallest that holds an
// entry for each cluster it leaves, plus the two reserved ones.
constexpr ShapeCase kShapes[] = {
    {64, 12, 8, 1, 3},              // (64-35)/8 = 3
    {32679, 12, 8, 12, 4077},       // last FAT12: (32679-57)/8 = 4077; 4079 x 1.5 B = 12 sectors
    {32680, 16, 4, 32, 8145},       // first FAT16: (32680-97)/4 = 8145; 8147 x 2 B = 32 sectors
    {262143, 16, 4, 256, 65399},    // just below 128 MiB
    {262144, 16, 8, 128, 32731},    // 128 MiB: clusters of 8
    {524287, 16, 8, 256, 65467},    // just below 256 MiB
    {524288, 16, 16, 128, 32749},   // 256 MiB: clusters of 16
    {1032129, 16, 16, 252, 64474},  // the largest partition: 1024,16,63 less a track
};

TEST(ShapeVolume, ClusterAndFatSizesAtEachStep) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.sectors);
    const VolumeShape s = ShapeVolume(c.sectors);
    EXPECT_EQ(s.fat_bits, c.fat_bits);
    EXPECT_EQ(s.cluster_sectors, c.cluster_sectors);
    EXPECT_EQ(s.fat_sectors, c.fat_sectors);
    EXPECT_EQ(s.clusters, c.clusters);
  }
}

// Other systems tell FAT12 from FAT16 by the count of clusters alone (FAT12 below 4085): every
// size must give a count on the side of its FAT type, within the volume, with a minimal FAT.
TEST(ShapeVolume, EverySizeIsReadAsItsOwnFatType) {
  for (std::uint32_t sectors = 64; sectors <= 1032129; sectors += sectors < 70000 ? 1 : 97) {
    const VolumeShape s = ShapeVolume(sectors);
    ASSERT_EQ(s.fat_bits == 12, s.clusters < 4085) << sectors;
    ASSERT_LT(s.clusters, 65525u) << sectors;
    ASSERT_LE(s.Data() + s.clusters * s.cluster_sectors, sectors) << sectors;
    const auto bits = static_cast<std::uint32_t>(s.fat_bits);
    ASSERT_GE(s.fat_sectors * 512, ((s.clusters + 2) * bits + 7) / 8) << sectors;
    // A FAT one sector shorter would leave more clusters than it could hold.
    const std::uint32_t more = (sectors - 33 - 2 * (s.fat_sectors - 1)) / s.cluster_sectors;
    if (s.fat_sectors > 1) {
      ASSERT_GT(((more + 2) * bits + 7) / 8, (s.fat_sectors - 1) * 512) << sectors;
    }
  }
}

}  // namespace
}  // namespace quarnel
