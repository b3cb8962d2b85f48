// The geometry read back from a drive's first sector and its first volume's boot sector: tables
// as this program and as other tools lay them out, boot sectors that agree or not, and tables
// that say nothing or nonsense.
#include "dos/geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/partition.h"

namespace quarnel {
namespace {

struct Sector {
  std::uint8_t bytes[512] = {};
};

void Little32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An entry spelled out field by field: its CHS fields given as cylinder, head, sector.
void WriteEntry(Sector& s, int n, std::uint8_t type, std::uint32_t start, std::uint32_t count,
                const std::uint32_t first[3], const std::uint32_t last[3]) {
  std::uint8_t* e = s.bytes + 446 + static_cast<std::ptrdiff_t>(16) * n;
  for (int k = 0; k < 2; ++k) {
    const std::uint32_t* chs = k == 0 ? first : last;
    std::uint8_t* f = e + 1 + static_cast<std::ptrdiff_t>(4) * k;
    f[0] = static_cast<std::uint8_t>(chs[1]);
    f[1] = static_cast<std::uint8_t>(chs[2] | (chs[0] >> 8 & 3) << 6);
    f[2] = static_cast<std::uint8_t>(chs[0]);
  }
  e[4] = type;
  Little32(e + 8, start);
  Little32(e + 12, count);
  s.bytes[510] = 0x55;
  s.bytes[511] = 0xAA;
}

// A FAT boot sector that names `heads` and `track` sectors per track.
Sector Boot(std::uint32_t heads, std::uint32_t track) {
  Sector s;
  s.bytes[0] = 0xEB;
  s.bytes[1] = 0x3C;
  s.bytes[2] = 0x90;
  s.bytes[12] = 2;  // 512 bytes per sector
  s.bytes[24] = static_cast<std::uint8_t>(track);
  s.bytes[26] = static_cast<std::uint8_t>(heads);
  s.bytes[510] = 0x55;
  s.bytes[511] = 0xAA;
  return s;
}

// The first sector this program's own partitioning writes for `g`.
Sector OurSector(const Geometry& g, bool dos3) {
  DriveLayout layout;
  EXPECT_TRUE(dos3 ? PlanDos3(g, layout) : PlanWholeDrive(g, layout));
  Sector s;
  TableBytes(g, layout.tables[0], nullptr, s.bytes);
  return s;
}

TEST(GuessGeometry, ReadsOurOwnTablesAtEveryGeometry) {
  constexpr Geometry kGeometries[] = {{306, 4, 17},   {615, 4, 17}, {128, 16, 63},
                                      {1024, 16, 63}, {980, 5, 17}, {40, 2, 9}};
  for (const Geometry& g : kGeometries) {
    for (bool dos3 : {false, true}) {
      SCOPED_TRACE(std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
                   std::to_string(g.sectors) + (dos3 ? " dos3" : ""));
      const Sector first = OurSector(g, dos3);
      EXPECT_EQ(FirstVolumeStart(first.bytes), g.sectors);  // C: starts at the second track
      const Sector boot = Boot(g.heads, g.sectors);
      const GeometryGuess guess = GuessGeometry(first.bytes, boot.bytes);
      EXPECT_EQ(guess.found, GeometryFound::kTable);
      EXPECT_EQ(guess.heads, g.heads);
      EXPECT_EQ(guess.sectors, g.sectors);
    }
  }
}

constexpr std::uint32_t kC0H1S1[3] = {0, 1, 1};

TEST(GuessGeometry, TablesOfOtherShapes) {
  struct Case {
    const char* what;
    std::uint32_t start, count, last[3];
    std::uint32_t heads, sectors;  // 0: not found
    GeometryFound found;
  };
  // lba = (c * heads + h) * sectors + s - 1
  const Case cases[] = {
      // A BIOS's LBA translation: 255 heads, reported as such for the caller to refuse.
      {"255 heads", 63, 31 * 255 * 63 - 63, {30, 254, 63}, 255, 63, GeometryFound::kTable},
      // A volume that ends inside a track: only the one geometry that places both fields.
      {"mid-track end",
       63,
       (10 * 16 + 5) * 63 + 19 - 63 + 1,
       {10, 5, 20},
       16,
       63,
       GeometryFound::kTable},
      // An end field one sector off its LBA: no geometry places both.
      {"end off by one", 63, 128 * 16 * 63 - 63 - 1, {127, 15, 63}, 0, 0, GeometryFound::kUnclear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sector first;
    WriteEntry(first, 0, 0x06, c.start, c.count, kC0H1S1, c.last);
    const GeometryGuess guess = GuessGeometry(first.bytes, Sector().bytes);
    EXPECT_EQ(guess.found, c.found);
    if (c.found == GeometryFound::kTable) {
      EXPECT_EQ(guess.heads, c.heads);
      EXPECT_EQ(guess.sectors, c.sectors);
    }
  }
}

TEST(GuessGeometry, TheBootSectorConfirmsContradictsOrStandsAlone) {
  const Sector ours = OurSector({128, 16, 63}, false);
  struct Case {
    const char* what;
    Sector first, boot;
    GeometryFound found;
    std::uint32_t heads, sectors;
  };
  Sector lba_only;  // CHS fields of all ones: "beyond what CHS can say"
  const std::uint32_t beyond[3] = {1023, 254, 63};
  WriteEntry(lba_only, 0, 0x06, 2048, 100000, beyond, beyond);
  Sector superfloppy = Boot(2, 9);  // a volume without a table, from the drive's first sector
  const Case cases[] = {
      {"agrees", ours, Boot(16, 63), GeometryFound::kTable, 16, 63},
      {"other heads", ours, Boot(255, 63), GeometryFound::kContradicted, 16, 63},
      {"other sectors", ours, Boot(16, 32), GeometryFound::kContradicted, 16, 63},
      {"unformatted volume", ours, Sector(), GeometryFound::kTable, 16, 63},
      {"table without CHS", lba_only, Boot(16, 63), GeometryFound::kBootSector, 16, 63},
      {"table without CHS or boot sector", lba_only, Sector(), GeometryFound::kUnclear, 0, 0},
      {"no table", superfloppy, superfloppy, GeometryFound::kBootSector, 2, 9},
      {"all zero", Sector(), Sector(), GeometryFound::kNoTable, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GeometryGuess guess = GuessGeometry(c.first.bytes, c.boot.bytes);
    EXPECT_EQ(guess.found, c.found);
    EXPECT_EQ(guess.heads, c.heads);
    EXPECT_EQ(guess.sectors, c.sectors);
  }
  EXPECT_EQ(FirstVolumeStart(superfloppy.bytes), 0u);
  EXPECT_EQ(FirstVolumeStart(lba_only.bytes), 2048u);
}

TEST(GuessGeometry, TheFirstVolumeIsTheLowestPrimaryNotTheExtended) {
  Sector first;
  const std::uint32_t c[3] = {100, 0, 1}, d[3] = {127, 15, 63}, e[3] = {0, 1, 1},
                      f[3] = {0, 15, 63};
  WriteEntry(first, 0, 0x05, 1008, 1008 * 28, c, d);  // the extended partition, listed first
  WriteEntry(first, 1, 0x06, 100 * 1008, 1008 * 28, c, d);
  WriteEntry(first, 2, 0x01, 63, 1008 - 63, e, f);
  EXPECT_EQ(FirstVolumeStart(first.bytes), 63u);
  first.bytes[446] = 0x12;  // a boot flag other than 00 and 80: no table at all
  EXPECT_EQ(FirstVolumeStart(first.bytes), 0u);
}

}  // namespace
}  // namespace quarnel
