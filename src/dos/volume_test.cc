// FAT volumes: the shape DOS's FORMAT gives each size, and the bytes of FATs, entries and BPB.
#include "dos/volume.h"

#include <gtest/gtest.h>

#include "dos/boot/bootcode.h"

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

TEST(FatBytes, PacksTwelveBitEntriesInThreeBytesAndSixteenInTwo) {
  for (std::uint32_t sectors : {1343u, 40000u}) {
    const VolumeShape shape = ShapeVolume(sectors);
    Fat fat = NewFat(shape);
    Chain(fat, shape.fat_bits, 2, 2);  // clusters 2 -> 3 -> end
    Chain(fat, shape.fat_bits, 5, 1);  // cluster 5 alone
    const std::vector<std::uint8_t> b = FatBytes(shape, fat);
    ASSERT_EQ(b.size(), shape.fat_sectors * 512u);
    const std::vector<std::uint8_t> expected =
        shape.fat_bits == 12
            // F8F FFF | 003 FFF | 000 FFF: low byte first, nibbles shared in the middle byte
            ? std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0x00, 0xF0, 0xFF}
            : std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00,
                                        0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + expected.size()), expected);
    for (std::size_t i = expected.size(); i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
  }
}

std::uint32_t Le(const std::uint8_t* at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

TEST(BootSector, CarriesTheBpbOfADosHardDisk) {
  BootFields fields;
  fields.heads = 16;
  fields.track_sectors = 63;
  fields.hidden = 63;
  fields.serial = 0x12345678;
  fields.label = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (std::uint32_t sectors : {65535u, 65536u}) {
    SCOPED_TRACE(sectors);
    const VolumeShape shape = ShapeVolume(sectors);
    std::uint8_t b[512];
    BootSectorBytes(shape, fields, kVolumeCode, b);
    EXPECT_EQ(b[0], 0xEB);  // a short jump over the BPB to the code at 62
    EXPECT_EQ(b[1], 62 - 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 3), 8), "QUARNEL ");
    struct Field {
      int offset, bytes;
      std::uint32_t value;
    };
    const Field want[] = {
        {11, 2, 512},
        {13, 1, shape.cluster_sectors},
        {14, 2, 1},
        {16, 1, 2},
        {17, 2, 512},
        {19, 2, sectors < 65536 ? sectors : 0},  // the 16-bit total, while it fits
        {21, 1, 0xF8},
        {22, 2, shape.fat_sectors},
        {24, 2, 63},
        {26, 2, 16},
        {28, 4, 63},
        {32, 4, sectors < 65536 ? 0 : sectors},  // otherwise the 32-bit one
        {36, 1, 0x80},
        {38, 1, 0x29},
        {39, 4, 0x12345678},
    };
    for (const Field& f : want) EXPECT_EQ(Le(b + f.offset, f.bytes), f.value) << f.offset;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 43), 11), "WORK       ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 54), 8), "FAT16   ");
    EXPECT_EQ(std::vector<std::uint8_t>(b + 62, b + 510),
              std::vector<std::uint8_t>(kVolumeCode + 62, kVolumeCode + 510));
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
  }
}

TEST(DosTime, ClampsToTheYearsDosHoldsAndHalvesTheSeconds) {
  struct Case {
    std::int64_t seconds;
    std::uint16_t date, time;
  };
  const Case cases[] = {
      {0, 0x0021, 0x0000},           // 1970: before DOS's first day, 1980-01-01
      {315532800, 0x0021, 0x0000},   // 1980-01-01 00:00:00
      {951831931, 0x285D, 0x6DAF},   // 2000-02-29 13:45:31: 2-second steps, 31 -> 30
      {4354819199, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:59, the last DOS day
      {4354819200, 0xFF9F, 0xBF7D},  // 2108-01-01: after it, the last moment DOS holds
      {-86400, 0x0021, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const DosTime t = ToDosTime(c.seconds, true);
    EXPECT_EQ(t.date, c.date);
    EXPECT_EQ(t.time, c.time);
  }
}

TEST(FolderEntry, SpellsEveryFieldAtItsOffset) {
  FolderEntry e;
  e.name = {'K', 'E', 'E', 'N', ' ', ' ', ' ', ' ', 'E', 'X', 'E'};
  e.attributes = kAttrArchive;
  e.written = {0x285D, 0x6DAF};
  e.cluster = 0x1234;
  e.size = 0x00ABCDEF;
  std::uint8_t b[32];
  PutEntry(e, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 11), "KEEN    EXE");
  EXPECT_EQ(b[11], 0x20);
  EXPECT_EQ(Le(b + 22, 2), 0x6DAFu);
  EXPECT_EQ(Le(b + 24, 2), 0x285Du);
  EXPECT_EQ(Le(b + 26, 2), 0x1234u);
  EXPECT_EQ(Le(b + 28, 4), 0x00ABCDEFu);
  FreeEntryBytes(b);
  EXPECT_EQ(b[0], 0xE5);  // free, and not the end of the folder (0x00)
}

}  // namespace
}  // namespace quarnel
