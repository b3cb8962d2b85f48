// The VHD container: footers and dynamic headers as another tool wrote them, read field by
// field; ours written back, read again, and refused when a byte is off.
#include "image/vhd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

TEST(VhdIdentifier, IsFnv1aOfWhereEachBlockIsItsBytesTheTimeAndTheLength) {
  // Worked out apart from the code: FNV-1a (64 bits) over the offset 512 as eight bytes, low
  // first, then "abc", then the time 0x01020304 the same way: the first half, low byte first;
  // the second is that hash times the FNV prime, exclusive-or the length 1 MiB.
  constexpr std::uint8_t kExpected[16] = {0xe9, 0x6c, 0xf1, 0x85, 0xd6, 0x55, 0x28, 0x70,
                                          0xeb, 0x0f, 0x2c, 0x99, 0x85, 0xc4, 0xf6, 0x85};
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  VhdIdentifier id;
  id.Mix(abc, sizeof abc, 512);
  std::uint8_t out[16];
  id.Finish(0x01020304, 1048576, out);
  EXPECT_EQ(0, std::memcmp(out, kExpected, 16));
}

TEST(VhdIdentifier, TheSameDriveGivesTheSameAndAnotherDriveAnother) {
  const std::vector<std::uint8_t> block(4096, 0x5A);
  std::vector<std::uint8_t> changed = block;
  changed[4095] = 0x5B;
  struct Drive {
    const char* text;
    const std::vector<std::uint8_t>* second;  // the block at 65536
    std::int64_t second_at;
    std::uint32_t time;
    std::uint64_t length;
  };
  const Drive drive = {"the drive itself", &block, 65536, 7, 1 << 20};
  const Drive others[] = {
      {"one byte changed", &changed, 65536, 7, 1 << 20},
      {"the block elsewhere", &block, 131072, 7, 1 << 20},
      {"another time", &block, 65536, 8, 1 << 20},
      {"another length", &block, 65536, 7, 2 << 20},
  };
  auto identifier = [&block](const Drive& d) {
    VhdIdentifier id;
    id.Mix(block.data(), block.size(), 0);
    id.Mix(d.second->data(), d.second->size(), d.second_at);
    std::vector<std::uint8_t> out(16);
    id.Finish(d.time, d.length, out.data());
    return out;
  };
  const std::vector<std::uint8_t> same = identifier(drive);
  EXPECT_EQ(same, identifier(drive));
  EXPECT_NE(0, std::memcmp(same.data(), same.data() + 8, 8));  // the halves differ
  for (const Drive& d : others) {
    SCOPED_TRACE(d.text);
    EXPECT_NE(same, identifier(d));
  }
}

TEST(FixedVhdFooter, SaysTheGeometrySizeTimeAndIdentifierOfAFixedVhd) {
  // 1024*16*63 sectors of 512 bytes = 528482304 = 0x1F800000.
  VhdIdentifier id;
  const std::uint8_t data[] = {1, 2, 3};
  id.Mix(data, sizeof data, 0);
  const VhdFooter f = FixedVhdFooter(1024, 16, 63, 528482304, 0x0A0B0C0D, id);
  std::uint8_t bytes[kVhdFooterSize];
  VhdFooterBytes(f, bytes);
  const std::uint8_t head[] = {'c',  'o',  'n',  'e',  'c',  't',  'i',  'x',  0,    0,
                               0,    2,    0,    1,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 'q',  'r',
                               'n',  'l',  0,    1,    0,    0,    'W',  'i',  '2',  'k'};
  EXPECT_EQ(0, std::memcmp(bytes, head, sizeof head));  // cookie, features, version, no header,
                                                        // time, creator and its version, host
  const std::uint8_t sizes[] = {0,    0,    0, 0, 0x1F, 0x80, 0,  0,  0, 0, 0, 0,
                                0x1F, 0x80, 0, 0, 0x04, 0x00, 16, 63, 0, 0, 0, 2};
  EXPECT_EQ(0, std::memcmp(bytes + 40, sizes, sizeof sizes));  // sizes, geometry, fixed
  std::uint8_t expected_id[16];
  id.Finish(0x0A0B0C0D, 528482304, expected_id);
  EXPECT_EQ(0, std::memcmp(bytes + 68, expected_id, 16));
  VhdFooter back;
  ASSERT_TRUE(ReadVhdFooter(bytes, back));  // the checksum holds
  EXPECT_EQ(back.type, kVhdFixed);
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

// ---- The reader: small VHDs built in memory.

// A sector as the sizes and offsets of the reader count it.
constexpr std::int64_t kSectorBytes = kVhdSector;

// A file in memory, read as a VhdReader reads one: EIO past its end.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  int reads = 0;

  VhdRead Reader() {
    return [this](std::uint8_t* out, std::size_t count, std::int64_t offset) {
      ++reads;
      if (offset < 0 || static_cast<std::size_t>(offset) + count > bytes.size()) return EIO;
      std::memcpy(out, bytes.data() + offset, count);
      return 0;
    };
  }
  void Append(const std::uint8_t* data, std::size_t count) {
    bytes.insert(bytes.end(), data, data + count);
  }
};

