// DOS names: which names of this machine become which 8.3 names, and which cannot.
#include "dos/names.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

struct NameCase {
  const char* name;
  const char* dos;  // the eleven bytes, or nullptr when refused
};

constexpr NameCase NAMES[] = {
    {"hello.bat", "HELLO   BAT"},
    {"KEEN1.EXE", "KEEN1   EXE"},
    {"ABCDEFGH.TXT", "ABCDEFGHTXT"},  // 8 and 3: the most
    {"README", "README     "},        // no extension
    {"file.", "FILE       "},         // an empty extension is none
    {"a.b", "A       B  "},
    {"!#$%&'()", "!#$%&'()   "},  // punctuation DOS accepts
    {"-@^_`{}~.1", "-@^_`{}~1  "},
    {"CLOCK.DAT", "CLOCK   DAT"},  // only whole device names are kept for devices
    {"ABCDEFGHI.TXT", nullptr},    // 9 before the dot
    {"ABC.TEXT", nullptr},         // 4 after it
    {"a.tar.gz", nullptr},         // two dots
    {".profile", nullptr},         // nothing before the dot
    {"two words", nullptr},        // a blank
    {"a+b", nullptr},              // + , ; = [ ] " * ? < > | \ / : are refused
    {"x,y", nullptr},
    {"x;y", nullptr},
    {"x=y", nullptr},
    {"[x]", nullptr},
    {"x\"y", nullptr},
    {"x*", nullptr},
    {"x?", nullptr},
    {"a<b", nullptr},
    {"a|b", nullptr},
    {"a:b", nullptr},
    {"caf\xC3\xA9", nullptr},  // not ASCII
    {"con", nullptr},          // a device, with or without an extension
    {"NUL.TXT", nullptr},
    {"lpt1.prn", nullptr},
    {"COM4", nullptr},
};

TEST(DosName, AcceptsWhatDosAcceptsAndUpperCasesIt) {
  for (const NameCase& c : NAMES) {
    SCOPED_TRACE(c.name);
    std::array<char, 11> out;
    NameProblem why = DOSNAME(c.name, out);
    if (c.dos == nullptr) {
      EXPECT_NE(why, nullptr);
    } else {
      ASSERT_EQ(why, nullptr) << why;
      EXPECT_EQ(std::string(out.data(), 11), c.dos);
      std::array<char, 12> text;
      std::string shown(SHOWNAME(out, text));
      std::array<char, 11> again;
      ASSERT_EQ(DOSNAME(shown, again), nullptr);  // the shown name reads back the same
      EXPECT_EQ(again, out);
    }
  }
}

TEST(DosLabel, ElevenCharactersBlanksInsideAllowed) {
  const NameCase cases[] = {
      {"work", "WORK       "},   {"MY GAMES", "MY GAMES   "},    {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"ABCDEFGHIJKL", nullptr}, {" LEADING", nullptr},          {"A.B", nullptr},
      {"A*", nullptr},           {"\xC3\xA9t\xC3\xA9", nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 11> out;
    NameProblem why = DOSLABEL(c.name, out);
    if (c.dos == nullptr) {
      EXPECT_NE(why, nullptr);
    } else {
      ASSERT_EQ(why, nullptr) << why;
      EXPECT_EQ(std::string(out.data(), 11), c.dos);
    }
  }
}

}  // namespace
}  // namespace quarnel
