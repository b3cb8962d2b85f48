// Reading folders, paths and patterns: the rules a user meets in every quarnel-drive command.
#include "dos/fat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dos/change.h"
#include "dos/names.h"
#include "dos/volume.h"

namespace quarnel {
namespace {

std::array<char, 11> NAME11(const char* text) {
  std::array<char, 11> name;
  std::memcpy(name.data(), text, 11);
  return name;
}

TEST(Matches, AsDosMatchesPatterns) {
  struct Case {
    const char* name;  // eleven bytes, blank-padded
    const char* pattern;
    bool match;
  };
  constexpr Case CASES[] = {
      {"README  TXT", "*.*", true},
      {"README     ", "*.*", true},
      {"README  TXT", "*", true},
      {"README  TXT", "*.TXT", true},
      {"README  TXT", "*.txt", true},
      {"README  DOC", "*.TXT", false},
      {"README  TXT", "READ*.*", true},
      {"READ    TXT", "READ????.TXT", true},  // ? matches none at the end
      {"READ    TXT", "R?AD.TXT", true},
      {"ROAD    TXT", "R?AD.TXT", true},
      {"READ    TXT", "R?D.TXT", false},
      {"README     ", "README.", true},
      {"README  TXT", "README.", false},
      {"README  TXT", "*.", false},
      {"A       B  ", "?.?", true},
      {"AB      B  ", "?.?", false},
      {"KEEN    EXE", "*E.*", true},  // what follows * in its field counts for nothing
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.name) + " against " + c.pattern);
    EXPECT_EQ(MATCHES(NAME11(c.name), c.pattern), c.match);
  }
}

TEST(SplitPath, TakesTheLetterAndBothSeparators) {
  struct Case {
    const char* text;
    char letter;
    std::vector<std::string> parts;
  };
  const Case CASES[] = {
      {"C:\\GAMES\\KEEN.EXE", 'C', {"GAMES", "KEEN.EXE"}},
      {"d:/docs/", 'D', {"docs"}},
      {"\\", 0, {}},
      {"C:", 'C', {}},
      {"games\\\\keen", 0, {"games", "keen"}},  // an empty part goes
      {"1:\\X", 0, {"1:", "X"}},                // no letter: a name with a colon
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const DosPath p = SPLITPATH(c.text);
    EXPECT_EQ(p.letter, c.letter);
    EXPECT_EQ(p.parts, c.parts);
  }
}

TEST(NumberedName, MakesDosNamesAsWindowsDoes) {
  struct Case {
    const char* name;
    int number;
    const char* made;
  };
  constexpr Case CASES[] = {
      {"Long Name File.txt", 1, "LONGNA~1TXT"},
      {"Long Name File.txt", 12, "LONGN~12TXT"},  // the number takes room from the name
      {"archive.tar.gz", 1, "ARCHIV~1GZ "},       // the last dot starts the extension
      {"page.html", 1, "PAGE~1  HTM"},            // the extension cut to three
      {".profile", 1, "PROFIL~1   "},             // a leading dot starts no extension
      {"a+b=c.txt", 1, "A_B_C~1 TXT"},            // characters DOS does not take
      {"caf\xc3\xa9.txt", 1, "CAF_~1  TXT"},      // one _ for a character of another alphabet
      {"   .txt", 1, "_~1     TXT"},              // nothing left of the name
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NUMBEREDNAME(c.name, c.number), NAME11(c.made));
  }
}