// Sector n of a test drive: every byte n + 1, so no sector is zero and each tells its number.
std::vector<std::uint8_t> DriveSectors(int count) {
  std::vector<std::uint8_t> drive(static_cast<std::size_t>(count) * kVhdSector);
  for (std::size_t i = 0; i < drive.size(); ++i) {
    drive[i] = static_cast<std::uint8_t>(i / kVhdSector + 1);
  }
  return drive;
}

VhdFooter FooterOf(std::uint32_t type, std::uint64_t size) {
  VhdFooter f;
  f.type = type;
  f.current_size = f.original_size = size;
  f.cylinders = 2;
  f.heads = 2;
  f.sectors = 2;
  return f;
}

MemoryFile FixedVhd(int sectors) {
  MemoryFile file;
  file.bytes = DriveSectors(sectors);
  std::uint8_t footer[kVhdFooterSize];
  VhdFooterBytes(FooterOf(kVhdFixed, std::uint64_t(sectors) * kVhdSector), footer);
  file.Append(footer, sizeof footer);
  return file;
}

// A dynamic VHD of 3 blocks of 4 sectors (12 sectors of drive): block 0 in the file with only
// sectors 0 and 2 marked, block 1 unused, block 2 in the file with all four marked. The data
// of the unmarked sectors is not zero in the file: it must read as zero all the same.
//   0: footer copy  512: header (1024)  1536: table (512)  2048: block 0  (bitmap 512 + 2048)
//   4608: block 2 (bitmap 512 + 2048)  7168: footer
constexpr std::uint32_t kBlockBytes = 4 * kSectorBytes;
MemoryFile DynamicVhd() {
  MemoryFile file;
  file.bytes.assign(7168, 0);
  VhdFooter f = FooterOf(kVhdDynamic, 12 * kSectorBytes);
  f.data_offset = 512;
  std::uint8_t footer[kVhdFooterSize];
  VhdFooterBytes(f, footer);
  std::memcpy(file.bytes.data(), footer, sizeof footer);
  VhdHeader h;
  h.table_offset = 1536;
  h.entries = 3;
  h.block_size = kBlockBytes;
  VhdHeaderBytes(h, file.bytes.data() + 512);
  std::uint8_t* table = file.bytes.data() + 1536;
  std::memset(table, 0xFF, 512);
  const std::uint32_t entries[3] = {2048 / kVhdSector, kVhdUnused, 4608 / kVhdSector};
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 4; ++b)
      table[i * 4 + b] = static_cast<std::uint8_t>(entries[i] >> (24 - 8 * b));
  }
  const std::vector<std::uint8_t> drive = DriveSectors(12);
  file.bytes[2048] = 0xA0;  // sectors 0 and 2: the highest bit is sector 0
  std::memcpy(file.bytes.data() + 2048 + 512, drive.data(), kBlockBytes);
  file.bytes[4608] = 0xF0;
  std::memcpy(file.bytes.data() + 4608 + 512, drive.data() + std::size_t{2} * kBlockBytes,
              kBlockBytes);
  file.Append(footer, sizeof footer);
  return file;
}

