// The boot sector: the BPB read back from the sector the formatter writes, and from sectors
// other formatters leave.
#include "dos/boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "dos/boot/bootcode.h"

namespace quarnel {
namespace {

TEST(BootSector, ReadsBackTheBpbItWrites) {
  BootFields fields;
  fields.heads = 16;
  fields.track_sectors = 63;
  fields.hidden = 1008;
  fields.serial = 0xCAFE1234;
  fields.label = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // 65535 sectors still fit the 16-bit count; 65536 go into the 32-bit one.
  for (std::uint32_t sectors : {4000u, 65535u, 65536u, 1032129u}) {
    SCOPED_TRACE(sectors);
    const VolumeShape shape = ShapeVolume(sectors);
    std::uint8_t b[512];
    BootSectorBytes(shape, fields, kVolumeCode, b);
    const Bpb p = ReadBpb(b);
    EXPECT_EQ(p.sector_bytes, 512);
    EXPECT_EQ(p.cluster_sectors, shape.cluster_sectors);
    EXPECT_EQ(p.reserved, 1);
    EXPECT_EQ(p.fats, 2);
    EXPECT_EQ(p.root_entries, kRootEntries);
    EXPECT_EQ(p.sectors, sectors);
    EXPECT_EQ(p.media, 0xF8);
    EXPECT_EQ(p.fat_sectors, shape.fat_sectors);
    EXPECT_EQ(p.track_sectors, 63);
    EXPECT_EQ(p.heads, 16);
    EXPECT_EQ(p.hidden, 1008u);
    EXPECT_TRUE(p.extended);
    EXPECT_EQ(p.serial, 0xCAFE1234u);
    EXPECT_EQ(std::string(p.label.begin(), p.label.end()), "DATA       ");
    EXPECT_EQ(std::string(p.fs_type.begin(), p.fs_type.end()),
              shape.fat_bits == 12 ? "FAT12   " : "FAT16   ");
  }
}

TEST(BootSector, ReadsAnOlderBpbWithoutItsExtendedFields) {
  // A DOS 3.3 sector: no 29h at 38, so the bytes from 39 on are code, not a serial or label.
  std::uint8_t b[512] = {};
  StoreLe16(b + 11, 512);
  b[13] = 4;
  StoreLe16(b + 14, 1);
  b[16] = 2;
  StoreLe16(b + 17, 512);
  StoreLe16(b + 19, 0);  // no 16-bit count: the 32-bit one at 32 holds it
  b[21] = 0xF8;
  StoreLe16(b + 22, 64);
  StoreLe16(b + 24, 17);
  StoreLe16(b + 26, 4);
  StoreLe32(b + 28, 17);
  StoreLe32(b + 32, 70000);
  std::memset(b + 39, 'X', 23);
  const Bpb p = ReadBpb(b);
  EXPECT_EQ(p.cluster_sectors, 4);
  EXPECT_EQ(p.sectors, 70000u);
  EXPECT_EQ(p.fat_sectors, 64);
  EXPECT_EQ(p.track_sectors, 17);
  EXPECT_EQ(p.heads, 4);
  EXPECT_EQ(p.hidden, 17u);
  EXPECT_FALSE(p.extended);
  EXPECT_EQ(p.serial, 0u);
  EXPECT_EQ(p.label, (std::array<char, 11>{}));
  StoreLe16(b + 19, 20000);  // a 16-bit count wins over the 32-bit one
  EXPECT_EQ(ReadBpb(b).sectors, 20000u);
}

}  // namespace
}  // namespace quarnel