// A folder of slots, filled as a test needs.
struct Slots {
  Folder folder;
  explicit Slots(std::size_t count) {
    folder.slotsper = static_cast<std::uint32_t>(count);
    folder.bytes.assign(count * 32, 0);
  }
  std::uint8_t* at(std::size_t i) { return folder.bytes.data() + i * 32; }
  void entry(std::size_t i, const char* name, std::uint8_t attributes, std::uint16_t cluster,
             std::uint32_t size) {
    FolderEntry e;
    e.name = NAME11(name);
    e.attributes = attributes;
    e.cluster = cluster;
    e.size = size;
    PUTENTRY(e, at(i));
  }
  // Long-name slots for `units` in front of slot `i` (from `i - count` on).
  void longname(std::size_t i, const std::vector<std::uint16_t>& units, std::uint8_t sum) {
    const std::size_t count = (units.size() + 12) / 13;
    constexpr int OFFSETS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < count; ++k) {
      std::uint8_t* s = at(i - count + k);
      const std::size_t sequence = count - k;
      s[0] = static_cast<std::uint8_t>(sequence | (k == 0 ? 0x40 : 0));
      s[11] = 0x0F;
      s[13] = sum;
      for (int n = 0; n < 13; ++n) {
        const std::size_t u = (sequence - 1) * 13 + n;
        const std::uint16_t v = u < units.size() ? units[u] : u == units.size() ? 0 : 0xFFFF;
        s[OFFSETS[n]] = static_cast<std::uint8_t>(v);
        s[OFFSETS[n] + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
  }
};

std::vector<std::uint16_t> UNITS(const char* text) {
  std::vector<std::uint16_t> units;
  for (const char* p = text; *p != '\0'; ++p) units.push_back(static_cast<unsigned char>(*p));
  return units;
}

TEST(Entries, ReadWhatDosAndWindowsLeaveInAFolder) {
  Slots s(16);
  s.entry(0, "VOLUME     ", ATTRLABEL, 0, 0);
  s.longname(3, UNITS("Long Name File.txt"), NAMESUM(NAME11("LONGNA~1TXT")));
  s.entry(3, "LONGNA~1TXT", ATTRARCHIVE, 5, 100);
  s.entry(4, "GONE    TXT", ATTRARCHIVE, 6, 1);
  s.at(4)[0] = 0xE5;                                // deleted
  s.entry(5, "\x05X      TXT", ATTRARCHIVE, 7, 1);  // stands for E5h
  s.longname(7, UNITS("stale"), 0x12);              // a checksum of another name
  s.entry(7, "OTHER   TXT", ATTRARCHIVE, 8, 2);
  s.entry(8, "SUB        ", ATTRFOLDER, 9, 0);
  // slot 9 ends the folder; what follows is never read
  s.entry(10, "AFTER   END", ATTRARCHIVE, 10, 1);

  const std::vector<Entry> entries = ENTRIES(s.folder);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].label());
  EXPECT_EQ(entries[1].longname, "Long Name File.txt");
  EXPECT_EQ(entries[1].first, 1u);  // its long-name slots go with it
  EXPECT_EQ(entries[1].slot, 3u);
  EXPECT_EQ(static_cast<std::uint8_t>(entries[2].name[0]), 0xE5);
  EXPECT_EQ(entries[3].longname, "");  // the stale long name is not shown
  EXPECT_EQ(entries[3].first, 7u);
  EXPECT_TRUE(entries[4].folder());
  EXPECT_TRUE(NAMED(entries[1], "long name file.TXT"));
  EXPECT_TRUE(NAMED(entries[1], "longna~1.txt"));
  EXPECT_FALSE(NAMED(entries[1], "Long Name File"));
}

TEST(Entries, LongNamesOutsideAsciiBecomeUtf8) {
  Slots s(4);
  s.longname(1, {0x00E9, 0x4E2D, 0xD83D, 0xDE00}, NAMESUM(NAME11("_~1        ")));  // é 中 😀
  s.entry(1, "_~1        ", ATTRARCHIVE, 0, 0);
  const std::vector<Entry> entries = ENTRIES(s.folder);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].longname, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
}

TEST(UnixTime, ReadsBackWhatDosTimeStores) {
  // 2001-02-03 04:05:06 UTC; DOS keeps even seconds.
  const std::int64_t seconds = 981173106;
  const DosTime t = DOSTIME(seconds, true);
  EXPECT_EQ(UNIXTIME(t.date, t.time, true), seconds);
  EXPECT_EQ(UNIXTIME(0x21, 0, true), 315532800);  // 1980-01-01, DOS's first day
}

}  // namespace
}  // namespace quarnel
