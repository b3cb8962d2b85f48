// The index of a folder's names: it finds what a whole read of the folder finds, through every
// edit a change makes, and it hands out numbered names as a scan from ~1 would.
#include "dos/name_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dos/folder_entry.h"
#include "dos/mounted.h"
#include "dos/names.h"
#include "dos/volume.h"

namespace quarnel {
namespace {

std::array<char, 11> Name11(const char* text) {
  std::array<char, 11> name;
  std::memcpy(name.data(), text, 11);
  return name;
}

// A folder of `slots` free slots (no end mark: every slot lies before its end).
Folder FreeFolder(std::size_t slots) {
  Folder f;
  f.cluster = 5;
  f.slots_per = 64;
  f.bytes.assign(slots * 32, 0);
  for (std::size_t i = 0; i < slots; ++i) FreeEntryBytes(f.bytes.data() + i * 32);
  return f;
}

// Writes the entry `name` with the long name `long_name` (none where empty) from slot `at`
// on, as AddEntry does, telling the index; the slot of the short entry.
std::size_t Put(Folder& f, std::size_t at, const std::array<char, 11>& name,
                const std::string& long_name, std::uint8_t attributes = kAttrArchive) {
  const std::vector<std::uint16_t> units = Utf16(long_name);
  const std::size_t long_slots = (units.size() + 12) / 13;
  const Forgotten gone = ForgetNames(f, at, at + long_slots);
  for (std::size_t k = 0; k < long_slots; ++k) {
    PutLongNameSlot(f.bytes.data() + (at + k) * 32, static_cast<int>(long_slots - k), k == 0, units,
                    NameSum(name));
  }
  FolderEntry e;
  e.name = name;
  e.attributes = attributes;
  PutEntry(e, f.bytes.data() + (at + long_slots) * 32);
  LearnNames(f, gone);
  return at + long_slots;
}

// Frees slots `first` to `last`, telling the index.
void Free(Folder& f, std::size_t first, std::size_t last) {
  const Forgotten gone = ForgetNames(f, first, last);
  for (std::size_t i = first; i <= last; ++i) MarkSlotFree(f.bytes.data() + i * 32);
  LearnNames(f, gone);
}

// What a whole read of the folder finds for `name`: the slot, or -1.
long Scanned(const Folder& f, std::string_view name) {
  const std::vector<Entry> entries = Entries(f);
  const Entry* e = Lookup(entries, name);
  return e == nullptr ? -1 : static_cast<long>(e->slot);
}

long Indexed(Folder& f, std::string_view name) {
  Entry found;
  return FindNamed(f, name, found) ? static_cast<long>(found.slot) : -1;
}

TEST(ReadEntryAt, GivesEachEntryWhatReadingForwardGives) {
  // Folders of slots drawn from what long names leave, whole and broken: starts, middles
  // and ends of a name in and out of order, wrong checksums, free slots between.
  std::mt19937 random(29);
  const std::array<char, 11> names[] = {Name11("LONGNA~1TXT"), Name11("LONGNA~2TXT"),
                                        Name11("README  TXT")};
  const std::vector<std::uint16_t> units = Utf16("a long name of thirty characters");
  int entries = 0;
  int long_names = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> slots(48 * 32, 0);
    for (std::size_t i = 0; i < 48; ++i) {
      std::uint8_t* s = slots.data() + i * 32;
      const auto& name = names[random() % 3];
      const std::uint8_t sum = NameSum(names[random() % 2 == 0 ? 0 : random() % 3]);
      const int kind = static_cast<int>(random() % 10);
      if (kind < 3) {
        FolderEntry e;
        e.name = name;
        PutEntry(e, s);
      } else if (kind < 4) {
        FreeEntryBytes(s);
      } else {
        const int sequence = 1 + static_cast<int>(random() % 3);
        PutLongNameSlot(s, sequence, random() % 3 == 0, units, sum);
      }
    }
    for (const Entry& e : ReadEntries(slots.data(), 48)) {
      SCOPED_TRACE(std::to_string(round) + ": slot " + std::to_string(e.slot));
      const Entry back = ReadEntryAt(slots.data(), e.slot);
      EXPECT_EQ(back.name, e.name);
      EXPECT_EQ(back.long_name, e.long_name);
      EXPECT_EQ(back.first, e.first);
      ++entries;
      long_names += !e.long_name.empty();
    }
  }
  // The folders held both kinds, or the comparison proved little.
  EXPECT_GT(entries, 1000);
  EXPECT_GT(long_names, 100);
}

TEST(FindNamed, FindsWhatAWholeReadFindsThroughEveryEdit) {
  // Random entries written, renamed and freed in a folder of 256 slots; after each edit the
  // index answers every name as a read of the whole folder does, the first in its order.
  std::mt19937 random(7);
  constexpr const char* kLong[] = {"Long name.txt", "long NAME.txt",
                                   "a name of more than twenty-six letters", "README.TXT", "x"};
  constexpr const char* kShort[] = {"README  TXT", "LONGNA~1TXT", "LONGNA~2TXT", "GAMES      ",
                                    "X          "};
  constexpr const char* kAsked[] = {"README.TXT",
                                    "readme.txt",
                                    "Long name.txt",
                                    "LONG NAME.TXT",
                                    "LONGNA~1.TXT",
                                    "longna~2.txt",
                                    "GAMES",
                                    "x",
                                    "X",
                                    "a name of more than twenty-six letters",
                                    "MISSING"};
  Folder f = FreeFolder(256);
  IndexNames(f);
  for (int step = 0; step < 3000; ++step) {
    const std::size_t at = random() % 250;
    const int kind = static_cast<int>(random() % 5);
    if (kind == 0) {
      Free(f, at, at + random() % 4);
    } else if (kind == 1) {
      // A short entry over whatever stood there: the middle of a long name among them.
      Put(f, at, Name11(kShort[random() % 5]), "");
    } else {
      const std::string long_name = kLong[random() % 5];
      const std::uint8_t attributes = random() % 8 == 0 ? kAttrLabel : kAttrArchive;
      if (at + 1 + (long_name.size() + 12) / 13 < 256)
        Put(f, at, Name11(kShort[random() % 5]), long_name, attributes);
    }
    for (const char* name : kAsked) {
      SCOPED_TRACE(std::to_string(step) + ": " + name);
      ASSERT_EQ(Indexed(f, name), Scanned(f, name));
    }
  }
  EXPECT_LE(f.names.Bytes(), 4096u);  // 256 slots: at most 512 names' room at four bytes each
}

TEST(FindNamed, GrowsWithAFolderOfThousands) {
  // 6000 entries with long names, added one by one to a folder that starts empty: the index
  // refills itself larger as it goes and still finds each, at a few bytes a name.
  Folder f = FreeFolder(6000 * 3);
  IndexNames(f);
  for (int i = 0; i < 6000; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%06d   ", i);
    Put(f, std::size_t(i) * 3, Name11(name), "file number " + std::to_string(i) + ".txt");
  }
  for (int i : {0, 1, 2999, 5999}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Indexed(f, "file number " + std::to_string(i) + ".txt"), i * 3 + 2);
    EXPECT_EQ(Indexed(f, "FILE NUMBER " + std::to_string(i) + ".TXT"), i * 3 + 2);
  }
  EXPECT_EQ(Indexed(f, "file number 6000.txt"), -1);
  // 12000 names: a table of 32768 buckets at the most, 11 bytes an entry.
  EXPECT_LE(f.names.Bytes(), 32768u * 4);
}

