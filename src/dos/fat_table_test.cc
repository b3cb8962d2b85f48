// The FAT's one packing: FAT12 and FAT16 entries to and from bytes, and the chains in them.
#include "dos/fat_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel {
namespace {

struct PackCase {
  int fat_bits;
  std::vector<std::uint16_t> entries;
  std::vector<std::uint8_t> bytes;
};

const PackCase kPackCases[] = {
    // FAT12, two entries in three bytes: the even one's low byte, then its high nibble under
    // the odd one's low nibble, then the odd one's high byte.
    {12,
     {0xFF8, 0xFFF, 0x003, 0x004, 0xFFF, 0x000, 0xFF7, 0xABC},
     {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00, 0xF7, 0xCF, 0xAB}},
    // FAT16, two bytes each, the low byte first.
    {16,
     {0xFFF8, 0xFFFF, 0x0003, 0x1234, 0xFFF7, 0x0000},
     {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x34, 0x12, 0xF7, 0xFF, 0x00, 0x00}},
};

TEST(FatTable, PacksAndUnpacksRealBytes) {
  for (const PackCase& c : kPackCases) {
    SCOPED_TRACE(c.fat_bits);
    std::vector<std::uint8_t> bytes(c.bytes.size() + 2, 0);
    PackFat(c.entries, c.entries.size(), c.fat_bits, bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.bytes.size()), c.bytes);
    EXPECT_EQ(bytes[c.bytes.size()], 0);  // nothing written behind the last entry
    EXPECT_EQ(UnpackFat(c.bytes, c.fat_bits, c.entries.size()), c.entries);
  }
}

TEST(FatTable, PuttingAnEntryKeepsItsNeighbours) {
  for (int fat_bits : {12, 16}) {
    for (std::size_t n = 0; n < 8; ++n) {
      SCOPED_TRACE(std::to_string(fat_bits) + " entry " + std::to_string(n));
      std::vector<std::uint8_t> bytes(16, 0xFF);  // every entry all ones
      PutFatEntry(bytes.data(), fat_bits, n, 0x0123);
      for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(GetFatEntry(bytes.data(), fat_bits, k), k == n ? 0x0123 : FatEndMark(fat_bits));
      }
    }
  }
}

TEST(FatTable, MarksAtTheirBoundaries) {
  EXPECT_FALSE(FatEnds(12, 0xFF7));  // bad, not an end
  EXPECT_TRUE(FatEnds(12, 0xFF8));
  EXPECT_FALSE(FatEnds(16, 0xFFF7));
  EXPECT_TRUE(FatEnds(16, 0xFFF8));
  EXPECT_FALSE(FatEnds(16, 0x0FFF));  // a FAT12 end is a cluster number in FAT16
  EXPECT_EQ(FatBadMark(12), 0xFF7);
  EXPECT_EQ(FatBadMark(16), 0xFFF7);
}

struct ChainCase {
  const char* what;
  std::uint32_t first;
  std::size_t most;
  std::vector<std::uint16_t> chain;
  bool whole;
};

TEST(FatTable, FollowsAChainToWhereItStops) {
  // Clusters 2..9: 2 -> 3 -> 4 -> end; 5 -> 6 -> free 7; 8 -> 9 -> 8 (a loop); entry 9 of a
  // FAT12 volume of 8 clusters.
  std::vector<std::uint16_t> fat = {0xFF8, 0xFFF, 3, 4, 0xFFF, 6, 7, 0, 9, 8};
  const ChainCase cases[] = {
      {"to its end", 2, 100, {2, 3, 4}, true},
      {"from its middle", 3, 100, {3, 4}, true},
      {"into a free cluster", 5, 100, {5, 6, 7}, false},
      {"round a loop, cut at most", 8, 5, {8, 9, 8, 9, 8}, false},
      {"from a reserved entry", 1, 100, {}, false},
      {"from past the volume", 10, 100, {}, false},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool whole = !c.whole;
    EXPECT_EQ(FollowChain(fat, 12, c.first, c.most, whole), c.chain);
    EXPECT_EQ(whole, c.whole);
  }
  fat[6] = FatBadMark(12);  // 5 -> 6 -> bad: the bad mark leaves the volume
  bool whole = true;
  EXPECT_EQ(FollowChain(fat, 12, 5, 100, whole), (std::vector<std::uint16_t>{5, 6}));
  EXPECT_FALSE(whole);
}

TEST(FatTable, AllocatesFromTheCursorRoundAndFreesAgain) {
  // Clusters 2..9 of a FAT16 volume; 3, 5 and 8 taken.
  std::vector<std::uint16_t> fat = {0xFFF8, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0, 0xFFFF, 0};
  const std::vector<std::uint16_t> before = fat;
  std::uint32_t cursor = 6;
  std::vector<std::uint16_t> chain;
  ASSERT_TRUE(AllocateChain(fat, 16, 2, cursor, 4, chain));
  EXPECT_EQ(chain, (std::vector<std::uint16_t>{6, 7, 9, 2}));  // on from 6, round to 2
  EXPECT_EQ(fat[6], 7);
  EXPECT_EQ(fat[7], 9);
  EXPECT_EQ(fat[9], 2);
  EXPECT_EQ(fat[2], 0xFFFF);
  EXPECT_EQ(cursor, 3u);  // behind the last one looked at

  std::vector<std::uint16_t> more;
  const std::vector<std::uint16_t> taken = fat;
  EXPECT_FALSE(AllocateChain(fat, 16, 2, cursor, 2, more));  // only 4 is left
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(fat, taken);

  FreeChain(fat, chain);
  EXPECT_EQ(fat, before);
  // The low limit keeps the clusters below it: 2 and 4 are not handed out.
  cursor = 0;
  ASSERT_TRUE(AllocateChain(fat, 16, 6, cursor, 3, chain));
  EXPECT_EQ(chain, (std::vector<std::uint16_t>{6, 7, 9}));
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

}  // namespace
}  // namespace quarnel
