// DOS code pages: the tables against the codecs of another program, the UTF-8 reading, the
// escapes, and the folding that every comparison of names uses.
#include "dos/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "dos/names.h"
#include "dos/volume.h"

namespace quarnel {
namespace {

// For each code page and each byte from 80h: the code point Python's codec reads it as, and the
// byte DOS upper-cases it to, worked out from Unicode's own letter data: a Latin small letter
// becomes its capital where the code page holds it, else that capital's unaccented ASCII base;
// everything else stays.
constexpr const char* kPythonTables = R"(python3 -c '
import unicodedata
for cp in (437, 850):
    chars = bytes(range(128, 256)).decode("cp%d" % cp)
    where = {c: 128 + i for i, c in enumerate(chars)}
    for i, c in enumerate(chars):
        up, b = c.upper(), 128 + i
        if len(up) == 1 and up != c and "LATIN" in unicodedata.name(c):
            base = unicodedata.normalize("NFD", up)[0]
            b = where.get(up, ord(base) if ord(base) < 128 else b)
        print(cp, 128 + i, ord(c), b)
' 2>/dev/null)";

TEST(CodePage, TablesAgreeWithPythonsCodecs) {
  std::FILE* pipe = ::popen(kPythonTables, "r");
  std::string text;
  if (pipe != nullptr) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
  }
  if (text.empty()) {
    if (std::getenv("CI") != nullptr && std::getenv("WINEPREFIX") == nullptr)
      FAIL() << "python3 is needed in CI (scripts/deps installs it)";
    GTEST_SKIP() << "python3 cannot be run from here, and its codecs are the judge";
  }
  std::istringstream lines(text);
  std::map<int, int> rows;  // per code page: the bytes checked
  for (int number, byte, code, upper; lines >> number >> byte >> code >> upper;) {
    SCOPED_TRACE(std::to_string(number) + ": " + std::to_string(byte));
    const CodePage* page = CodePageNumbered(number);
    ASSERT_NE(page, nullptr);
    const auto b = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(CharOf(b, *page), static_cast<char32_t>(code));
    EXPECT_EQ(UpperByte(b, *page), upper);
    std::uint8_t back = 0;
    EXPECT_TRUE(ByteOf(static_cast<char32_t>(code), *page, back));
    EXPECT_EQ(back, b);
    ++rows[number];
  }
  EXPECT_EQ(rows, (std::map<int, int>{{437, 128}, {850, 128}}));
}

TEST(CodePage, OnlyItsOwnNumbersAreKnown) {
  for (int number : kCodePageNumbers) {
    ASSERT_NE(CodePageNumbered(number), nullptr);
    EXPECT_EQ(CodePageNumbered(number)->number, number);
  }
  EXPECT_EQ(CodePageNumbered(852), nullptr);
  EXPECT_EQ(CodePageNumbered(0), nullptr);
  EXPECT_EQ(NamesCodePage().number, 437);  // the default
}

// Bytes that stand for different characters in the two code pages, and letters they upper-case
// differently.
TEST(CodePage, WhereFourThreeSevenAndEightFiftyDiffer) {
  const CodePage& cp437 = *CodePageNumbered(437);
  const CodePage& cp850 = *CodePageNumbered(850);
  struct Case {
    std::uint8_t byte;
    char32_t in437, in850;
    std::uint8_t upper437, upper850;
  } const cases[] = {
      {0x9B, U'\u00A2', U'\u00F8', 0x9B, 0x9D},  // ¢ / ø, whose capital Ø is 9Dh
      {0x9D, U'\u00A5', U'\u00D8', 0x9D, 0x9D},  // ¥ / Ø
      {0x83, U'\u00E2', U'\u00E2', 'A', 0xB6},   // â: 437 has no Â, so DOS makes it A
      {0xB5, U'\u2561', U'\u00C1', 0xB5, 0xB5},  // a line / Á
      {0x81, U'\u00FC', U'\u00FC', 0x9A, 0x9A},  // ü to Ü in both
      {0xE1, U'\u00DF', U'\u00DF', 0xE1, 0xE1},  // ß has no capital byte in either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(CharOf(c.byte, cp437), c.in437);
    EXPECT_EQ(CharOf(c.byte, cp850), c.in850);
    EXPECT_EQ(UpperByte(c.byte, cp437), c.upper437);
    EXPECT_EQ(UpperByte(c.byte, cp850), c.upper850);
  }
}

TEST(NextChar, TakesWellFormedUtf8AndPassesEveryOtherByteAlone) {
  struct Case {
    const char* text;
    std::size_t size;
    bool whole;
    char32_t c;
    std::size_t next;
  } const cases[] = {
      {"A", 1, true, 'A', 1},
      {"\xC3\x9C", 2, true, 0xDC, 2},             // Ü
      {"\xE2\x82\xAC", 3, true, 0x20AC, 3},       // €
      {"\xF0\x9F\x98\x80", 4, true, 0x1F600, 4},  // beyond the first plane
      {"\x9A", 1, false, 0x9A, 1},                // a byte of code page 437, no UTF-8
      {"\xC3", 1, false, 0xC3, 1},                // cut short
      {"\xC3"
       "A",
       2, false, 0xC3, 1},                      // no continuation
      {"\xC0\xAF", 2, false, 0xC0, 1},          // overlong /
      {"\xE0\x80\xAF", 3, false, 0xE0, 1},      // overlong /
      {"\xED\xA0\x80", 3, false, 0xED, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 4, false, 0xF4, 1},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t at = 0;
    char32_t got = 0;
    EXPECT_EQ(NextChar(std::string_view(c.text, c.size), at, got), c.whole);
    EXPECT_EQ(got, c.c);
    EXPECT_EQ(at, c.next);
  }
}

TEST(Escaped, ShowsControlsBidiControlsAndStrayBytesAsHexAndAllElseAsItIs) {
  struct Case {
    std::string text, shown;
  } const cases[] = {
      {"M\xC3\x9CLLER.TXT", "M\xC3\x9CLLER.TXT"},  // MÜLLER.TXT stays
      {"A\x1B"
       "B.TXT",
       "A\\x1BB.TXT"},  // ESC
      {"A\nB", "A\\x0AB"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x7F", "\\x7F"},
      {"\xC2\x85", "\\u0085"},  // a C1 control, as UTF-8
      {"M\x9A"
       "LLER",
       "M\\x9ALLER"},                    // a byte that is no UTF-8
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // €
      // The bidirectional controls at both ends of each range, and their neighbours, which
      // are shown as they are.
      {"abc\xE2\x80\xAEtxt.exe", "abc\\u202Etxt.exe"},  // U+202E, right-to-left override
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\u200E\\u200F"},
      {"\xE2\x80\xAA", "\\u202A"},
      {"\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},
      {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // U+200D, the zero-width joiner of emoji
      {"\xE2\x80\x90", "\xE2\x80\x90"},  // U+2010, a hyphen
      {"\xE2\x80\xA9", "\xE2\x80\xA9"},  // U+2029
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},  // U+202F, a narrow no-break space
      {"\xE2\x81\xA5", "\xE2\x81\xA5"},  // U+2065
      {"\xE2\x81\xAA", "\xE2\x81\xAA"},  // U+206A
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Escaped(c.text), c.shown);
    EXPECT_EQ(ShowsAsIs(c.text), c.text == c.shown);
  }
}

TEST(DecodeBytes, ReadsEachByteInTheCodePage) {
  const CodePage& cp437 = *CodePageNumbered(437);
  const CodePage& cp850 = *CodePageNumbered(850);
  EXPECT_EQ(DecodeBytes("M\x9A"
                        "LLER",
                        cp437),
            "M\xC3\x9CLLER");  // Ü
  EXPECT_EQ(DecodeBytes("\x9D"
                        "RE",
                        cp437),
            "\xC2\xA5RE");  // ¥
  EXPECT_EQ(DecodeBytes("\x9D"
                        "RE",
                        cp850),
            "\xC3\x98RE");                          // Ø
  EXPECT_EQ(DecodeBytes("A\x1B", cp437), "A\x1B");  // the control stays one
  EXPECT_EQ(CharCount("M\xC3\x9CLLER.TXT"), 10u);
}

// The one comparison of names: what DOS would take for the same name folds the same.
TEST(FoldName, UpperCasesWhatTheCodePageHoldsAsDosDoes) {
  const CodePage& cp437 = *CodePageNumbered(437);
  const CodePage& cp850 = *CodePageNumbered(850);
  struct Case {
    const char* a;
    const char* b;
    bool same437, same850;
  } const cases[] = {
      {"m\xC3\xBCller.txt", "M\xC3\x9CLLER.TXT", true, true},  // müller, MÜLLER
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false, false},                  // ß is no SS
      {"\xC3\xA2me", "AME", true, false},         // âme: A in 437, Â in 850
      {"\xC3\xB8re", "\xC3\x98RE", false, true},  // øre, ØRE: 437 has no ø
      {"\xCE\xBB", "\xCE\x9B", false, false},     // λ, Λ: held by neither
      {"readme", "README", true, true},
      {"read\x9A", "READ\x9A", true, true},  // stray bytes compare as bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(FoldName(c.a, cp437) == FoldName(c.b, cp437), c.same437);
    EXPECT_EQ(FoldName(c.a, cp850) == FoldName(c.b, cp850), c.same850);
  }
}

// The look-up's shortcut gives what comparing the folded names gives, name against every text.
TEST(SameShortName, AgreesWithFoldName) {
  const std::array<char, 11> names[] = {
      {'M', '\x9A', 'L', 'L', 'E', 'R', ' ', ' ', 'T', 'X', 'T'},  // MÜLLER.TXT
      {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', ' ', ' ', ' '},     // README
      {'\x9D', 'R', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},  // ¥RE in 437, ØRE in 850
      {'A', '\x1B', 'B', ' ', ' ', ' ', ' ', ' ', 'T', ' ', ' '},  // A(ESC)B.T
      {'A', ' ', 'B', ' ', ' ', ' ', ' ', ' ', 'C', ' ', 'D'},     // shown as A.C
  };
  const char* texts[] = {
      "M\xC3\x9CLLER.TXT",
      "m\xC3\xBCller.txt",
      "MULLER.TXT",
      "M\x9ALLER.TXT",
      "M\xC3\x9CLLER.TX",
      "README",
      "readme.",
      "README.",
      "\xC2\xA5re",
      "\xC3\xB8re",
      "\xC3\x98RE",
      "a\033b.t",
      "A.C",
      "A.CD",
      "",
  };
  for (const CodePage* page : {CodePageNumbered(437), CodePageNumbered(850)}) {
    for (const auto& name : names) {
      for (const char* text : texts) {
        SCOPED_TRACE(std::to_string(page->number) + ": " + ShortText(name, *page) + " ~ " + text);
        EXPECT_EQ(SameShortName(name, text, *page),
                  FoldName(ShortText(name, *page), *page) == FoldName(text, *page));
      }
    }
  }
  const CodePage& cp850 = *CodePageNumbered(850);
  EXPECT_TRUE(SameShortName(names[0], "m\xC3\xBCller.txt", cp850));
  EXPECT_TRUE(SameShortName(names[2], "\xC3\xB8re", cp850));
  EXPECT_FALSE(SameShortName(names[2], "\xC3\xB8re", *CodePageNumbered(437)));
}

// A pattern is read in the run's code page, 437 here, and upper-cased as names are.
TEST(Matches, ReadsThePatternInTheCodePage) {
  struct Case {
    const char* name;  // eleven bytes
    const char* pattern;
    bool match;
  } const cases[] = {
      {"M\x9A"
       "LLER  TXT",
       "m\xC3\xBC*.txt", true},  // mü*.txt
      {"M\x9A"
       "LLER  TXT",
       "M\xC3\x9C?LER.*", true},  // MÜ?LER.*
      {"M\x9A"
       "LLER  TXT",
       "MU*.*", false},  // Ü is no U
      {"\x01"
       "BC        ",
       "\xCE\xBB*.*", false},  // λ: 437 holds none, nor can a name
      {"\x01"
       "BC        ",
       "?BC", true},
      {"\x9D"
       "RE        ",
       "\xC2\xA5RE", true},  // ¥RE
      {"\x9D"
       "RE        ",
       "\xC3\x98RE", false},  // ØRE: 850's reading, not 437's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::array<char, 11> name;
    std::copy(c.name, c.name + 11, name.begin());
    EXPECT_EQ(Matches(name, c.pattern), c.match);
  }
}

TEST(DosName, TakesLettersTheCodePageHoldsWithTheirCapitals) {
  const CodePage& cp437 = *CodePageNumbered(437);
  const CodePage& cp850 = *CodePageNumbered(850);
  struct Case {
    const char* name;
    const char* in437;  // the eleven bytes, or nullptr when refused
    const char* in850;
  } const cases[] = {
      {"M\xC3\xBCller.txt", "M\x9ALLER  TXT", "M\x9ALLER  TXT"},  // Müller
      {"\xC3\x84rger", "\x8ERGER      ", "\x8ERGER      "},       // Ärger
      {"stra\xC3\x9F"
       "e",
       "STRA\xE1"
       "E     ",
       "STRA\xE1"
       "E     "},                                               // ß stays ß
      {"ni\xC3\xB1o.doc", "NI\xA5O    DOC", "NI\xA5O    DOC"},  // ñ to Ñ
      {"\xC3\x98re", nullptr, "\x9DRE        "},                // Ø: 850 only
      {"\xC3\xA2me", nullptr, "\xB6ME        "},                // â: no Â in 437
      {"\xC3\xA9t\xC3\xA9s.txt", "\x90T\x90S    TXT", "\x90T\x90S    TXT"},
      {"\xE2\x82\xAC", nullptr, nullptr},  // €: neither
      {"A\x1B"
       "B",
       nullptr, nullptr},  // a control
      {"\x9A"
       "X",
       nullptr, nullptr},  // no UTF-8
      {"\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC",
       "\x9A\x9A\x9A\x9A\x9A\x9A\x9A\x9A   ",
       "\x9A\x9A\x9A\x9A\x9A\x9A\x9A\x9A   "},  // eight characters, sixteen bytes
      {"\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC", nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [page, want] : {std::pair{&cp437, c.in437}, std::pair{&cp850, c.in850}}) {
      std::array<char, 11> out;
      NameProblem why = DosName(c.name, out, *page);
      if (want == nullptr) {
        EXPECT_NE(why, nullptr) << page->number;
        continue;
      }
      ASSERT_EQ(why, nullptr) << page->number << ": " << why;
      EXPECT_EQ(std::string(out.data(), 11), want) << page->number;
      std::array<char, 11> again;  // the name read back in UTF-8 is the same name
      EXPECT_EQ(DosName(ShortText(out, *page), again, *page), nullptr);
      EXPECT_EQ(again, out);
    }
  }
}

TEST(NumberedName, KeepsTheLettersTheCodePageHolds) {
  const CodePage& cp437 = *CodePageNumbered(437);
  const CodePage& cp850 = *CodePageNumbered(850);
  EXPECT_EQ(std::string(NumberedName("\xC3\x98re lang.txt", 1, cp437).data(), 11), "_RELAN~1TXT");
  EXPECT_EQ(std::string(NumberedName("\xC3\x98re lang.txt", 1, cp850).data(), 11),
            "\x9DRELAN~1TXT");
  // âme: 437 has no Â, so the made name takes DOS's A; 850 has it.
  EXPECT_EQ(std::string(NumberedName("\xC3\xA2me lang", 1, cp437).data(), 11), "AMELAN~1   ");
  EXPECT_EQ(std::string(NumberedName("\xC3\xA2me lang", 1, cp850).data(), 11), "\xB6MELAN~1   ");
  EXPECT_EQ(std::string(NumberedName("\xE2\x82\xAC"
                                     "uro.txt",
                                     2, cp850)
                            .data(),
                        11),
            "_URO~2  TXT");
}

TEST(LongNameProblem, RefusesWhatDosForbidsInALongName) {
  const std::pair<const char*, bool> cases[] = {
      {"Long name.txt", true},
      {"M\xC3\xBCller & S\xC3\xB6hne.txt", true},
      {"a:b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\x1B"
       "b",
       false},
      {"a\tb", false},
  };
  for (const auto& [name, fine] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LongNameProblem(name) == nullptr, fine);
  }
  EXPECT_NE(HostNameProblem("A\x1B"
                            "B.TXT"),
            nullptr);
  EXPECT_EQ(HostNameProblem("a:b"), nullptr);  // the host's own rules judge that
}

}  // namespace
}  // namespace quarnel