TEST(VhdReader, TellsARawDriveAndAFixedVhdAndReadsThemAsTheyAre) {
  MemoryFile raw;
  raw.bytes = DriveSectors(6);
  MemoryFile fixed = FixedVhd(6);
  struct Case {
    const char* name;
    MemoryFile* file;
    VhdReader::Kind kind;
  } cases[] = {{"raw", &raw, VhdReader::Kind::kRaw}, {"fixed", &fixed, VhdReader::Kind::kFixed}};
  const std::vector<std::uint8_t> drive = DriveSectors(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VhdReader reader;
    ASSERT_FALSE(reader.Open(c.name, std::int64_t(c.file->bytes.size()), c.file->Reader()));
    EXPECT_EQ(reader.DriveKind(), c.kind);
    EXPECT_EQ(reader.DriveLength(), 6 * kSectorBytes);
    std::int64_t at = 0;
    ASSERT_EQ(reader.Locate(5, at), 0);
    EXPECT_EQ(at, 5 * kSectorBytes);
    EXPECT_EQ(reader.Locate(6, at), EIO) << "past the drive's end";
    std::vector<std::uint8_t> out(2 * kSectorBytes);
    ASSERT_EQ(reader.Read(out.data(), out.size(), 3 * kSectorBytes), 0);
    EXPECT_EQ(0, std::memcmp(out.data(), drive.data() + 3 * kSectorBytes, out.size()));
  }
}

TEST(VhdReader, ADynamicVhdsHolesReadAsZeroAndItsBlocksWhereTheTableSays) {
  MemoryFile file = DynamicVhd();
  VhdReader reader;
  ASSERT_FALSE(reader.Open("dyn", std::int64_t(file.bytes.size()), file.Reader()));
  EXPECT_EQ(reader.DriveKind(), VhdReader::Kind::kDynamic);
  EXPECT_EQ(reader.DriveLength(), 12 * kSectorBytes);
  // Block 0 starts at 2048 (its bitmap, then data at 2560); block 2 at 4608 (data at 5120).
  constexpr struct {
    std::uint32_t sector;
    std::int64_t offset;  // -1: a hole
  } kPlaces[] = {{0, 2560},
                 {1, -1},
                 {2, 2560 + 2 * 512},
                 {3, -1},  // bitmap 1010
                 {4, -1},
                 {7, -1},  // an unused block
                 {8, 5120},
                 {11, 5120 + 3 * 512}};
  for (const auto& p : kPlaces) {
    SCOPED_TRACE(p.sector);
    std::int64_t at = 0;
    ASSERT_EQ(reader.Locate(p.sector, at), 0);
    EXPECT_EQ(at, p.offset);
  }
  // The whole drive in one read that crosses every block: the holes zero, the rest in place.
  std::vector<std::uint8_t> expected = DriveSectors(12);
  for (int hole : {1, 3, 4, 5, 6, 7}) {
    std::memset(expected.data() + hole * kSectorBytes, 0, kVhdSector);
  }
  std::vector<std::uint8_t> out(12 * kSectorBytes, 0xEE);
  const int reads = file.reads;
  ASSERT_EQ(reader.Read(out.data(), out.size(), 0), 0);
  EXPECT_EQ(out, expected);
  // Each block in the file: its bitmap, then its data in one read; nothing for the unused one.
  EXPECT_EQ(file.reads - reads, 4);
  // A second read within block 2 needs its data alone: the bitmap is held.
  const int before = file.reads;
  ASSERT_EQ(reader.Read(out.data(), kVhdSector, 9 * kSectorBytes), 0);
  EXPECT_EQ(file.reads - before, 1);
}

