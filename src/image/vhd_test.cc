// The VHD container: footers and dynamic headers as another tool wrote them, read field by
// field; ours written back, read again, and refused when a byte is off.
#include "image/vhd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarnel {
namespace {

// The first 88 bytes of the footer of a fixed VHD that qemu-img made of a 63 MiB drive (the
// rest of it is zero): big-endian throughout, its geometry the size's default 949,8,17.
constexpr std::uint8_t kQemuFooter[88] = {
    0x63, 0x6f, 0x6e, 0x65, 0x63, 0x74, 0x69, 0x78, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
    0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x32, 0xbf, 0x08, 0xb7, 0x71, 0x65,
    0x6d, 0x75, 0x00, 0x05, 0x00, 0x03, 0x57, 0x69, 0x32, 0x6b, 0x00, 0x00, 0x00, 0x00, 0x03,
    0xf0, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xf0, 0x50, 0x00, 0x03, 0xb5, 0x08, 0x11,
    0x00, 0x00, 0x00, 0x02, 0xff, 0xff, 0xe4, 0xfe, 0x4b, 0x66, 0x59, 0xd5, 0x8e, 0x14, 0x4c,
    0x6e, 0x85, 0x4d, 0x17, 0x8a, 0x90, 0xfd, 0xf0, 0x58, 0x00, 0x00, 0x00, 0x00};

// The first 40 bytes of the header of a dynamic VHD from qemu-img: the block table at 0x600,
// 32 entries, blocks of 2 MiB.
constexpr std::uint8_t kQemuHeader[40] = {
    0x63, 0x78, 0x73, 0x70, 0x61, 0x72, 0x73, 0x65, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0xff, 0xff, 0xf4, 0x57};

TEST(VhdFooter, ReadsAnotherToolsFooter) {
  std::uint8_t bytes[kVhdFooterSize] = {};
  std::memcpy(bytes, kQemuFooter, sizeof kQemuFooter);
  VhdFooter f;
  ASSERT_TRUE(ReadVhdFooter(bytes, f));
  EXPECT_EQ(f.type, kVhdFixed);
  EXPECT_EQ(f.data_offset, ~std::uint64_t{0});
  EXPECT_EQ(f.timestamp, 0x32bf08b7u);
  EXPECT_EQ(f.current_size, 66080768u);  // 0x03f05000
  EXPECT_EQ(f.original_size, 66080768u);
  EXPECT_EQ(f.cylinders, 949);  // 0x03b5
  EXPECT_EQ(f.heads, 8);
  EXPECT_EQ(f.sectors, 17);
  EXPECT_EQ(f.identifier[0], 0x4b);
  EXPECT_EQ(f.identifier[15], 0x58);
}

TEST(VhdFooter, OursRoundTripsWithEveryFieldAtItsOffset) {
  VhdFooter f;
  f.timestamp = 0x01020304;
  f.original_size = f.current_size = 528482304;  // 1024*16*63 sectors = 0x1F800000 bytes
  f.cylinders = 1024;
  f.heads = 16;
  f.sectors = 63;
  for (int i = 0; i < 16; ++i) f.identifier[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::uint8_t bytes[kVhdFooterSize];
  VhdFooterBytes(f, bytes);
  EXPECT_EQ(0, std::memcmp(bytes, "conectix", 8));
  const std::uint8_t fields[] = {0,    0,    0,    2,    0,    1,    0, 0, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3,    4};
  EXPECT_EQ(0, std::memcmp(bytes + 8, fields, sizeof fields));  // features, version, offset, time
  const std::uint8_t sizes[] = {0,    0,    0, 0, 0x1F, 0x80, 0,  0,  0, 0, 0, 0,
                                0x1F, 0x80, 0, 0, 0x04, 0x00, 16, 63, 0, 0, 0, 2};
  EXPECT_EQ(0, std::memcmp(bytes + 40, sizes, sizeof sizes));  // sizes, geometry, type
  EXPECT_EQ(bytes[68], 0xA0);
  EXPECT_EQ(bytes[83], 0xAF);
  for (int k = 84; k < kVhdFooterSize; ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k;
  VhdFooter back;
  ASSERT_TRUE(ReadVhdFooter(bytes, back));
  EXPECT_EQ(back.current_size, f.current_size);
  EXPECT_EQ(back.cylinders, 1024);
  EXPECT_EQ(back.heads, 16);
  EXPECT_EQ(back.sectors, 63);
  EXPECT_EQ(back.timestamp, f.timestamp);
  EXPECT_EQ(0, std::memcmp(back.identifier, f.identifier, 16));
}

TEST(VhdFooter, RefusesAFlippedByteOrAnotherCookie) {
  // Every byte is under the checksum, the checksum's own too.
  for (int k : {0, 7, 9, 31, 48, 56, 58, 59, 64, 67, 68, 84, 200, 511}) {
    SCOPED_TRACE(k);
    std::uint8_t bytes[kVhdFooterSize] = {};
    std::memcpy(bytes, kQemuFooter, sizeof kQemuFooter);
    bytes[k] ^= 0x01;
    VhdFooter f;
    EXPECT_FALSE(ReadVhdFooter(bytes, f));
  }
}

TEST(VhdHeader, ReadsAnotherToolsHeaderAndRoundTripsOurs) {
  std::uint8_t bytes[kVhdHeaderSize] = {};
  std::memcpy(bytes, kQemuHeader, sizeof kQemuHeader);
  VhdHeader h;
  ASSERT_TRUE(ReadVhdHeader(bytes, h));
  EXPECT_EQ(h.table_offset, 0x600u);
  EXPECT_EQ(h.entries, 32u);
  EXPECT_EQ(h.block_size, 2u * 1024 * 1024);
  std::uint8_t ours[kVhdHeaderSize];
  VhdHeaderBytes(h, ours);
  EXPECT_EQ(0, std::memcmp(ours, bytes, kVhdHeaderSize));  // the same fields give the same bytes
  ours[40] = 1;                                            // the parent's identifier: under the sum
  EXPECT_FALSE(ReadVhdHeader(ours, h));
}

TEST(VhdHeader, RefusesABlockSizeThatIsNoPowerOfTwoOfSectors) {
  for (std::uint32_t size : {0u, 256u, 3u * 1024 * 1024, 2u * 1024 * 1024 + 512}) {
    SCOPED_TRACE(size);
    VhdHeader h;
    h.table_offset = 0x600;
    h.entries = 1;
    h.block_size = size;
    std::uint8_t bytes[kVhdHeaderSize];
    VhdHeaderBytes(h, bytes);
    EXPECT_FALSE(ReadVhdHeader(bytes, h));
  }
}

TEST(VhdBlocks, BitmapSizeEntriesAndSectorBits) {
  struct {
    std::uint32_t block_size, bitmap;
  } constexpr kSizes[] = {
      {512, 512},                          // one bit still takes a sector
      {2u * 1024 * 1024, 512},             // 4096 sectors = 512 bytes of bits
      {4u * 1024 * 1024, 1024},            // 8192 sectors = 1024 bytes
      {2u * 1024 * 1024 + 512 * 8, 1024},  // one byte more rounds to a sector more
  };
  for (const auto& c : kSizes) {
    SCOPED_TRACE(c.block_size);
    EXPECT_EQ(VhdBitmapBytes(c.block_size), c.bitmap);
  }
  const std::uint8_t table[] = {0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF,
                                0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(VhdBlockEntry(table, 0), 4u);
  EXPECT_EQ(VhdBlockEntry(table, 1), kVhdUnused);
  EXPECT_EQ(VhdBlockEntry(table, 2), 0x12345678u);
  const std::uint8_t bitmap[] = {0x80, 0x01};  // sector 0 (the high bit) and sector 15
  for (std::uint32_t s = 0; s < 16; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(VhdSectorPresent(bitmap, s), s == 0 || s == 15);
  }
}

TEST(VhdSizeGeometry, FollowsTheFormatsRule) {
  struct {
    std::uint64_t sectors;
    std::uint16_t c;
    std::uint8_t h, s;
  } constexpr kCases[] = {
      {306ull * 4 * 17, 306, 4, 17},              // the 10 MB XT drive: 17 sectors and 4 heads
      {129064, 949, 8, 17},                       // 63 MiB: qemu-img's 949,8,17 above
      {129063, 948, 8, 17},                       // a sector less: a cylinder less
      {1024ull * 16 * 63, 1024, 16, 63},          // 504 MiB: 17 and 31 sectors cannot hold it
      {17ull * 4 * 1024 - 1, 1023, 4, 17},        // one cylinder-track short of 4 heads' most
      {17ull * 16 * 1024, 561, 16, 31},           // 17 sectors would need 17 heads: 31 sectors
      {65535ull * 16 * 63, 16191, 16, 255},       // from here 255 sectors
      {65535ull * 16 * 255 * 2, 65535, 16, 255},  // past the most: the most
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sectors);
    std::uint16_t cylinders = 0;
    std::uint8_t heads = 0, track = 0;
    VhdSizeGeometry(c.sectors, cylinders, heads, track);
    EXPECT_EQ(cylinders, c.c);
    EXPECT_EQ(heads, c.h);
    EXPECT_EQ(track, c.s);
  }
}

}  // namespace
}  // namespace quarnel
