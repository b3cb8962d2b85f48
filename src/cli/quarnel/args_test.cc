// The argument walk and the numeral rules, over tables of argument vectors and numerals.
#include "cli/quarnel/args.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ioerror.h"
#include "cli/quarnel/console.h"
#include "cli/quarnel/settings.h"

namespace quarnel {
namespace {

// Outcome of one walk: `status` means something only when `goes_on` is false, because ParseArgs
// leaves it alone when the arguments are all valid.
struct Parsed {
  bool goes_on;
  int status;
};

// Runs the walk over `args` from fresh defaults; the help text it may print goes to /dev/null.
Parsed Parse(std::vector<std::string> args) {
  // The walk starts at index 1, so without a name at index 0 the first argument under test would
  // be skipped. The insert can also move the strings, so it has to come before their addresses are
  // taken.
  args.insert(args.begin(), "quarnel");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Ends the vector the way a process receives it; `args.size()` does not count this entry, so
  // ArgCount never reaches it.
  argv.push_back(nullptr);

  // Keeps the real standard output under another descriptor so that it can be put back before the
  // test framework reports on the row.
  int saved = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  // Runs after the redirection because it tests descriptor 1 once: with /dev/null there, print
  // statements stay in the buffer until it fills or is flushed.
  ConsoleInit();
  IoResult();
  SetArgs(static_cast<int>(args.size()), argv.data());
  // The settings are shared by all the rows, and the walk sets `always_yes` and `always_no` to
  // true but never back to false. Without this reset a "-y" row would leak into the next one.
  SetDefaults();
  Parsed parsed{};
  // Neither ending gives -1 (help ends with 0, an invalid argument with 20), so a walk that ended
  // without setting its status would show up.
  parsed.status = -1;
  parsed.goes_on = ParseArgs(parsed.status);
  // Must come before descriptor 1 is restored, or the rest of the buffered help text would go to
  // the real output.
  FlushOut();
  ::dup2(saved, 1);
  ::close(saved);
  // The argument module keeps just the pointer, and both `argv` and the strings end with this
  // function. With a count of 0, Argument returns empty text instead of reading freed memory.
  SetArgs(0, nullptr);
  return parsed;
}

// One valid command line, without the invocation name, and the settings it must leave behind,
// including those it does not touch.
struct Accepted {
  std::vector<std::string> args;
  int c, h, s;
  const char* aboot_name;
  const char* image_name;
  bool yes, no;
};

// As long as TakeName allows. It stands above the table because a row stores its `c_str()`, and
// objects in one source file are initialized in order of definition.
const std::string kName255(255, 'f');
const char* const kDefaultAboot = "absector.bin";  // the default names
const char* const kDefaultImage = "hardfile.aboot";

// Numbers may differ in base within one value: "0x400,$10,%111111" gives 4*256 = 1024, 16 and 63,
// and "&17" gives 1*8 + 7 = 15. A leading zero selects no base, so "0128" is 128. In the row
// "-ab", "-y" the second argument is consumed as a name and `always_yes` stays false. A later
// option replaces an earlier value, but "-d" changes nothing, so a geometry given before it
// survives.
const Accepted kAccepted[] = {
    {{"-d"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"--default"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-CHS", "1024,16,63"}, 1024, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "1,1,1"}, 1, 1, 1, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "0x400,$10,%111111"}, 1024, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "0X10,x2,X3"}, 16, 2, 3, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "&17,&7,&77"}, 15, 7, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "0128,016,063"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "128,16,63,5"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "128,16,63,"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "128,16,63,-x,,"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "128, 16,\t63"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    {{"-chs", "+128,+16,+63"}, 128, 16, 63, "absector.bin", "hardfile.aboot", false, false},
    // Leading zeros beyond the 20 digits of a 64-bit number still select no base.
    {{"-chs", std::string(28, '0') + "1024,16,63"},
     1024,
     16,
     63,
     kDefaultAboot,
     kDefaultImage,
     false,
     false},
    {{"--geometry", "64,16,32"}, 64, 16, 32, "absector.bin", "hardfile.aboot", false, false},
    {{"--GeOmEtRy", "64,16,32", "-chs", "2,3,4"},
     2,
     3,
     4,
     kDefaultAboot,
     kDefaultImage,
     false,
     false},
    {{"-chs", "64,16,32", "-d"}, 64, 16, 32, "absector.bin", "hardfile.aboot", false, false},
    {{"-ab", "-y"}, 128, 16, 63, "-y", "hardfile.aboot", false, false},
    {{"-ab", "-h"}, 128, 16, 63, "-h", "hardfile.aboot", false, false},
    {{"-img", "Disk.IMG"}, 128, 16, 63, "absector.bin", "Disk.IMG", false, false},
    {{"--ImageFile", "x"}, 128, 16, 63, "absector.bin", "x", false, false},
    {{"--autobootsector", "s", "--imagefile", "i"}, 128, 16, 63, "s", "i", false, false},
    {{"-ab", "a.bin", "-ab", "b.bin"}, 128, 16, 63, "b.bin", "hardfile.aboot", false, false},
    {{"-y"}, 128, 16, 63, "absector.bin", "hardfile.aboot", true, false},
    {{"--YES", "--no"}, 128, 16, 63, "absector.bin", "hardfile.aboot", true, true},
    {{"-n", "-y", "-n"}, 128, 16, 63, "absector.bin", "hardfile.aboot", true, true},
    {{"-ab", kName255}, 128, 16, 63, kName255.c_str(), "hardfile.aboot", false, false},
    // Every option matches in upper case, those with an "A" (the first letter) included.
    {{"-AB", "s", "-IMG", "i"}, 128, 16, 63, "s", "i", false, false},
    {{"--AUTOBOOTSECTOR", "s", "--IMAGEFILE", "i"}, 128, 16, 63, "s", "i", false, false},
    {{"--DEFAULT", "-D"}, 128, 16, 63, kDefaultAboot, kDefaultImage, false, false},
    {{"-Y", "-N"}, 128, 16, 63, kDefaultAboot, kDefaultImage, true, true},
    {{"--GEOMETRY", "1,2,3"}, 1, 2, 3, kDefaultAboot, kDefaultImage, false, false},
};

TEST(ParseArgs, AcceptsAndSetsTheSettings) {
  for (const Accepted& c : kAccepted) {
    std::string label;
    // Cut to 40 characters so that the 255-character name does not swamp a failure message.
    for (const std::string& a : c.args) label += a.substr(0, 40) + " ";
    SCOPED_TRACE(label);
    Parsed parsed = Parse(c.args);
    // Stops the whole test on a refusal, since the settings would then reflect a walk broken off
    // midway.
    ASSERT_TRUE(parsed.goes_on);
    EXPECT_EQ(settings.cylinders, c.c);
    EXPECT_EQ(settings.heads, c.h);
    EXPECT_EQ(settings.sectors, c.s);
    EXPECT_EQ(settings.aboot_name.View(), c.aboot_name);
    EXPECT_EQ(settings.image_name.View(), c.image_name);
    // Both flags can be true at once: the walk records them independently and does not settle the
    // conflict.
    EXPECT_EQ(settings.always_yes, c.yes);
    EXPECT_EQ(settings.always_no, c.no);
  }
}

// One command line that ends the run, with the exit status it must give.
struct Ending {
  std::vector<std::string> args;
  int status;
};

// A missing value fails by two routes: for "-ab" TakeName sees an index past ArgCount, while for
// "-chs" Argument returns empty text, which is no numeral. Blanks are skipped just in front of a
// number, so "128 ,16,63" fails on the space, and "-0" is refused for its sign whatever its value.
const Ending kEndings[] = {
    {{"-h"}, 0},
    {{"--HELP"}, 0},
    {{"-H"}, 0},
    {{"-h", "-x"}, 0},  // the walk stops at the help option
    {{"-chs", "64,16,32", "-h"}, 0},
    {{"-x", "-h"}, 20},  // the first invalid argument wins
    {{""}, 20},
    {{"-d", ""}, 20},
    {{"-yes"}, 20},
    {{"--geometry=64,16,32"}, 20},
    {{"absector.bin"}, 20},
    {{"-chs"}, 20},
    {{"-ab"}, 20},
    {{"-img"}, 20},
    {{"-ab", ""}, 20},
    {{"-img", ""}, 20},
    {{"-chs", ""}, 20},
    {{"-chs", "128,16"}, 20},
    {{"-chs", "128,,63"}, 20},
    {{"-chs", ",16,63"}, 20},
    {{"-chs", "0,16,63"}, 20},
    {{"-chs", "1025,16,63"}, 20},
    {{"-chs", "128,0,63"}, 20},
    {{"-chs", "128,17,63"}, 20},
    {{"-chs", "128,16,0"}, 20},
    {{"-chs", "128,16,64"}, 20},
    {{"-chs", "18446744073709551616,16,63"}, 20},  // 2^64: too large for 64 bits
    {{"-chs", "18446744073709551615,16,63"}, 20},  // fits in 64 bits, beyond the limit
    {{"-chs", "4294967297,16,63"}, 20},            // 2^32 + 1 must not wrap to 1
    {{"-chs", "65537,16,63"}, 20},                 // 2^16 + 1 must not wrap to 1
    {{"-chs", "128 ,16,63"}, 20},
    {{"-chs", "-128,16,63"}, 20},
    {{"-chs", "-0,16,63"}, 20},
    {{"-chs", "12a,16,63"}, 20},
    {{"-chs", "1e2,16,63"}, 20},
    {{"-chs", "&8,16,63"}, 20},
    {{"-chs", "%2,16,63"}, 20},
    {{"-chs", "0x,16,63"}, 20},
    {{"-chs", "$,16,63"}, 20},
    {{"-chs", "++1,16,63"}, 20},
    {{"-chs", "\n1,16,63"}, 20},  // only space and tab are blanks
    {{"-chs", "1.0,16,63"}, 20},
    {{"-d", "-chs", "64,16,32", "-z"}, 20},
    // A file name that would have to be cut is refused rather than taken as another file.
    {{"-ab", std::string(256, 'f')}, 20},
    {{"--imagefile", std::string(1000, 'f')}, 20},
    {{std::string(256, '-')}, 20},
};

TEST(ParseArgs, EndsTheRunWithItsStatus) {
  for (const Ending& c : kEndings) {
    std::string label;
    // The brackets make an empty argument visible in the label.
    for (const std::string& a : c.args) label += "[" + a.substr(0, 40) + "] ";
    SCOPED_TRACE(label);
    Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.goes_on);
    EXPECT_EQ(parsed.status, c.status);
  }
}

// Unlike TakeName, TakeGeometry does not check the full length, so the cut made by Argument
// decides which numbers it sees.
TEST(ParseArgs, ReadsAGeometryValueByItsFirst255Characters) {
  // 250 blanks and "1,1,1" are 255 characters: all three numbers are there.
  ASSERT_TRUE(Parse({"-chs", std::string(250, ' ') + "1,1,1"}).goes_on);
  EXPECT_EQ(settings.cylinders, 1);
  // With 252 blanks the cut leaves "1,1": the third number is missing.
  EXPECT_FALSE(Parse({"-chs", std::string(252, ' ') + "1,1,1"}).goes_on);
  // Whatever lies beyond the cut after three numbers is ignored like any other tail.
  ASSERT_TRUE(Parse({"-chs", "64,16,32," + std::string(300, '!')}).goes_on);
  EXPECT_EQ(settings.cylinders, 64);
}

// One numeral; `value` counts only where `ok` is true.
struct Numeral {
  const char* head;
  bool ok;
  std::uint64_t value;
};

// Blanks, "+" and base prefix are taken in that order, so " +$ff" is 255 but "+-1" fails. The two
// largest decimals straddle the overflow check: before the last digit the number is
// 1844674407370955161; a final 5 allows up to exactly that, a final 6 allows one less and is
// refused.
constexpr Numeral kNumerals[] = {
    {"0", true, 0},
    {"42", true, 42},
    {" \t 42", true, 42},
    {"+42", true, 42},
    {" +$ff", true, 255},
    {"$FF", true, 255},
    {"xAb", true, 171},
    {"0x0", true, 0},
    {"0X1f", true, 31},
    {"%101", true, 5},
    {"&777", true, 511},
    {"007", true, 7},
    {"18446744073709551615", true, 18446744073709551615u},
    {"$FFFFFFFFFFFFFFFF", true, 18446744073709551615u},
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-1", false, 0},
    {"+-1", false, 0},
    {"42 ", false, 0},
    {"4 2", false, 0},
    {"0x", false, 0},
    {"0xg", false, 0},
    {"%102", false, 0},
    {"&8", false, 0},
    {"A", false, 0},
    {"18446744073709551616", false, 0},
    {"$10000000000000000", false, 0},
    {"\x80\x31", false, 0},  // a byte above 127, then "1"
};

TEST(Numeral, FollowsTheNumeralRules) {
  for (const Numeral& c : kNumerals) {
    SCOPED_TRACE(c.head);
    // No row expects 12345, so it shows both that success stores a value and that failure stores
    // none.
    std::uint64_t value = 12345;
    EXPECT_EQ(ReadNumeral(c.head, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345u);  // untouched on failure
  }
}

TEST(ConsumeWord, TakesOneNumberAndLeavesTheRest) {
  ShortString text("12,34,,x");
  std::uint64_t value = 0;
  ASSERT_TRUE(ConsumeWord(text, ',', value));
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(text.View(), "34,,x");
  // The rest starts right after the first separator, so "34,,x" leaves ",x" with the second comma
  // at its front.
  ASSERT_TRUE(ConsumeWord(text, ',', value));
  EXPECT_EQ(text.View(), ",x");
  EXPECT_FALSE(ConsumeWord(text, ',', value));  // empty head
  EXPECT_EQ(text.View(), ",x");                 // unchanged on failure
  // "7," and "99" both leave empty text: a caller cannot tell a trailing separator from none, and
  // another call would fail in either case.
  ShortString last("7,");
  ASSERT_TRUE(ConsumeWord(last, ',', value));
  EXPECT_TRUE(last.Empty());
  ShortString whole("99");
  ASSERT_TRUE(ConsumeWord(whole, ',', value));
  EXPECT_EQ(value, 99u);
  EXPECT_TRUE(whole.Empty());
}

}  // namespace
}  // namespace quarnel
