// Planning a system over what a volume's root holds, on a volume in memory: which files go,
// whether they go in a change of their own first, where the new ones lie, and what is refused.
#include "dos/system_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarnel {
namespace {

// A FAT12 volume of 100 clusters of 4096 bytes, and its root of 512 entries, in memory: the
// room kept for a system is clusters 2 to 65.
Volume Made() {
  Volume v;
  v.spot.letter = 'C';
  v.bpb.cluster_sectors = 8;
  v.bpb.root_entries = 512;
  v.fat_bits = 12;
  v.clusters = 100;
  v.fat.assign(102, 0);
  v.others_differ.assign(1, 0);
  return v;
}

// A file in the root: its name, attributes, first cluster and size, its chain in the FAT.
struct Placed {
  const char* name;
  std::uint8_t attributes;
  std::uint16_t cluster;
  std::uint32_t size;
};

constexpr std::uint8_t kMarked = 0x07;  // read-only, hidden and system, as SYS marks the pair
constexpr std::uint8_t kPlain = 0x20;

// The system files of `kind` with sizes `sizes` (made-up bytes), then COMMAND.COM.
SystemSource Source(DosKind kind, std::vector<std::uint32_t> sizes) {
  SystemSource s;
  s.name = "source";
  s.kind = kind;
  const std::vector<const char*> names =
      kind == DosKind::kFreeDos
          ? std::vector<const char*>{"KERNEL  SYS", "COMMAND COM"}
          : std::vector<const char*>{"IO      SYS", "MSDOS   SYS", "COMMAND COM"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SystemFile f;
    std::memcpy(f.name.data(), names[i], 11);
    f.attributes = IsPair(kind) && i < 2 ? kMarked : kPlain;
    f.bytes.assign(sizes[i], static_cast<std::uint8_t>(i + 1));
    s.files.push_back(f);
  }
  return s;
}

struct Case {
  const char* what;
  std::vector<Placed> root;  // in slots 0, 1, 2... (a name "" leaves its slot free)
  DosKind loader;            // whose loader the boot sector holds (kNone: none)
  SystemSource source;
  bool overwrite;
  const char* refused;  // a part of the refusal, or nullptr
  bool clears_first;
  std::vector<std::uint16_t> freed_first;  // the chains the first change frees
  std::uint16_t kernel;                    // the first cluster of the new kernel's first file
};

TEST(PlanPlacement, FreesTheOldSystemFirstOnlyWhereTheNewOneNeedsItsRoom) {
  const Case cases[] = {
      // 20000 bytes are 5 clusters (2-6), 30000 bytes 8 (7-14); the new IO.SYS takes 6.
      {"MS-DOS again, another IO.SYS",
       {{"IO      SYS", kMarked, 2, 20000}, {"MSDOS   SYS", kMarked, 7, 30000}},
       DosKind::kMsDos,
       Source(DosKind::kMsDos, {24600, 30001, 25000}),
       false,
       nullptr,
       true,
       {2, 7},
       2},
      {"FreeDOS over MS-DOS: its kernel goes anywhere",
       {{"IO      SYS", kMarked, 2, 20000}, {"MSDOS   SYS", kMarked, 7, 30000}},
       DosKind::kMsDos,
       Source(DosKind::kFreeDos, {45000, 60000}),
       true,
       nullptr,
       false,
       {},
       66},
      {"FreeDOS over MS-DOS, without --overwrite",
       {{"IO      SYS", kMarked, 2, 20000}, {"MSDOS   SYS", kMarked, 7, 30000}},
       DosKind::kMsDos,
       Source(DosKind::kFreeDos, {45000, 60000}),
       false,
       "C: holds MS-DOS already (IO.SYS, MSDOS.SYS); --overwrite replaces it with FreeDOS",
       false,
       {},
       0},
      {"MS-DOS over a FreeDOS in the first clusters",
       {{"KERNEL  SYS", kPlain, 2, 45000}, {"COMMAND COM", kPlain, 14, 60000}},
       DosKind::kFreeDos,
       Source(DosKind::kMsDos, {20000, 30000, 25000}),
       true,
       nullptr,
       true,
       {2, 14},
       2},
      {"MS-DOS over a FreeDOS behind the room",
       {{"", 0, 0, 0}, {"", 0, 0, 0}, {"KERNEL  SYS", kPlain, 70, 45000}},
       DosKind::kFreeDos,
       Source(DosKind::kMsDos, {20000, 30000, 25000}),
       true,
       nullptr,
       false,
       {},
       2},
      {"the owner's IO.SYS and MSDOS.SYS",
       {{"", 0, 0, 0},
        {"", 0, 0, 0},
        {"IO      SYS", kPlain, 70, 7},
        {"MSDOS   SYS", kPlain, 71, 9}},
       DosKind::kNone,
       Source(DosKind::kMsDos, {20000, 30000, 25000}),
       false,
       "C: holds files named as MS-DOS's system files are, but not a system's: C:\\IO.SYS and "
       "C:\\MSDOS.SYS; --overwrite replaces them",
       false,
       {},
       0},
      // Their names meet the new pair's in other slots: they go first, or the root would hold
      // each name twice for a moment.
      {"the owner's IO.SYS and MSDOS.SYS, --overwrite",
       {{"", 0, 0, 0},
        {"", 0, 0, 0},
        {"IO      SYS", kPlain, 70, 7},
        {"MSDOS   SYS", kPlain, 71, 9}},
       DosKind::kNone,
       Source(DosKind::kMsDos, {20000, 30000, 25000}),
       true,
       nullptr,
       true,
       {70, 71},
       2},
      // A system file left over, without its other half: a system's, not the owner's.
      {"a lone IO.SYS marked as a system file",
       {{"IO      SYS", kMarked, 2, 20000}},
       DosKind::kMsDos,
       Source(DosKind::kMsDos, {24600, 30001, 25000}),
       false,
       nullptr,
       true,
       {2},
       2},
      // Marked as a system's but loaded by no boot sector: still a system, replaced as one.
      {"a marked pair that no boot sector loads",
       {{"IO      SYS", kMarked, 2, 20000}, {"MSDOS   SYS", kMarked, 7, 30000}},
       DosKind::kNone,
       Source(DosKind::kMsDos, {24600, 30001, 25000}),
       false,
       nullptr,
       true,
       {2, 7},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v = Made();
    Folder root;
    root.slots_per = 512;
    root.bytes.assign(512 * 32, 0);
    for (std::size_t i = 0; i < c.root.size(); ++i) {
      const Placed& p = c.root[i];
      if (p.name[0] == '\0') {
        root.bytes[i * 32] = kSlotFree;
        continue;
      }
      FolderEntry e;
      std::memcpy(e.name.data(), p.name, 11);
      e.attributes = p.attributes;
      e.cluster = p.cluster;
      e.size = p.size;
      PutEntry(e, root.bytes.data() + i * 32);
      const std::uint32_t n = ClustersFor(p.size, 4096);
      for (std::uint32_t k = 0; k < n; ++k) {
        v.fat[p.cluster + k] = k + 1 < n ? static_cast<std::uint16_t>(p.cluster + k + 1) : 0xFFF;
      }
    }
    std::array<std::uint8_t, 512> boot{};
    if (c.loader != DosKind::kNone) boot = BootWithLoader(c.loader, boot.data());
    // Nothing is read: the root is in memory, and no file there has the new bytes' size.
    Store none{"img", -1, 0, 0, 0};
    Change change(none, v);
    change.folders.emplace(0, root);
    SystemRequest request;
    request.overwrite = c.overwrite;
    SystemPlan plan;
    const Error e = PlanPlacement(change, boot.data(), c.source, request, plan);
    if (c.refused != nullptr) {
      EXPECT_EQ(e.cause(), Cause::kRefused);
      EXPECT_NE(e.what().find(c.refused), std::string::npos) << e.what();
      continue;
    }
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(plan.clears_first, c.clears_first);
    EXPECT_EQ(change.to_free, c.freed_first);
    // The new kernel's first file: its entry where its DOS wants it, its chain whole.
    const std::vector<Entry> now = Entries(plan.place->folders.at(0));
    const auto kernel = std::find_if(
        now.begin(), now.end(), [&](const Entry& x) { return x.name == c.source.files[0].name; });
    ASSERT_NE(kernel, now.end());
    EXPECT_EQ(kernel->cluster, c.kernel);
    if (IsPair(c.source.kind)) {
      EXPECT_EQ(kernel->slot, 0u);
    }
    bool whole = false;
    EXPECT_EQ(ChainOf(*plan.after, kernel->cluster, 100, whole).size(),
              ClustersFor(c.source.files[0].bytes.size(), 4096));
    EXPECT_TRUE(whole);
    // Each name once in the root the new system leaves.
    for (const SystemFile& f : c.source.files) {
      EXPECT_EQ(
          std::count_if(now.begin(), now.end(), [&](const Entry& x) { return x.name == f.name; }),
          1)
          << ShortName(f.name);
    }
  }
}

}  // namespace
}  // namespace quarnel
