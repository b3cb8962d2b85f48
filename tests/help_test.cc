// The help text byte for byte: its three callers and what argument 0 makes of the usage line.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

struct HelpCase {
  std::vector<std::string> args;
  std::string message;
  int status;
};

TEST(Help, ShowsTheUsageForEachCaller) {
  const HelpCase cases[] = {
      {{}, "ERROR: No arguments specified.", 0},
      {{"-h"}, "", 0},
      {{"--help", "-x"}, "", 0},
      {{"-x", "-h"}, "ERROR: Invalid arguments", 20},
      // Valid options before the invalid one do not reach the help text's defaults.
      {{"-chs", "64,8,32", "-ab", "mine.bin", "-img", "mine.img", "-y", "--bogus"},
       "ERROR: Invalid arguments",
       20},
      {{"-chs", "0,16,63"}, "ERROR: Invalid arguments", 20},
      {{"-img"}, "ERROR: Invalid arguments", 20},
      {{"-ab", std::string(256, 'a')}, "ERROR: Invalid arguments", 20},
  };
  TempDir dir;
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back().substr(0, 20));
    Invocation inv;
    inv.args = c.args;
    inv.cwd = dir.Path();
    Result r = RunAndWait(inv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expected::HelpText(DefaultArgv0(), c.message));
  }
  // No path of these writes anything.
  EXPECT_FALSE(Exists(dir / "absector.bin"));
  EXPECT_FALSE(Exists(dir / "mine.bin"));
  EXPECT_FALSE(Exists(dir / "hardfile.aboot"));
}

TEST(Help, UsageLineShowsArgumentZeroAsGiven) {
  if (auto why = Cannot(Need::kArgv0)) GTEST_SKIP() << *why;
  const std::string names[] = {
      "quarnel",
      "./bin/../quarnel",
      "",
      std::string(236, 'q'),  // the longest name that keeps " <arguments>" whole
      std::string(237, 'q'),
      std::string(248, 'q'),  // "Usage: " and 248 characters: nothing of the tail is left
      std::string(600, 'q'),  // cut to 255 as an argument first
      "name\twith \x80\xff bytes",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    Invocation inv;
    inv.argv0 = name;
    inv.args = {"-h"};
    Result r = RunAndWait(inv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected::HelpText(name.substr(0, 255), ""));
  }
}

TEST(Help, EmptyArgumentVectorIsAnEmptyCommandLine) {
  if (auto why = Cannot(Need::kNoArgv0)) GTEST_SKIP() << *why;
  Invocation inv;
  inv.no_argv0 = true;  // some launchers start a program with no name at all
  Result r = RunAndWait(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected::HelpText("", "ERROR: No arguments specified."));
}

}  // namespace
