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

// All zero until written, so a plain Sector() stands for an unwritten sector: without 55AA at its
// end it passes neither as a partition table nor as a FAT boot sector. The struct around the array
// lets sectors be returned and copied by value into the case tables.
struct Sector {
  std::uint8_t bytes[512] = {};
};

// Stores the low byte first, as the table's start and count fields are read back: 2048 (0x800)
// becomes 00 08 00 00.
void Little32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An entry spelled out field by field: its CHS fields given as cylinder, head, sector.
void WriteEntry(Sector& s, int n, std::uint8_t type, std::uint32_t start, std::uint32_t count,
                const std::uint32_t first[3], const std::uint32_t last[3]) {
  // The entry's boot flag, e[0], is left as it was, so on a fresh sector it is 00, one of the two
  // values a well-formed table may have.
  std::uint8_t* e = s.bytes + 446 + static_cast<std::ptrdiff_t>(16) * n;
  // The entry's start address is at e + 1 and its end address at e + 5, with the type byte between
  // them.
  for (int k = 0; k < 2; ++k) {
    const std::uint32_t* chs = k == 0 ? first : last;
    std::uint8_t* f = e + 1 + static_cast<std::ptrdiff_t>(4) * k;
    f[0] = static_cast<std::uint8_t>(chs[1]);
    // The sector number takes the low six bits, and bits 8 and 9 of the cylinder the top two.
    // Cylinder 1023 with sector 63 gives FF here and FF in the next byte.
    f[1] = static_cast<std::uint8_t>(chs[2] | (chs[0] >> 8 & 3) << 6);
    f[2] = static_cast<std::uint8_t>(chs[0]);
  }
  e[4] = type;
  Little32(e + 8, start);
  Little32(e + 12, count);
  // Without this signature the entries would not count as a table at all; each call writes it, so
  // one entry is enough.
  s.bytes[510] = 0x55;
  s.bytes[511] = 0xAA;
}

// A FAT boot sector that names `heads` and `track` sectors per track.
Sector Boot(std::uint32_t heads, std::uint32_t track) {
  // Sets just what FatBootSector asks for (the jump, the sector size, the signature) and the two
  // figures GuessGeometry reads. Those are 16-bit fields of which only the low byte is written, so
  // `heads` and `track` must stay below 256.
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
  // A plan that fails is reported, but does not stop the test here.
  EXPECT_TRUE(dos3 ? PlanDos3(g, layout) : PlanWholeDrive(g, layout));
  Sector s;
  TableBytes(g, layout.tables[0], nullptr, s.bytes);
  return s;
}

// The round trip: what the partitioning writes must be read back as the same heads and sectors per
// track. The list includes 1024,16,63, the largest geometry ChooseGeometry accepts. A field at
// cylinder 1023, head 15 still counts there, since only heads from 254 up mark an address as
// unknown.
TEST(GuessGeometry, ReadsOurOwnTablesAtEveryGeometry) {
  constexpr Geometry kGeometries[] = {{306, 4, 17},   {615, 4, 17}, {128, 16, 63},
                                      {1024, 16, 63}, {980, 5, 17}, {40, 2, 9}};
  for (const Geometry& g : kGeometries) {
    for (bool dos3 : {false, true}) {
      SCOPED_TRACE(std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
                   std::to_string(g.sectors) + (dos3 ? " dos3" : ""));
      const Sector first = OurSector(g, dos3);
      EXPECT_EQ(FirstVolumeStart(first.bytes), g.sectors);  // C: starts at the second track
      // Built with the same figures as the table; any others would turn the result into
      // kContradicted.
      const Sector boot = Boot(g.heads, g.sectors);
      const GeometryGuess guess = GuessGeometry(first.bytes, boot.bytes);
      EXPECT_EQ(guess.found, GeometryFound::kTable);
      EXPECT_EQ(guess.heads, g.heads);
      EXPECT_EQ(guess.sectors, g.sectors);
    }
  }
}

// Its sector is (0 * heads + 1) * sectors + 1 - 1, which is just the sectors per track. With an
// entry that starts at 63 it therefore settles on 63 sectors per track, whatever the number of
// heads.
constexpr std::uint32_t kC0H1S1[3] = {0, 1, 1};

