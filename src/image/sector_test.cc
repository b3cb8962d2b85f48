// The AutoBoot sector: signature and big-endian geometry at fixed offsets, zeros elsewhere.
#include "image/sector.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarnel {
namespace {

struct SectorCase {
  std::uint16_t cylinders, heads, sectors;
  std::uint8_t head16[16];
};

// Heads, then sectors per track, then cylinders, each high byte first.
constexpr SectorCase kCases[] = {
    {128,
     16,
     63,
     {0x41, 0x42, 0x4F, 0x4F, 0x54, 0, 0, 0, 0x00, 0x10, 0x00, 0x3F, 0x00, 0x80, 0, 0}},
    {1, 1, 1, {0x41, 0x42, 0x4F, 0x4F, 0x54, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0, 0}},
    {1024,
     16,
     63,
     {0x41, 0x42, 0x4F, 0x4F, 0x54, 0, 0, 0, 0x00, 0x10, 0x00, 0x3F, 0x04, 0x00, 0, 0}},
    // Values beyond the command line's limits still land high byte first.
    {0x1234,
     0xABCD,
     0x00FF,
     {0x41, 0x42, 0x4F, 0x4F, 0x54, 0, 0, 0, 0xAB, 0xCD, 0x00, 0xFF, 0x12, 0x34, 0, 0}},
};

TEST(AbootSector, LaysOutSignatureAndGeometry) {
  for (const SectorCase& c : kCases) {
    SCOPED_TRACE(c.cylinders);
    ABootSector sector = {};
    FillAbootSector(sector, c.cylinders, c.heads, c.sectors);
    EXPECT_EQ(0, std::memcmp(sector, c.head16, 16));
    for (int k = 16; k < kAbootSectorSize; ++k) ASSERT_EQ(sector[k], 0) << "byte " << k;
  }
}

TEST(AbootSector, ReadsBackTheGeometryItWasFilledWith) {
  for (const SectorCase& c : kCases) {
    SCOPED_TRACE(c.cylinders);
    ABootSector sector = {};
    FillAbootSector(sector, c.cylinders, c.heads, c.sectors);
    std::uint16_t cylinders = 0, heads = 0, sectors = 0;
    ASSERT_TRUE(ReadAbootSector(sector, cylinders, heads, sectors));
    EXPECT_EQ(cylinders, c.cylinders);
    EXPECT_EQ(heads, c.heads);
    EXPECT_EQ(sectors, c.sectors);
    sector[4] = 'X';  // "ABOOX": no signature, no geometry
    EXPECT_FALSE(ReadAbootSector(sector, cylinders, heads, sectors));
  }
}

TEST(AbootSector, TouchesOnlyItsFields) {
  ABootSector sector;
  std::memset(sector, 0xEE, sizeof sector);
  FillAbootSector(sector, 1, 2, 3);
  EXPECT_EQ(sector[14], 0xEE);
  EXPECT_EQ(sector[511], 0xEE);
}

}  // namespace
}  // namespace quarnel
