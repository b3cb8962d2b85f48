// Edits of single folder entries, on folders held in memory by a change: the bytes each edit
// leaves in a slot and the slots it marks to be written.
#include "dos/entry_edit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"

namespace quarnel {
namespace {

// A folder at `cluster` whose slots are "." (at `cluster`), ".." (at `up`) and one file, as a
// change holds it after reading it.
Folder MadeFolder(std::uint16_t cluster, std::uint16_t up) {
  Folder f;
  f.cluster = cluster;
  f.chain = {cluster};
  f.bytes.assign(std::size_t{4} * 32, 0);
  std::memcpy(f.bytes.data(), ".          ", 11);
  std::memcpy(f.bytes.data() + 32, "..         ", 11);
  std::memcpy(f.bytes.data() + 64, "README  TXT", 11);
  for (std::size_t slot = 0; slot < 3; ++slot) {
    std::uint8_t* b = f.bytes.data() + slot * 32;
    b[11] = slot < 2 ? kAttrFolder : kAttrArchive;
    b[22] = 0x21;  // a time and a date, which no edit may touch
    b[25] = 0x5A;
    StoreLe16(b + 26, slot == 0 ? cluster : slot == 1 ? up : 40);
    if (slot == 2) StoreLe32(b + 28, 1234);
  }
  return f;
}

Entry FileEntry() {
  Entry e;
  std::memcpy(e.name.data(), "README  TXT", 11);
  e.attributes = kAttrArchive;
  e.cluster = 40;
  e.size = 1234;
  e.first = e.slot = 2;
  return e;
}

struct Fixture {
  Store store;
  Volume volume;
  Change change{store, volume};
  Fixture() { store.name = "drive.img"; }
  Folder& Add(std::uint16_t cluster, std::uint16_t up) {
    return change.folders[cluster] = MadeFolder(cluster, up);
  }
};

TEST(ChangeAttributes, SetsAndClearsOnlyTheAttributeByte) {
  struct Case {
    std::uint8_t set, clear;
    std::uint8_t now;  // the attributes after, from A (20h)
    bool changed;
  };
  constexpr Case kCases[] = {
      {kAttrReadOnly, 0, kAttrArchive | kAttrReadOnly, true},
      {kAttrHidden | kAttrSystem, 0, kAttrArchive | kAttrHidden | kAttrSystem, true},
      {0, kAttrArchive, 0, true},
      {kAttrArchive, 0, kAttrArchive, false},  // as asked already: nothing written
      {0, kAttrReadOnly, kAttrArchive, false},
      {kAttrReadOnly, kAttrArchive, kAttrReadOnly, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.set) + " set, " + std::to_string(c.clear) + " cleared");
    Fixture x;
    Folder& folder = x.Add(7, 0);
    const std::vector<std::uint8_t> before = folder.bytes;
    std::uint8_t now = 0xFF;
    bool changed = !c.changed;
    ASSERT_FALSE(ChangeAttributes(x.change, 7, FileEntry(), c.set, c.clear, now, changed));
    EXPECT_EQ(now, c.now);
    EXPECT_EQ(changed, c.changed);
    std::vector<std::uint8_t> want = before;
    want[2 * 32 + 11] = c.now;
    EXPECT_EQ(folder.bytes, want);
    EXPECT_EQ(x.change.dirty.size(), c.changed ? 1u : 0u);
  }
}

TEST(ChangeAttributes, ASecondChangeSeesTheFirst) {
  // The same file named twice in one run: the second finds the bits set by the first.
  Fixture x;
  x.Add(7, 0);
  std::uint8_t now = 0;
  bool changed = false;
  ASSERT_FALSE(ChangeAttributes(x.change, 7, FileEntry(), kAttrReadOnly, 0, now, changed));
  ASSERT_TRUE(changed);
  ASSERT_FALSE(ChangeAttributes(x.change, 7, FileEntry(), kAttrReadOnly, 0, now, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(x.change.dirty.size(), 1u);
}

TEST(RenamedSlot, PutsTheNameAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::uint8_t first;  // the byte stored first
  };
  constexpr Case kCases[] = {{"NOTES   DOC", 'N'},
                             {"\xE5"
                              "BC     TXT",
                              0x05},
                             {"README  TXT", 'R'}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Folder folder = MadeFolder(7, 0);
    std::array<char, 11> name;
    std::memcpy(name.data(), c.name, 11);
    const std::array<std::uint8_t, 32> bytes = RenamedSlot(folder, FileEntry(), name);
    EXPECT_EQ(bytes[0], c.first);
    EXPECT_EQ(std::memcmp(bytes.data() + 1, c.name + 1, 10), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 11, folder.SlotBytes(2) + 11, 21), 0);
  }
}

TEST(PointUpTo, RewritesTheClusterOfDotDotOnce) {
  Fixture x;
  Folder& moved = x.Add(9, 5);
  ASSERT_FALSE(PointUpTo(x.change, 9, 0x1234));
  EXPECT_EQ(LoadLe16(moved.SlotBytes(1) + 26), 0x1234);
  EXPECT_EQ(moved.SlotBytes(1)[22], 0x21);
  EXPECT_EQ(LoadLe16(moved.SlotBytes(0) + 26), 9);  // "." stays
  ASSERT_EQ(x.change.dirty.size(), 1u);
  EXPECT_EQ(x.change.dirty[0], (std::pair<std::uint16_t, std::size_t>{9, 1}));
  ASSERT_FALSE(PointUpTo(x.change, 9, 0x1234));  // there already: nothing more to write
  EXPECT_EQ(x.change.dirty.size(), 1u);
  ASSERT_FALSE(PointUpTo(x.change, 9, 0));  // to the root
  EXPECT_EQ(LoadLe16(moved.SlotBytes(1) + 26), 0);
}

TEST(PointUpTo, LeavesAFolderWithoutDotDot) {
  Fixture x;
  Folder& odd = x.Add(9, 5);
  odd.bytes[32] = 'X';  // its second slot is no ".."
  const std::vector<std::uint8_t> before = odd.bytes;
  ASSERT_FALSE(PointUpTo(x.change, 9, 3));
  EXPECT_EQ(odd.bytes, before);
  EXPECT_TRUE(x.change.dirty.empty());
}

TEST(IsBelow, FollowsDotDotUpToTheRoot) {
  // The tree: root > 5 > 8 > 9; and 20 and 21 whose ".." entries point at each other.
  struct Case {
    std::uint16_t inside, folder;
    bool below;
  };
  constexpr Case kCases[] = {
      {9, 5, true},    // two levels down
      {9, 9, true},    // the folder itself
      {8, 5, true},    // one level down
      {5, 9, false},   // above it
      {0, 5, false},   // the root lies below nothing
      {20, 5, false},  // a loop ends, at the depth DOS reaches
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.inside) + " below " + std::to_string(c.folder));
    Fixture x;
    x.Add(5, 0);
    x.Add(8, 5);
    x.Add(9, 8);
    x.Add(20, 21);
    x.Add(21, 20);
    bool below = !c.below;
    ASSERT_FALSE(IsBelow(x.change, c.inside, c.folder, below));
    EXPECT_EQ(below, c.below);
    EXPECT_TRUE(x.change.dirty.empty());
  }
}

}  // namespace
}  // namespace quarnel
