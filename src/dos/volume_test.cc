// Reading folders, paths and patterns: the rules a user meets in every quarnel-drive command.
#include "dos/volume.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dos/change.h"
#include "dos/names.h"

namespace quarnel {
namespace {

std::array<char, 11> Name11(const char* text) {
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
  constexpr Case kCases[] = {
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
      // Without a dot a pattern takes any extension, as DIR takes it: H* is H*.*.
      {"HI      TXT", "H*", true},
      {"HI         ", "H*", true},
      {"HI      TXT", "H?", true},
      {"HI      TXT", "?I", true},
      {"AB      TXT", "?I", false},
      {"HI      TXT", "HI?", true},
      {"HIT     TXT", "H?", false},  // ? stands for one character, or none at the end
      {"HI         ", "*.", true},
      {"HI      TXT", "H*.", false},
      {"HI      T  ", "*.?", true},
      {"HI      TX ", "*.?", false},
      {"HI      TXT", "*.T?T", true},
      {"HI      TAT", "*.T?T", true},
      {"HI      TT ", "*.T?T", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " against " + c.pattern);
    EXPECT_EQ(Matches(Name11(c.name), c.pattern), c.match);
  }
}

TEST(SplitPath, TakesTheLetterAndBothSeparators) {
  struct Case {
    const char* text;
    char letter;
    std::vector<std::string> parts;
    bool folder;  // ends in a separator
  };
  const Case cases[] = {
      {"C:\\GAMES\\KEEN.EXE", 'C', {"GAMES", "KEEN.EXE"}, false},
      {"d:/docs/", 'D', {"docs"}, true},
      {"C:\\NEWDIR\\", 'C', {"NEWDIR"}, true},
      {"\\", 0, {}, true},
      {"C:", 'C', {}, false},
      {"games\\\\keen", 0, {"games", "keen"}, false},  // an empty part goes
      {"1:\\X", 0, {"1:", "X"}, false},                // no letter: a name with a colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DosPath p = SplitPath(c.text);
    EXPECT_EQ(p.letter, c.letter);
    EXPECT_EQ(p.parts, c.parts);
    EXPECT_EQ(p.folder, c.folder);
  }
}

TEST(NumberedName, MakesDosNamesAsWindowsDoes) {
  struct Case {
    const char* name;
    int number;
    const char* made;
  };
  constexpr Case kCases[] = {
      {"Long Name File.txt", 1, "LONGNA~1TXT"},
      {"Long Name File.txt", 12, "LONGN~12TXT"},   // the number takes room from the name
      {"archive.tar.gz", 1, "ARCHIV~1GZ "},        // the last dot starts the extension
      {"page.html", 1, "PAGE~1  HTM"},             // the extension cut to three
      {".profile", 1, "PROFIL~1   "},              // a leading dot starts no extension
      {"a+b=c.txt", 1, "A_B_C~1 TXT"},             // characters DOS does not take
      {"caf\xc3\xa9.txt", 1, "CAF\x90~1  TXT"},    // é upper-cased in code page 437: 90h
      {"\xce\xbb\xce\xbb.txt", 1, "__~1    TXT"},  // one _ for each character 437 lacks
      {"   .txt", 1, "_~1     TXT"},               // nothing left of the name
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumberedName(c.name, c.number), Name11(c.made));
  }
}

// A folder of slots, filled as a test needs.
struct Slots {
  Folder folder;
  explicit Slots(std::size_t count) {
    folder.slots_per = static_cast<std::uint32_t>(count);
    folder.bytes.assign(count * 32, 0);
  }
  std::uint8_t* At(std::size_t i) { return folder.bytes.data() + i * 32; }
  void WriteEntry(std::size_t i, const char* name, std::uint8_t attributes, std::uint16_t cluster,
                  std::uint32_t size) {
    FolderEntry e;
    e.name = Name11(name);
    e.attributes = attributes;
    e.cluster = cluster;
    e.size = size;
    PutEntry(e, At(i));
  }
  // Long-name slots for `units` in front of slot `i` (from `i - count` on).
  void WriteLongName(std::size_t i, const std::vector<std::uint16_t>& units, std::uint8_t sum) {
    const std::size_t count = (units.size() + 12) / 13;
    constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < count; ++k) {
      std::uint8_t* s = At(i - count + k);
      const std::size_t sequence = count - k;
      s[0] = static_cast<std::uint8_t>(sequence | (k == 0 ? 0x40 : 0));
      s[11] = 0x0F;
      s[13] = sum;
      for (int n = 0; n < 13; ++n) {
        const std::size_t u = (sequence - 1) * 13 + n;
        const std::uint16_t v = u < units.size() ? units[u] : u == units.size() ? 0 : 0xFFFF;
        s[kOffsets[n]] = static_cast<std::uint8_t>(v);
        s[kOffsets[n] + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
  }
};

std::vector<std::uint16_t> Units(const char* text) {
  std::vector<std::uint16_t> units;
  for (const char* p = text; *p != '\0'; ++p) units.push_back(static_cast<unsigned char>(*p));
  return units;
}

TEST(Entries, ReadWhatDosAndWindowsLeaveInAFolder) {
  Slots s(16);
  s.WriteEntry(0, "VOLUME     ", kAttrLabel, 0, 0);
  s.WriteLongName(3, Units("Long Name File.txt"), NameSum(Name11("LONGNA~1TXT")));
  s.WriteEntry(3, "LONGNA~1TXT", kAttrArchive, 5, 100);
  s.WriteEntry(4, "GONE    TXT", kAttrArchive, 6, 1);
  s.At(4)[0] = 0xE5;                                      // deleted
  s.WriteEntry(5, "\x05X      TXT", kAttrArchive, 7, 1);  // stands for E5h
  s.WriteLongName(7, Units("stale"), 0x12);               // a checksum of another name
  s.WriteEntry(7, "OTHER   TXT", kAttrArchive, 8, 2);
  s.WriteEntry(8, "SUB        ", kAttrFolder, 9, 0);
  // slot 9 ends the folder; what follows is never read
  s.WriteEntry(10, "AFTER   END", kAttrArchive, 10, 1);

  const std::vector<Entry> entries = Entries(s.folder);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].IsLabel());
  EXPECT_EQ(entries[1].long_name, "Long Name File.txt");
  EXPECT_EQ(entries[1].first, 1u);  // its long-name slots go with it
  EXPECT_EQ(entries[1].slot, 3u);
  EXPECT_EQ(static_cast<std::uint8_t>(entries[2].name[0]), 0xE5);
  EXPECT_EQ(entries[3].long_name, "");  // the stale long name is not shown
  EXPECT_EQ(entries[3].first, 7u);
  EXPECT_TRUE(entries[4].IsFolder());
  EXPECT_TRUE(Named(entries[1], "long name file.TXT"));
  EXPECT_TRUE(Named(entries[1], "longna~1.txt"));
  EXPECT_FALSE(Named(entries[1], "Long Name File"));
}

TEST(Entries, LongNamesOutsideAsciiBecomeUtf8) {
  Slots s(4);
  s.WriteLongName(1, {0x00E9, 0x4E2D, 0xD83D, 0xDE00}, NameSum(Name11("_~1        ")));  // é 中 😀
  s.WriteEntry(1, "_~1        ", kAttrArchive, 0, 0);
  const std::vector<Entry> entries = Entries(s.folder);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].long_name, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
}

TEST(UnixTime, ReadsBackWhatDosTimeStores) {
  // 2001-02-03 04:05:06 UTC; DOS keeps even seconds.
  const std::int64_t seconds = 981173106;
  const DosTime t = ToDosTime(seconds, true);
  EXPECT_EQ(UnixTime(t.date, t.time, true), seconds);
  EXPECT_EQ(UnixTime(0x21, 0, true), 315532800);  // 1980-01-01, DOS's first day
}

}  // namespace
}  // namespace quarnel
