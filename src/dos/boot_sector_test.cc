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

// The little-endian field of `bytes` bytes (1, 2 or 4) at `at`.
std::uint32_t Le(const std::uint8_t* at, int bytes) {
  return bytes == 1 ? at[0] : bytes == 2 ? LoadLe16(at) : LoadLe32(at);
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

}  // namespace
}  // namespace quarnel