// The mid-track case needs the search. The highest head and sector used are 5 and 20, but 6 heads
// and 20 sectors would put the start at 20, not 63. The start then fixes 63 sectors, and the end,
// (10 * heads + 5) * 63 + 19 = 10414, fits 16 heads alone. In the off-by-one case the end would
// have to be sector 129022, which no number of heads gives with 63 sectors per track.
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
    // A zero sector as the boot sector names no figures, so the table alone decides.
    const GeometryGuess guess = GuessGeometry(first.bytes, Sector().bytes);
    EXPECT_EQ(guess.found, c.found);
    // GuessGeometry returns before it fills in heads and sectors when the fields are unclear, so
    // they are compared only where a geometry was found.
    if (c.found == GeometryFound::kTable) {
      EXPECT_EQ(guess.heads, c.heads);
      EXPECT_EQ(guess.sectors, c.sectors);
    }
  }
}

// Where the two disagree, the guess keeps the table's figures in heads and sectors, hence 16 and
// 63 even beside a boot sector that names 255 heads.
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
  // Both fields are dropped as unknown, but the entry has a type and a count, so the table itself
  // is well formed. That is why it gives kUnclear without a boot sector, and not kNoTable.
  WriteEntry(lba_only, 0, 0x06, 2048, 100000, beyond, beyond);
  // Its entry area is all zero and would pass as an empty table; the check for a FAT boot sector
  // comes first and keeps it from being read as one.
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
  // The start comes from the entry's LBA field, so unusable CHS fields do not matter.
  EXPECT_EQ(FirstVolumeStart(lba_only.bytes), 2048u);
}

TEST(GuessGeometry, TheFirstVolumeIsTheLowestPrimaryNotTheExtended) {
  Sector first;
  const std::uint32_t c[3] = {100, 0, 1}, d[3] = {127, 15, 63}, e[3] = {0, 1, 1},
                      f[3] = {0, 15, 63};
  // With 1008 sectors to a cylinder (16 * 63), the three entries start at 1008, 100800 and 63. The
  // last one listed wins, so the order in the table decides nothing.
  WriteEntry(first, 0, 0x05, 1008, 1008 * 28, c, d);  // the extended partition, listed first
  WriteEntry(first, 1, 0x06, 100 * 1008, 1008 * 28, c, d);
  WriteEntry(first, 2, 0x01, 63, 1008 - 63, e, f);
  EXPECT_EQ(FirstVolumeStart(first.bytes), 63u);
  // One bad flag discredits the whole table, though the other two entries are unchanged.
  first.bytes[446] = 0x12;  // a boot flag other than 00 and 80: no table at all
  EXPECT_EQ(FirstVolumeStart(first.bytes), 0u);
}

// ---- An import's choice of geometry.

GeometryGuess Laid(GeometryFound found, std::uint32_t heads, std::uint32_t sectors) {
  // Leaves boot_heads and boot_sectors at 0, as for a boot sector that says nothing.
  GeometryGuess g;
  g.found = found;
  g.heads = heads;
  g.sectors = sectors;
  return g;
}

