// Partition tables: types by size, CHS packing, the whole-drive layout and the DOS 3.3 chain.
#include "dos/partition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "base/system.h"

namespace quarnel {
namespace {

std::string Chs(const Geometry& g) {
  return std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
         std::to_string(g.sectors);
}

TEST(PartitionType, FollowsTheSizeAsDosDoes) {
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {64, 0x01}, {32679, 0x01}, {32680, 0x04}, {65535, 0x04}, {65536, 0x06}, {1032129, 0x06}};
  for (auto [count, type] : cases) EXPECT_EQ(PartitionType(count), type) << count;
}

TEST(PackChs, HeadThenSectorWithHighCylinderBitsThenCylinder) {
  const Geometry g{1024, 16, 63};
  struct Case {
    std::uint32_t sector;
    std::uint8_t bytes[3];
  };
  const Case cases[] = {
      {0, {0, 1, 0}},       // sectors count from 1
      {63, {1, 1, 0}},      // the second track: head 1
      {1007, {15, 63, 0}},  // the last sector of cylinder 0
      {1008 * 255, {0, 1, 255}},
      {1008 * 256, {0, 0x41, 0}},   // cylinder 256: bit 8 goes to bit 6 of the sector byte
      {1032191, {15, 0xFF, 0xFF}},  // cylinder 1023, head 15, sector 63
  };
  for (const Case& c : cases) {
    std::uint8_t out[3];
    PackChs(g, c.sector, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3),
              std::vector<std::uint8_t>(c.bytes, c.bytes + 3))
        << c.sector;
  }
}

TEST(WholeDrive, OnePartitionFromTheSecondTrackAndItsTableBytes) {
  const Geometry g{64, 16, 32};
  DriveLayout layout;
  ASSERT_TRUE(PlanWholeDrive(g, layout));
  ASSERT_EQ(layout.tables.size(), 1u);
  ASSERT_EQ(layout.volumes.size(), 1u);
  EXPECT_EQ(layout.volumes[0].start, 32u);
  EXPECT_EQ(layout.volumes[0].count, 32768u - 32);
  EXPECT_EQ(layout.volumes[0].hidden, 32u);
  std::uint8_t code[446];
  for (int i = 0; i < 446; ++i) code[i] = static_cast<std::uint8_t>(i);
  std::uint8_t b[512];
  TableBytes(g, layout.tables[0], code, b);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 446), std::vector<std::uint8_t>(code, code + 446));
  // Active; CHS 0,1,1; FAT16 below 65536; CHS 63,15,32; start 32; 32736 sectors.
  const std::vector<std::uint8_t> entry = {0x80, 0x01, 0x01, 0x00, 0x04, 0x0F, 0x20, 0x3F,
                                           0x20, 0x00, 0x00, 0x00, 0xE0, 0x7F, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(b + 446, b + 462), entry);
  for (int i = 462; i < 510; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);
}

TEST(WholeDrive, RefusesADriveTooSmallForAFileSystem) {
  // The partition is all but the first track, and needs 64 sectors.
  const std::pair<Geometry, bool> cases[] = {
      {{1, 1, 1}, false},  {{1, 16, 63}, true}, {{2, 1, 63}, false}, {{3, 1, 63}, true},
      {{1, 2, 63}, false}, {{65, 1, 1}, true},  {{64, 1, 1}, false}};
  for (const auto& [g, ok] : cases) {
    DriveLayout layout;
    EXPECT_EQ(PlanWholeDrive(g, layout), ok) << Chs(g);
  }
}

// The DOS 3.3 layout: volumes of at most 65535 sectors in whole cylinders, the logical drives
// one after the other to the extended partition's end, each table linked as DOS links them.
TEST(Dos3Layout, ChainsLogicalDrivesOverTheWholeExtendedPartition) {
  struct Case {
    Geometry g;
    std::size_t volumes;
  };
  const Case cases[] = {
      {{130, 16, 31}, 1},    // fits in one partition: the whole-drive layout
      {{65, 16, 63}, 1},     // 65 cylinders less a track: 65457 sectors, still one
      {{66, 16, 63}, 2},     // just over 32 MiB: one cylinder left for D:
      {{130, 16, 63}, 2},    // 63 MiB
      {{1024, 16, 63}, 16},  // the largest: C: and 15 logical drives of 65 cylinders or fewer
      {{1024, 16, 17}, 5},   // 240 cylinders a drive
      {{520, 8, 32}, 3},     // 256 cylinders a drive
  };
  for (const Case& c : cases) {
    const Geometry& g = c.g;
    SCOPED_TRACE(Chs(g));
    DriveLayout whole;
    DriveLayout layout;
    ASSERT_TRUE(PlanWholeDrive(g, whole));
    ASSERT_TRUE(PlanDos3(g, layout));
    ASSERT_EQ(layout.volumes.size(), c.volumes);
    ASSERT_EQ(layout.tables.size(), c.volumes);
    if (c.volumes == 1) {
      EXPECT_EQ(layout.volumes[0].count, whole.volumes[0].count);
      EXPECT_EQ(layout.tables[0].entries.size(), 1u);
      continue;
    }
    const TableSector& first = layout.tables[0];
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_TRUE(first.entries[0].active);
    EXPECT_FALSE(first.entries[1].active);  // the extended partition is never active
    EXPECT_EQ(first.entries[1].type, kTypeExtended);
    EXPECT_EQ(first.entries[1].start, layout.extended_start);
    EXPECT_EQ(layout.extended_start + layout.extended_count, g.Total());
    EXPECT_EQ(layout.extended_start % g.Cylinder(), 0u);

    std::uint32_t expected = layout.extended_start;  // where the next logical drive's table is
    for (std::size_t i = 0; i < layout.volumes.size(); ++i) {
      const VolumeSpot& v = layout.volumes[i];
      SCOPED_TRACE(v.letter);
      EXPECT_EQ(v.letter, static_cast<char>('C' + i));
      EXPECT_LE(v.count, 65535u);
      EXPECT_NE(v.type, kTypeFat16);  // DOS 3.3 knows no type 0x06
      EXPECT_EQ(v.type, PartitionType(v.count));
      EXPECT_EQ((v.start + v.count) % g.Cylinder(), 0u);  // ends with a cylinder
      EXPECT_EQ(v.hidden, g.sectors);                     // one track behind its table
      if (i == 0) continue;
      const TableSector& t = layout.tables[i];
      EXPECT_EQ(t.sector, expected);
      EXPECT_EQ(v.start, t.sector + g.sectors);
      ASSERT_GE(t.entries.size(), 1u);
      EXPECT_EQ(t.entries[0].start, g.sectors);  // counted from its own table
      EXPECT_EQ(t.entries[0].count, v.count);
      expected = v.start + v.count;
      if (i + 1 < layout.volumes.size()) {
        ASSERT_EQ(t.entries.size(), 2u);
        EXPECT_EQ(t.entries[1].type, kTypeExtended);
        EXPECT_EQ(t.entries[1].start, expected - layout.extended_start);  // from the extended start
        EXPECT_EQ(t.entries[1].count, layout.volumes[i + 1].count + g.sectors);
      } else {
        EXPECT_EQ(t.entries.size(), 1u);  // the chain ends
      }
    }
    EXPECT_EQ(expected, g.Total());  // no gap, no overlap, to the very end
  }
}