TEST(VhdReader, RefusesWhatItCannotRead) {
  struct Case {
    const char* what;
    MemoryFile file;
    const char* message;
  };
  std::vector<Case> cases;
  {
    MemoryFile f;
    f.bytes.assign(700, 0);
    cases.push_back({"not whole sectors", f,
                     "x: neither a VHD nor a raw drive (its length is not whole sectors)"});
    cases.push_back({"empty", MemoryFile{},
                     "x: neither a VHD nor a raw drive (its length is not whole sectors)"});
  }
  const auto with_footer = [](std::vector<std::uint8_t> body, const VhdFooter& footer) {
    MemoryFile f;
    f.bytes = std::move(body);
    std::uint8_t bytes[kVhdFooterSize];
    VhdFooterBytes(footer, bytes);
    f.Append(bytes, sizeof bytes);
    return f;
  };
  cases.push_back({"odd size", with_footer(DriveSectors(2), FooterOf(kVhdFixed, 1000)),
                   "x: a VHD whose size is not whole sectors"});
  cases.push_back({"short fixed",
                   with_footer(DriveSectors(2), FooterOf(kVhdFixed, 3 * kSectorBytes)),
                   "x: a fixed VHD that ends early"});
  cases.push_back({"differencing", with_footer(DriveSectors(2), FooterOf(kVhdDifferencing, 1024)),
                   "x: a differencing VHD, which needs its parent; convert it to a whole VHD "
                   "first"});
  cases.push_back({"other kind", with_footer(DriveSectors(2), FooterOf(7, 1024)),
                   "x: a VHD of a kind that cannot be read"});
  {
    MemoryFile f = DynamicVhd();
    f.bytes[512 + 40] ^= 1;  // a header byte: its checksum fails
    cases.push_back({"damaged header", f, "x: a dynamic VHD whose header is damaged"});
  }
  {
    MemoryFile f = DynamicVhd();
    VhdHeader h;
    h.table_offset = 7680 - 8;  // a table of 3 entries would end past the file's 7680 bytes
    h.entries = 3;
    h.block_size = kBlockBytes;
    VhdHeaderBytes(h, f.bytes.data() + 512);
    cases.push_back({"table past the end", f, "x: a dynamic VHD whose block table is damaged"});
    h.table_offset = 1536;
    h.entries = 2;  // fewer than the drive's 3 blocks
    VhdHeaderBytes(h, f.bytes.data() + 512);
    cases.push_back({"too few entries", f, "x: a dynamic VHD whose block table is damaged"});
  }
  {
    // A footer whose checksum fails: never taken for the last sector of a raw drive.
    MemoryFile f = FixedVhd(4);
    f.bytes[f.bytes.size() - kVhdFooterSize + 100] ^= 1;
    cases.push_back({"fixed, checksum wrong", f,
                     "x: a VHD whose footer checksum is wrong; the file is damaged"});
    MemoryFile d = DynamicVhd();
    d.bytes[d.bytes.size() - kVhdFooterSize + 64] ^= 0x10;  // the checksum itself
    cases.push_back({"dynamic, checksum wrong", d,
                     "x: a VHD whose footer checksum is wrong; the file is damaged"});
  }
  {
    // A dynamic VHD cut anywhere past its copy of the footer: whole sectors or not.
    for (std::size_t keep : {std::size_t{7168}, std::size_t{4096}, std::size_t{3000}}) {
      MemoryFile f = DynamicVhd();
      f.bytes.resize(keep);
      cases.push_back({"dynamic, cut short", f,
                       "x: a dynamic VHD cut short: the footer at its end is missing"});
    }
  }
  {
    // Block 2 moved so that its last sector lies past the blocks (from 7168 on the footer):
    // 4608 + 512 is the last place its bitmap and four sectors fit.
    MemoryFile f = DynamicVhd();
    const auto place = [&f](std::uint32_t sector) {
      for (int b = 0; b < 4; ++b)
        f.bytes[1536 + 8 + b] = static_cast<std::uint8_t>(sector >> (24 - 8 * b));
    };
    place(4608 / kVhdSector + 1);
    cases.push_back({"a block over the footer", f,
                     "x: a dynamic VHD whose block table points past its end (block 2 ends at "
                     "byte 7680, the file's blocks at 7168)"});
    place(0x00FFFFFF);
    cases.push_back({"a block far past the end", f,
                     "x: a dynamic VHD whose block table points past its end (block 2 ends at "
                     "byte 8589936640, the file's blocks at 7168)"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VhdReader reader;
    const Error e = reader.Open("x", std::int64_t(c.file.bytes.size()), c.file.Reader());
    EXPECT_TRUE(e.failed());
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_NE(e.cause(), Cause::kSystem) << "a damaged file told as a failed read";
  }
}

TEST(VhdReader, RefusesATableWhoseBlocksOverlapEachOtherOrTheFilesOwnParts) {
  // DynamicVhd places block 0 at sector 4 (2048 to 4608: its bitmap and data) and block 2 at
  // sector 9 (4608 to 7168), right after it: the table of one that is whole. Each case moves
  // one block; the reader would otherwise read one sector as two, or the header as data.
  struct Case {
    const char* what;
    int block;             // the entry changed
    std::uint32_t sector;  // where it now places its block
    const char* why;
  };
  constexpr Case kCases[] = {
      {"the same block twice", 2, 4, "blocks 0 and 2 overlap"},
      {"a sector into another", 2, 8, "blocks 0 and 2 overlap"},    // 4096 < 4608
      {"before another, into it", 0, 8, "blocks 0 and 2 overlap"},  // 4096 + 2560 > 4608
      {"over the footer's copy", 0, 0, "block 0 overlaps its footer's copy"},
      {"over the header", 0, 1, "block 0 overlaps its header"},
      {"over the header's end", 0, 2, "block 0 overlaps its header"},  // 1024 < 1536
      {"over the block table", 2, 3, "block 2 overlaps its block table"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemoryFile f = DynamicVhd();
    for (int b = 0; b < 4; ++b) {
      f.bytes[1536 + 4 * c.block + b] = static_cast<std::uint8_t>(c.sector >> (24 - 8 * b));
    }
    VhdReader reader;
    const Error e = reader.Open("x", std::int64_t(f.bytes.size()), f.Reader());
    EXPECT_EQ(e.Message(),
              std::string("x: a dynamic VHD whose block table is damaged (") + c.why + ")");
    EXPECT_EQ(e.cause(), Cause::kDamaged);
  }
  // Blocks that meet, block 0 ending where block 2 starts, are whole.
  MemoryFile f = DynamicVhd();
  VhdReader reader;
  EXPECT_FALSE(reader.Open("x", std::int64_t(f.bytes.size()), f.Reader()));
}

TEST(VhdReader, TheLastBlockNeedsOnlyThePartTheDriveUses) {
  // A drive of 10 sectors in blocks of 4: block 2 holds sectors 8 and 9 alone, and a file that
  // ends after them (its last two sectors never written) is whole.
  MemoryFile f = DynamicVhd();
  VhdFooter footer = FooterOf(kVhdDynamic, 10 * kSectorBytes);
  footer.data_offset = 512;
  std::uint8_t bytes[kVhdFooterSize];
  VhdFooterBytes(footer, bytes);
  std::memcpy(f.bytes.data(), bytes, sizeof bytes);
  f.bytes.resize(4608 + 512 + 2 * kSectorBytes);
  f.Append(bytes, sizeof bytes);
  VhdReader reader;
  ASSERT_FALSE(reader.Open("x", std::int64_t(f.bytes.size()), f.Reader()));
  std::vector<std::uint8_t> out(2 * kSectorBytes);
  ASSERT_EQ(reader.Read(out.data(), out.size(), 8 * kSectorBytes), 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[kVhdSector], 10);
  // One sector less, and the last sector of the drive lies over the footer.
  f.bytes.erase(f.bytes.end() - kVhdFooterSize - kVhdSector, f.bytes.end() - kVhdFooterSize);
  VhdReader cut;
  const Error e = cut.Open("x", std::int64_t(f.bytes.size()), f.Reader());
  EXPECT_NE(e.Message().find("points past its end (block 2 ends at byte 6144"), std::string::npos)
      << e.Message();
}

TEST(VhdReader, AFailedReadIsASystemErrorNamingTheFile) {
  MemoryFile file = DynamicVhd();
  VhdReader reader;
  const Error e = reader.Open("x", std::int64_t(file.bytes.size()),
                              [](std::uint8_t*, std::size_t, std::int64_t) { return EIO; });
  EXPECT_EQ(e.cause(), Cause::kSystem);
  EXPECT_EQ(e.Message(), "x: cannot read: " + std::string(std::strerror(EIO)));
  // The block table's read failing, the footer's and header's having worked.
  VhdReader table;
  const Error t = table.Open("x", std::int64_t(file.bytes.size()),
                             [&file](std::uint8_t* out, std::size_t count, std::int64_t offset) {
                               if (offset == 1536) return ENOSPC;
                               std::memcpy(out, file.bytes.data() + offset, count);
                               return 0;
                             });
  EXPECT_EQ(t.Message(), "x: cannot read the block table: " + std::string(std::strerror(ENOSPC)));
}

}  // namespace
}  // namespace quarnel
