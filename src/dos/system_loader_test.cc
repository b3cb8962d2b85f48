// Telling the system on a volume and whether its boot sector loads it: the names, the places
// MS-DOS's loader needs, and the boot sectors of ours and of a DOS's own; our loader put in.
#include "dos/system_loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dos/boot/loadercode.h"

namespace quarnel {
namespace {

// A FAT12 volume of 100 clusters of 4096 bytes, with chains 2-6 (IO.SYS), 7-14 (MSDOS.SYS),
// 20, 22, 24 (a file in pieces) and 30-69 (a file too large for the FreeDOS loader).
Volume Made() {
  // The sizes used in the tests are picked to fit these chains, so a change here has to be matched
  // there: 20000 bytes take (20000 + 4095) / 4096 = 5 clusters, as in 2-6, and 30000 bytes take 8,
  // as in 7-14.
  Volume v;
  v.bpb.cluster_sectors = 8;
  v.fat_bits = 12;
  v.clusters = 100;
  // Data clusters are numbered from 2, so 100 of them need 102 entries; an entry left at 0 belongs
  // to no chain.
  v.fat.assign(102, 0);
  const auto chain = [&](std::vector<std::uint16_t> clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      // Each cluster's entry holds the number of the next one, and the last holds the end mark:
      // for 20, 22, 24, entry 20 holds 22, entry 22 holds 24 and entry 24 the mark.
      v.fat[clusters[i]] = i + 1 < clusters.size() ? clusters[i + 1] : v.EndMark();
    }
  };
  chain({2, 3, 4, 5, 6});
  chain({7, 8, 9, 10, 11, 12, 13, 14});
  chain({20, 22, 24});
  std::vector<std::uint16_t> large;
  for (std::uint16_t c = 30; c < 70; ++c) large.push_back(c);
  chain(large);
  return v;
}

// `name` must have at least 11 characters in the padded 8.3 form, as 11 bytes are copied whatever
// its length. Attributes 07h are read-only, hidden and system; the system bit makes FindSystem
// keep a pair or kernel that no boot sector loads.
Entry File(const char* name, std::uint16_t cluster, std::uint32_t size, std::size_t slot) {
  Entry e;
  std::memcpy(e.name.data(), name, 11);
  e.attributes = 0x07;
  e.cluster = cluster;
  e.size = size;
  // FindSystem compares both fields for MS-DOS and PC-DOS, wanting 0 and 0 for the first file and
  // 1 and 1 for the second.
  e.first = slot;
  e.slot = slot;
  return e;
}

// The entry as the owner's own file: archive, not marked as a system file.
Entry Plain(Entry e) {
  // This replaces 07h as a whole, so the system bit goes too, and FindSystem then reports the
  // files only if the boot sector loads them.
  e.attributes = 0x20;
  return e;
}

// A boot sector: `code` (510 bytes, or none: zeros) with the 55AA signature.
std::array<std::uint8_t, 512> Boot(const std::uint8_t* code, const char* named = nullptr) {
  std::array<std::uint8_t, 512> b{};
  if (code) std::memcpy(b.data(), code, 510);
  // Offset 400 lies within bytes 36 to 509, where FindSystem searches for the name; the 11 bytes
  // leave out the terminating zero.
  if (named) std::memcpy(b.data() + 400, named, 11);  // a DOS's own loader names its file
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Each row pairs a root with a boot sector, and most rows that must not load break a single
// condition. IO.SYS at cluster 20 has the 3 clusters that 9000 bytes need, but does not start at
// 2.
TEST(FindSystem, TellsTheDosByItsFilesAndWhetherItsBootSectorLoadsIt) {
  const Volume v = Made();
  const Entry io = File("IO      SYS", 2, 20000, 0);
  const Entry msdos = File("MSDOS   SYS", 7, 30000, 1);
  const std::array<std::uint8_t, 512> ms = Boot(kMsDosLoaderCode);
  const std::array<std::uint8_t, 512> fd = Boot(kFreeDosLoaderCode);
  const std::array<std::uint8_t, 512> none = Boot(nullptr);
  // With zeros where the loader's code would be, `ours` is false, so `loads` can come only from
  // the name found in the code.
  const std::array<std::uint8_t, 512> own = Boot(nullptr, "IO      SYS");
  struct Case {
    const char* what;
    std::vector<Entry> root;
    const std::array<std::uint8_t, 512>* boot;
    DosKind kind;
    bool ours;
    bool loads;
  };
  // The large kernel's 160000 bytes take 40 clusters, 163840 bytes, over the limit of 158208
  // (27000h - 600h), while the 3 clusters of the one in pieces stay far below it. PC-DOS is paired
  // with the MS-DOS loader because both kinds share it.
  const Case cases[] = {
      {"nothing", {File("README  TXT", 20, 9000, 0)}, &ms, DosKind::kNone, false, false},
      {"MS-DOS as SYS places it, our loader", {io, msdos}, &ms, DosKind::kMsDos, true, true},
      {"MS-DOS, the DOS's own boot sector", {io, msdos}, &own, DosKind::kMsDos, false, true},
      {"MS-DOS, a boot sector that loads no system",
       {io, msdos},
       &none,
       DosKind::kMsDos,
       false,
       false},
      {"MS-DOS, FreeDOS's loader", {io, msdos}, &fd, DosKind::kMsDos, false, false},
      {"MS-DOS, the pair swapped",
       {File("MSDOS   SYS", 7, 30000, 0), File("IO      SYS", 2, 20000, 1)},
       &ms,
       DosKind::kMsDos,
       true,
       false},
      {"MS-DOS, IO.SYS not from the first data cluster",
       {File("IO      SYS", 20, 9000, 0), msdos},
       &ms,
       DosKind::kMsDos,
       true,
       false},
      {"MS-DOS, IO.SYS longer than its chain",
       {File("IO      SYS", 2, 30000, 0), msdos},
       &ms,
       DosKind::kMsDos,
       true,
       false},
      {"IO.SYS without MSDOS.SYS", {io}, &ms, DosKind::kNone, false, false},
      // Not marked and loaded by no boot sector: files of the owner's that bear the names.
      {"MS-DOS's names on plain files",
       {Plain(File("IO      SYS", 2, 20000, 0)), Plain(File("MSDOS   SYS", 7, 30000, 1))},
       &none,
       DosKind::kNone,
       false,
       false},
      {"MS-DOS's names, one file marked",
       {File("IO      SYS", 2, 20000, 0), Plain(File("MSDOS   SYS", 7, 30000, 1))},
       &none,
       DosKind::kNone,
       false,
       false},
      {"MS-DOS's files unmarked that our loader loads",
       {Plain(File("IO      SYS", 2, 20000, 0)), Plain(File("MSDOS   SYS", 7, 30000, 1))},
       &ms,
       DosKind::kMsDos,
       true,
       true},
      // A system further down the list is found behind names that are none.
      {"FreeDOS behind MS-DOS's names on plain files",
       {Plain(File("IO      SYS", 40, 100, 3)), Plain(File("MSDOS   SYS", 41, 100, 4)),
        Plain(File("KERNEL  SYS", 20, 12000, 5))},
       &fd,
       DosKind::kFreeDos,
       true,
       true},
      {"PC-DOS",
       {File("IBMBIO  COM", 2, 20000, 0), File("IBMDOS  COM", 7, 30000, 1)},
       &ms,
       DosKind::kPcDos,
       true,
       true},
      {"FreeDOS in pieces, anywhere",
       {File("KERNEL  SYS", 20, 12000, 5)},
       &fd,
       DosKind::kFreeDos,
       true,
       true},
      {"FreeDOS larger than its loader loads",
       {File("KERNEL  SYS", 30, 160000, 0)},
       &fd,
       DosKind::kFreeDos,
       true,
       false},
      {"FreeDOS, MS-DOS's loader",
       {File("KERNEL  SYS", 20, 12000, 0)},
       &ms,
       DosKind::kFreeDos,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SystemFound found = FindSystem(v, c.root, c.boot->data());
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.ours, c.ours);
    EXPECT_EQ(found.loads, c.loads);
  }
}

// The last three names differ from known ones in the base name or only in the extension, so a
// match on part of the 11 bytes would fail here.
TEST(IsSystemName, KnowsEveryDosFileAndTheShellAndNothingElse) {
  const struct {
    const char* name;
    bool system;
  } cases[] = {
      {"IO      SYS", true},  {"MSDOS   SYS", true},  {"IBMBIO  COM", true},
      {"IBMDOS  COM", true},  {"KERNEL  SYS", true},  {"COMMAND COM", true},
      {"CONFIG  SYS", false}, {"IO      COM", false}, {"COMMAND EXE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 11> name{};
    std::memcpy(name.data(), c.name, 11);
    EXPECT_EQ(IsSystemName(name), c.system);
  }
}

TEST(BootWithLoader, PutsTheLoaderBehindTheJumpAndKeepsTheBpb) {
  std::array<std::uint8_t, 512> old{};
  // The pattern makes kept bytes recognizable and gives F2h and F9h at 510 and 511, so the 55AA
  // found later must have been written by BootWithLoader.
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7);
  for (DosKind kind : {DosKind::kMsDos, DosKind::kFreeDos}) {
    SCOPED_TRACE(DosKindName(kind));
    const std::uint8_t* loader = kind == DosKind::kMsDos ? kMsDosLoaderCode : kFreeDosLoaderCode;
    const std::array<std::uint8_t, 512> made = BootWithLoader(kind, old.data());
    EXPECT_EQ(std::memcmp(made.data(), loader, 3), 0) << "the jump";
    EXPECT_EQ(std::memcmp(made.data() + 3, old.data() + 3, 59), 0) << "the BPB, bytes 3 to 61";
    EXPECT_EQ(std::memcmp(made.data() + 62, loader + 62, 448), 0) << "the code, bytes 62 to 509";
    EXPECT_EQ(made[510], 0x55);
    EXPECT_EQ(made[511], 0xAA);
    // Our own boot sector, as FindSystem tells it.
    Volume v = Made();
    const Entry kernel = kind == DosKind::kMsDos ? File("IO      SYS", 2, 20000, 0)
                                                 : File("KERNEL  SYS", 20, 12000, 0);
    // FindSystem compares the jump and the code but not the BPB, so the patterned BPB does no
    // harm; the geometry comes from `v`.
    std::vector<Entry> root{kernel};
    // Without the second file FindSystem would pass over MS-DOS, and `ours` would stay false
    // however good the boot sector.
    if (kind == DosKind::kMsDos) root.push_back(File("MSDOS   SYS", 7, 30000, 1));
    EXPECT_TRUE(FindSystem(v, root, made.data()).ours);
  }
}

TEST(DosKindName, NamesEachDos) {
  EXPECT_EQ(DosKindName(DosKind::kMsDos), "MS-DOS");
  EXPECT_EQ(DosKindName(DosKind::kPcDos), "PC-DOS");
  EXPECT_EQ(DosKindName(DosKind::kFreeDos), "FreeDOS");
  EXPECT_EQ(DosKindName(DosKind::kNone), "no DOS");
}

}  // namespace
}  // namespace quarnel