// Every entry the planner writes reads back as it was planned, in every table of the DOS 3.3
// chain: status, type, start (from the table's base), count and both CHS fields.
TEST(PartitionEntry, ReadsBackEveryEntryTheTablesHold) {
  for (const Geometry& g : {Geometry{64, 16, 32}, Geometry{1024, 16, 63}, Geometry{615, 4, 17}}) {
    SCOPED_TRACE(Chs(g));
    DriveLayout layout;
    ASSERT_TRUE(PlanDos3(g, layout));
    for (const TableSector& table : layout.tables) {
      std::uint8_t b[512];
      TableBytes(g, table, nullptr, b);
      for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(std::to_string(table.sector) + " slot " + std::to_string(i));
        const TableEntry read = ReadPartitionEntry(b + 446 + 16 * i, 0);
        if (i >= table.entries.size()) {
          EXPECT_EQ(read.type, 0);  // an unused slot stays zero
          EXPECT_EQ(read.count, 0u);
          continue;
        }
        const PartitionEntry& e = table.entries[i];
        EXPECT_EQ(read.active, e.active);
        EXPECT_EQ(read.type, e.type);
        EXPECT_EQ(read.start, e.start);
        EXPECT_EQ(read.count, e.count);
        std::uint8_t first[3], last[3];
        PackChs(g, e.base + e.start, first);
        PackChs(g, e.base + e.start + e.count - 1, last);
        EXPECT_EQ(read.first_chs, (std::array<std::uint8_t, 3>{first[0], first[1], first[2]}));
        EXPECT_EQ(read.last_chs, (std::array<std::uint8_t, 3>{last[0], last[1], last[2]}));
        EXPECT_EQ(ReadPartitionEntry(b + 446 + 16 * i, 1000).start, e.start + 1000);
      }
    }
  }
}

// The tables the planner writes, put at their sectors in a file, read back as the same
// volumes in DOS's letter order: the extended chain followed link by link.
TEST(ReadDrive, FollowsTheChainThePlannerWrites) {
  // A name of its own, so that builds testing side by side do not share the file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("quarnel_partition_test_" + std::to_string(std::random_device{}()) + ".img");
  for (const Geometry& g : {Geometry{1024, 16, 63}, Geometry{64, 16, 32}}) {
    SCOPED_TRACE(Chs(g));
    DriveLayout layout;
    ASSERT_TRUE(PlanDos3(g, layout));
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const TableSector& table : layout.tables) {
      std::uint8_t b[512];
      TableBytes(g, table, nullptr, b);
      ASSERT_EQ(std::fseek(out, static_cast<long>(table.sector) * 512, SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(b, 1, 512, out), 512u);
    }
    ASSERT_EQ(std::fclose(out), 0);
    const SysResult opened = SysOpenExisting(path.string(), false);
    ASSERT_EQ(opened.error, 0);
    Store store;
    store.name = path.string();
    store.fd = static_cast<int>(opened.value);
    store.base = 0;
    store.length = static_cast<std::int64_t>(g.Total()) * 512;
    Drive drive;
    const Error read = ReadDrive(store, g, drive);
    ASSERT_FALSE(read) << read.Message();
    (void)SysClose(store.fd);
    EXPECT_TRUE(drive.table_problems.empty()) << drive.table_problems.front();
    std::size_t entries = 0;
    for (const TableSector& table : layout.tables) entries += table.entries.size();
    EXPECT_EQ(drive.entries.size(), entries);
    ASSERT_EQ(drive.spots.size(), layout.volumes.size());
    for (std::size_t i = 0; i < drive.spots.size(); ++i) {
      const VolumeSpot& read = drive.spots[i];
      const VolumeSpot& planned = layout.volumes[i];
      SCOPED_TRACE(planned.letter);
      EXPECT_EQ(read.letter, planned.letter);
      EXPECT_EQ(read.start, planned.start);
      EXPECT_EQ(read.count, planned.count);
      EXPECT_EQ(read.type, planned.type);
      EXPECT_EQ(read.hidden, planned.hidden);
      EXPECT_EQ(read.logical, planned.logical);
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quarnel