TEST(FreeNumberedName, TakesTheLowestFreeNumberEvenAfterOneIsFreed) {
  Folder f = FreeFolder(64);
  Put(f, 0, Name11("LONGFI~1TXT"), "");
  Put(f, 1, Name11("LONGFI~3TXT"), "");
  Put(f, 2, Name11("LONGFI~4TXT"), "", kAttrLabel);  // a label takes no name from a file
  struct Step {
    const char* host_name;
    const char* expect;
    int free_slot;  // frees this slot after the name is given, or -1
  };
  constexpr Step kSteps[] = {
      {"long file a.txt", "LONGFI~2TXT", -1},
      {"long file b.txt", "LONGFI~4TXT", -1},  // ~3 taken
      {"long file c.txt", "LONGFI~5TXT", 0},   // and then ~1 goes
      {"long file d.txt", "LONGFI~1TXT", -1},  // the freed number comes back
      {"long file e.txt", "LONGFI~6TXT", -1},
      {"other.name.txt", "OTHERN~1TXT", -1},  // another start counts from 1
  };
  std::size_t next = 10;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.host_name);
    const std::array<char, 11> name = FreeNumberedName(f, s.host_name);
    EXPECT_EQ(std::string(name.data(), 11), s.expect);
    Put(f, next, name, s.host_name);
    next += 3;
    if (s.free_slot >= 0) Free(f, std::size_t(s.free_slot), std::size_t(s.free_slot));
  }
}

// Names a run gives before its entries are in the folder are stepped around as the folder's
// own are, and the numbers passed for them are not tried again.
TEST(FreeNumberedName, StepsAroundTheNamesARunGivesBeforeTheyAreInTheFolder) {
  Folder f = FreeFolder(64);
  Put(f, 0, Name11("LONGFI~2TXT"), "");
  std::set<std::array<char, 11>> given = {Name11("LONGFI~1TXT")};
  struct Step {
    const char* host_name;
    const char* expect;
  };
  constexpr Step kSteps[] = {
      {"long file a.txt", "LONGFI~3TXT"},  // ~1 given by the run, ~2 in the folder
      {"long file b.txt", "LONGFI~4TXT"},  // ~3 given too by now
      {"other.name.txt", "OTHERN~1TXT"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.host_name);
    const std::array<char, 11> name = FreeNumberedName(f, s.host_name, given);
    EXPECT_EQ(std::string(name.data(), 11), s.expect);
    EXPECT_TRUE(given.insert(name).second);
  }
  // Without the run's names, the folder alone: ~1 is free in it.
  Folder other = FreeFolder(64);
  Put(other, 0, Name11("LONGFI~2TXT"), "");
  EXPECT_EQ(std::string(FreeNumberedName(other, "long file a.txt").data(), 11), "LONGFI~1TXT");
}

}  // namespace
}  // namespace quarnel
