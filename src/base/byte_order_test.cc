// Numbers in bytes, both orders, at the widths the formats use.
#include "base/byte_order.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(ByteOrder, StoresAndLoadsEachWidthInItsOrder) {
  std::uint8_t b[8] = {};
  StoreLe16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(LoadLe16(b), 0x1234);
  StoreLe32(b, 0x89ABCDEF);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[3], 0x89);
  EXPECT_EQ(LoadLe32(b), 0x89ABCDEFu);  // the top bit set: no sign from the shifts
  StoreBe16(b, 0x1234);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(LoadBe16(b), 0x1234);
  StoreBe32(b, 0x89ABCDEF);
  EXPECT_EQ(b[0], 0x89);
  EXPECT_EQ(b[3], 0xEF);
  EXPECT_EQ(LoadBe32(b), 0x89ABCDEFu);
  StoreBe64(b, 0xFEDCBA9876543210);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[7], 0x10);
  EXPECT_EQ(LoadBe64(b), 0xFEDCBA9876543210u);
}

}  // namespace
}  // namespace quarnel
