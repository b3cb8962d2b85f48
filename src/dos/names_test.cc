// DOS names: which names of this machine become which 8.3 names, and which cannot.
#include "dos/names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace quarnel {
namespace {

struct NameCase {
  const char* name;
  const char* dos;  // the eleven bytes, or nullptr when refused
};

constexpr NameCase kNames[] = {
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
    {"caf\xC3\xA9", "CAF\x90       "},  // é upper-cased to É, 90h in code page 437
    {"\xE2\x82\xAC.txt", nullptr},      // €: code page 437 holds none
    {"con", nullptr},                   // a device, with or without an extension
    {"NUL.TXT", nullptr},
    {"lpt1.prn", nullptr},
    {"COM4", nullptr},
};

// Each case through `rule`: refused where `dos` is nullptr, otherwise those eleven bytes.
template <class Rule>
void ExpectCases(const NameCase* begin, const NameCase* end, Rule rule) {
  for (const NameCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    std::array<char, 11> out;
    NameProblem why = rule(c->name, out);
    if (c->dos == nullptr) {
      EXPECT_NE(why, nullptr);
      continue;
    }
    ASSERT_EQ(why, nullptr) << why;
    EXPECT_EQ(std::string(out.data(), 11), c->dos);
  }
}

TEST(DosName, AcceptsWhatDosAcceptsAndUpperCasesIt) {
  ExpectCases(std::begin(kNames), std::end(kNames),
              [](std::string_view name, std::array<char, 11>& out) {
                NameProblem why = DosName(name, out);
                if (why == nullptr) {  // the name as shown reads back the same
                  std::array<char, 11> again;
                  EXPECT_EQ(DosName(ShortText(out), again), nullptr);
                  EXPECT_EQ(again, out);
                }
                return why;
              });
}

TEST(DosLabel, ElevenCharactersBlanksInsideAllowed) {
  const NameCase cases[] = {
      {"work", "WORK       "},
      {"MY GAMES", "MY GAMES   "},
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"ABCDEFGHIJKL", nullptr},
      {" LEADING", nullptr},
      {"A.B", nullptr},
      {"A*", nullptr},
      {"\xC3\xA9t\xC3\xA9", "\x90T\x90        "},
      {"\x1B", nullptr},
  };
  ExpectCases(
      std::begin(cases), std::end(cases),
      [](std::string_view label, std::array<char, 11>& out) { return DosLabel(label, out); });
}

}  // namespace
}  // namespace quarnel