TEST(ChooseGeometry, TheFirstClueThatCountsAndTheRefusals) {
  constexpr std::int64_t kDrive = std::int64_t{64} * 16 * 32;  // sectors of a 64,16,32 drive
  std::uint16_t size_c = 0;
  std::uint8_t size_h = 0, size_s = 0;
  VhdSizeGeometry(kDrive, size_c, size_h, size_s);  // what a tool that is told nothing writes
  // A footer equal to the size's own geometry is passed over only where the table differs from it.
  // If both were 16 heads and 32 sectors, the footer would count and the case would test nothing.
  ASSERT_FALSE(size_h == 16 && size_s == 32) << "the size's geometry must differ for the case";
  const GeometryGuess table = Laid(GeometryFound::kTable, 16, 32);
  const GeometryGuess none;
  struct Case {
    const char* what;
    bool has_chs;
    Geometry chs;
    bool vhd;
    Geometry footer;
    GeometryGuess guess;
    std::int64_t sectors;
    std::string chosen;  // "C,H,S from WHERE", or the error's words
  };
  // Cylinders are the drive's length divided by heads * sectors, rounded down: 32868 / 512 gives
  // 64 in the boot sector case, and 511 / 512 gives 0, too small for a cylinder. A 0 given with
  // -chs gets the range message instead. In the last case the advice is worked out from the table:
  // 32768 / 512 = 64, so 64,16,32.
  const Case cases[] = {
      {"-chs first", true, {64, 16, 32}, true, {10, 4, 17}, table, kDrive, "64,16,32 from -chs"},
      {"a VHD's footer next",
       false,
       {},
       true,
       {64, 16, 32},
       none,
       kDrive,
       "64,16,32 from the VHD's footer"},
      {"the table where no footer",
       false,
       {},
       false,
       {},
       table,
       kDrive,
       "64,16,32 from the partition table"},
      {"a raw drive has no footer",
       false,
       {},
       false,
       {10, 4, 17},
       table,
       kDrive,
       "64,16,32 from the partition table"},
      {"the boot sector",
       false,
       {},
       false,
       {},
       Laid(GeometryFound::kBootSector, 16, 32),
       kDrive + 100,
       "64,16,32 from the first volume's boot sector"},
      {"a footer that says go by the size",
       false,
       {},
       true,
       {65535, 16, 255},
       table,
       kDrive,
       "64,16,32 from the partition table"},
      {"a footer of the size's own geometry, the table another",
       false,
       {},
       true,
       {size_c, size_h, size_s},
       table,
       kDrive,
       "64,16,32 from the partition table"},
      {"nothing says",
       false,
       {},
       true,
       {65535, 16, 255},
       none,
       kDrive,
       "d: no partition table to read the geometry from; give -chs C,H,S"},
      {"beyond the bridgeboard",
       true,
       {2000, 16, 32},
       false,
       {},
       none,
       kDrive,
       "d: the geometry 2000,16,32 (from -chs) is beyond 1024,16,63, which a bridgeboard cannot "
       "address; make the emulator's drive with a CHS of at most 1024,16,63"},
      {"no cylinders given",
       true,
       {0, 16, 32},
       false,
       {},
       none,
       kDrive,
       "d: the geometry 0,16,32 (from -chs) is beyond 1024,16,63, which a bridgeboard cannot "
       "address; make the emulator's drive with a CHS of at most 1024,16,63"},
      {"a footer of 17 heads",
       false,
       {},
       true,
       {64, 17, 32},
       none,
       kDrive,
       "d: the geometry 64,17,32 (from the VHD's footer) is beyond 1024,16,63, which a "
       "bridgeboard cannot address; make the emulator's drive with a CHS of at most 1024,16,63"},
      {"less than a cylinder",
       false,
       {},
       false,
       {},
       table,
       16 * 32 - 1,
       "d: smaller than one cylinder of 16 heads and 32 sectors"},
      {"-chs against the table",
       true,
       {64, 16, 33},
       false,
       {},
       table,
       kDrive,
       "d: -chs says 64,16,33, but the partition table is laid out for 16 heads and 32 sectors "
       "per track; give -chs 64,16,32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeometryClues clues;
    clues.has_chs = c.has_chs;
    clues.chs = c.chs;
    // With this false the footer's fields are ignored even when filled in, as in the raw drive
    // case.
    clues.vhd = c.vhd;
    // The footer's fields are narrower than Geometry's, so a case's footer must fit 16, 8 and 8
    // bits; 65535,16,255 just does.
    clues.footer.cylinders = static_cast<std::uint16_t>(c.footer.cylinders);
    clues.footer.heads = static_cast<std::uint8_t>(c.footer.heads);
    clues.footer.sectors = static_cast<std::uint8_t>(c.footer.sectors);
    clues.guess = c.guess;
    clues.sectors = c.sectors;
    Geometry g;
    std::string from;
    const Error e = ChooseGeometry("d", clues, g, from);
    // Success and refusal become one string, so a case that ends the wrong way shows in the
    // failure what came out instead.
    const std::string chosen = e ? e.Message()
                                 : std::to_string(g.cylinders) + "," + std::to_string(g.heads) +
                                       "," + std::to_string(g.sectors) + " from " + from;
    EXPECT_EQ(chosen, c.chosen);
  }
}

TEST(LayoutProblem, RefusesSectorsThatSayMoreThanOneThing) {
  GeometryGuess contradicted = Laid(GeometryFound::kContradicted, 16, 63);
  // The message quotes both pairs of figures, so the boot sector's must be set here as well; Laid
  // leaves them at 0.
  contradicted.boot_heads = 255;
  contradicted.boot_sectors = 63;
  const struct {
    GeometryGuess guess;
    std::string message;  // empty: no problem
  } cases[] = {
      {contradicted,
       "d: its partition table is laid out for 16 heads and 63 sectors per track, its first "
       "volume for 255 and 63; repair the drive in the emulator first"},
      {Laid(GeometryFound::kUnclear, 0, 0),
       "d: its partition table's CHS fields fit no one geometry; give -chs C,H,S"},
      {Laid(GeometryFound::kTable, 16, 63), ""},
      {Laid(GeometryFound::kNoTable, 0, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // An Error that reports no problem has an empty message, so this one comparison also covers
    // the guesses that must pass.
    EXPECT_EQ(LayoutProblem("d", c.guess).Message(), c.message);
  }
}

}  // namespace
}  // namespace quarnel
