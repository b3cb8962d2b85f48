// Folder entries: short entries, their first byte and the long names before them, written and
// read back over the same bytes.
#include "dos/folder_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace quarnel {
namespace {

std::array<char, 11> Name11(const char* text) {
  std::array<char, 11> name;
  std::memcpy(name.data(), text, 11);
  return name;
}

// Folder slots written through the writers, then read.
struct Slots {
  std::vector<std::uint8_t> bytes;
  explicit Slots(std::size_t count) : bytes(count * 32, 0) {}
  std::uint8_t* At(std::size_t i) { return bytes.data() + i * 32; }
  std::vector<Entry> Read() const { return ReadEntries(bytes.data(), bytes.size() / 32); }
  // The short entry at `slot` with long-name slots for `long_name` in front of it.
  void Named(std::size_t slot, const FolderEntry& entry, const std::string& long_name) {
    const std::vector<std::uint16_t> units = Utf16(long_name);
    const std::size_t count = (units.size() + 12) / 13;
    for (std::size_t k = 0; k < count; ++k) {
      PutLongNameSlot(At(slot - count + k), static_cast<int>(count - k), k == 0, units,
                      NameSum(entry.name));
    }
    PutEntry(entry, At(slot));
  }
};

TEST(FolderEntry, ReadsBackEveryFieldItWrites) {
  FolderEntry file;
  file.name = Name11("README  TXT");
  file.attributes = kAttrArchive | kAttrReadOnly;
  file.written = {0x5A21, 0x7BCD};
  file.cluster = 0xBEEF;
  file.size = 0x89ABCDEF;
  Slots s(4);
  PutEntry(file, s.At(0));
  const std::vector<Entry> read = s.Read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, file.name);
  EXPECT_EQ(read[0].attributes, file.attributes);
  EXPECT_EQ(read[0].date, 0x5A21);
  EXPECT_EQ(read[0].time, 0x7BCD);
  EXPECT_EQ(read[0].cluster, 0xBEEF);
  EXPECT_EQ(read[0].size, 0x89ABCDEFu);
  EXPECT_EQ(read[0].slot, 0u);
  EXPECT_TRUE(read[0].long_name.empty());
}

TEST(FolderEntry, FirstByteSaysFreeEndOrE5) {
  Slots s(6);
  FolderEntry e;
  e.name = Name11("A          ");
  PutEntry(e, s.At(0));
  FreeEntryBytes(s.At(1));  // free: skipped, not the end
  e.name = Name11(
      "\xE5"
      "BC       X");  // a name that starts with E5h is stored with 05h
  PutEntry(StoredName(e), s.At(2));
  // slot 3 stays 00h: the folder ends there, and slot 4 is never read
  e.name = Name11("HIDDEN     ");
  PutEntry(e, s.At(4));
  EXPECT_EQ(s.At(1)[0], 0xE5);
  EXPECT_EQ(s.At(2)[0], 0x05);
  const std::vector<Entry> read = s.Read();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].slot, 0u);
  EXPECT_EQ(read[1].slot, 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(read[1].name[0]), 0xE5);
}

TEST(FolderEntry, LongNamesGoBackToTheEntryTheyStandBefore) {
  struct Case {
    const char* long_name;
    std::size_t slots;  // long-name slots, 13 units each
  };
  const Case cases[] = {
      {"Long Name File.txt", 2},
      {"exactly13char", 1},  // no 0000h end where the units fill the slot
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80.txt", 1},  // é 中 😀: two units for the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_name);
    Slots s(8);
    FolderEntry e;
    e.name = Name11("LONGNA~1TXT");
    e.cluster = 7;
    s.Named(c.slots, e, c.long_name);
    const std::vector<Entry> read = s.Read();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].long_name, c.long_name);
    EXPECT_EQ(read[0].first, 0u);
    EXPECT_EQ(read[0].slot, c.slots);
  }
}

TEST(FolderEntry, LongNameOfAnotherShortNameIsLeftOut) {
  Slots s(4);
  FolderEntry e;
  e.name = Name11("LONGNA~1TXT");
  s.Named(1, e, "Long.txt");
  e.name = Name11("LONGNA~2TXT");  // renamed by a system that knows no long names
  PutEntry(e, s.At(1));
  const std::vector<Entry> read = s.Read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].long_name.empty());
  EXPECT_EQ(read[0].first, 1u);
}

TEST(DosTime, ClampsToTheYearsDosHoldsAndHalvesTheSeconds) {
  struct Case {
    std::int64_t seconds;
    std::uint16_t date, time;
  };
  const Case cases[] = {
      {0, 0x0021, 0x0000},           // 1970: before DOS's first day, 1980-01-01
      {315532800, 0x0021, 0x0000},   // 1980-01-01 00:00:00
      {951831931, 0x285D, 0x6DAF},   // 2000-02-29 13:45:31: 2-second steps, 31 -> 30
      {4354819199, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:59, the last DOS day
      {4354819200, 0xFF9F, 0xBF7D},  // 2108-01-01: after it, the last moment DOS holds
      {-86400, 0x0021, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const DosTime t = ToDosTime(c.seconds, true);
    EXPECT_EQ(t.date, c.date);
    EXPECT_EQ(t.time, c.time);
  }
}

TEST(FolderEntry, SpellsEveryFieldAtItsOffset) {
  FolderEntry e;
  e.name = {'K', 'E', 'E', 'N', ' ', ' ', ' ', ' ', 'E', 'X', 'E'};
  e.attributes = kAttrArchive;
  e.written = {0x285D, 0x6DAF};
  e.cluster = 0x1234;
  e.size = 0x00ABCDEF;
  std::uint8_t b[32];
  PutEntry(e, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 11), "KEEN    EXE");
  EXPECT_EQ(b[11], 0x20);
  EXPECT_EQ(LoadLe16(b + 22), 0x6DAFu);
  EXPECT_EQ(LoadLe16(b + 24), 0x285Du);
  EXPECT_EQ(LoadLe16(b + 26), 0x1234u);
  EXPECT_EQ(LoadLe32(b + 28), 0x00ABCDEFu);
  FreeEntryBytes(b);
  EXPECT_EQ(b[0], 0xE5);  // free, and not the end of the folder (0x00)
}

}  // namespace
}  // namespace quarnel
