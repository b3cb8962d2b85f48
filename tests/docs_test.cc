// Every shell example of the README and the manual pages, run as written: through sh, in a
// fresh folder, with the built programs on the PATH. An example that the shell changes before
// the program sees it, or that no longer works, fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace {

using namespace harness;

struct Example {
  std::string where;
  std::string script;
};

// The blocks of one language (```sh, ```bat) of a Markdown file of the source tree: the README,
// or one of doc/. Those that build or test the project (cmake, scripts/) are run by the check
// script itself.
std::vector<Example> MarkdownExamples(const std::string& language = "sh",
                                      const std::string& file = "README.md") {
  std::vector<Example> examples;
  std::istringstream lines(ReadFile(QUARNEL_SOURCE_DIR "/" + file));
  std::string block;
  bool in = false;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!in && line == "```" + language) {
      in = true;
      block.clear();
      ++number;
    } else if (in && line == "```") {
      in = false;
      if (block.find("cmake") == std::string::npos && block.find("scripts/") == std::string::npos) {
        examples.push_back({file + " " + language + " block " + std::to_string(number), block});
      }
    } else if (in) {
      block += line + "\n";
    }
  }
  return examples;
}

// The indented command blocks of a manual page's EXAMPLES section, as man shows them.
std::vector<Example> ManExamples(const std::string& page) {
  Result text = Shell("groff -man -Tascii -P-cbou '" QUARNEL_SOURCE_DIR "/doc/" + page + "'");
  EXPECT_EQ(text.status, 0) << text.out;
  std::vector<Example> examples;
  std::istringstream lines(text.out);
  bool in_examples = false;
  std::string block;
  auto finish = [&] {
    if (!block.empty()) examples.push_back({page + " EXAMPLES", block});
    block.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') {
      finish();
      in_examples = line == "EXAMPLES";
    } else if (in_examples && line.rfind(std::string(14, ' '), 0) == 0) {
      block += line.substr(14) + "\n";
    } else if (in_examples) {
      finish();
    }
  }
  finish();
  return examples;
}

// The DOS boot floppy image that the examples take as the user's own, `name` in `dir`: a
// 1.44 MB floppy that mkfs.fat makes, holding stand-ins of MS-DOS's system files (the real
// DOSes are judges of the emulator suites, not of the words). False where the tools are missing.
bool MakeDosFloppy(const TempDir& dir, const std::string& name) {
  return Shell(
             "command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"
             " && head -c 20000 /dev/urandom > IO.SYS && head -c 30000 /dev/urandom > MSDOS.SYS"
             " && head -c 25000 /dev/urandom > COMMAND.COM"
             " && mkfs.fat -C '" +
                 name +
                 "' 1440 >/dev/null"
                 " && MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                 name +
                 "' IO.SYS MSDOS.SYS COMMAND.COM ::"
                 " && MTOOLS_SKIP_CHECK=1 mattrib -i '" +
                 name +
                 "' +r +h +s ::IO.SYS ::MSDOS.SYS"
                 " && rm IO.SYS MSDOS.SYS COMMAND.COM",
             dir.Path())
             .status == 0;
}

// An example that takes the user's DOS floppy gets one; where it cannot be made, the example
// is skipped (and fails in CI, which has the tools).
bool NeedsDosFloppy(const Example& e, const TempDir& dir, const std::string& name) {
  if (e.script.find(name) == std::string::npos || MakeDosFloppy(dir, name)) return true;
  if (std::getenv("CI") != nullptr) {
    ADD_FAILURE() << "mkfs.fat and mtools are needed for the DOS floppy of the examples";
  }
  return false;
}

TEST(Docs, EveryShellExampleRunsAsWritten) {
  std::vector<Example> examples = MarkdownExamples();
  for (const char* file : {"doc/developing.md", "doc/performance.md"}) {
    for (const Example& e : MarkdownExamples("sh", file)) examples.push_back(e);
  }
  for (const char* page : {"quarnel.1", "quarnel-format.1", "quarnel-drive.1"}) {
    for (const Example& e : ManExamples(page)) examples.push_back(e);
  }
  ASSERT_GE(examples.size(), 9u);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.where + ":\n" + e.script);
    TempDir dir;
    ASSERT_EQ(Shell("mkdir bin && ln -s '" + QuarnelExecutable() + "' bin/quarnel && ln -s '" +
                        QUARNEL_FORMAT_EXE "' bin/quarnel-format && ln -s '" QUARNEL_DRIVE_EXE
                                           "' bin/quarnel-drive",
                    dir.Path())
                  .status,
              0);
    if (!NeedsDosFloppy(e, dir, "dos.img")) continue;
    WriteFile(dir / "example.sh", e.script);
    Result r = Shell("PATH=\"$PWD/bin:$PATH\" sh -e example.sh </dev/null", dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  }
}

// The README's Windows blocks, run by wine's cmd with the Windows programs in the current
// folder (where cmd looks first), the script stopping at the first command that fails. The blocks
// start from files of the user's own, which are made first: HELLO.BAT, GAMES and DOCS.
TEST(Docs, EveryWindowsExampleRunsAsWrittenInCmd) {
  if (CurrentLauncher() != Launcher::kWine) {
    GTEST_SKIP() << "needs the Windows programs under wine (scripts/cross windows runs this)";
  }
  const std::vector<Example> examples = MarkdownExamples("bat");
  ASSERT_GE(examples.size(), 2u);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.where + ":\n" + e.script);
    TempDir dir;
    ASSERT_EQ(Shell("ln -s '" + QuarnelExecutable() + "' quarnel.exe && ln -s '" +
                        FormatExecutable() + "' quarnel-format.exe && ln -s '" + DriveExecutable() +
                        "' quarnel-drive.exe && mkdir GAMES DOCS",
                    dir.Path())
                  .status,
              0);
    WriteFile(dir / "HELLO.BAT", "ECHO Hello\r\n");
    WriteFile(dir / "GAMES/README.TXT", "REM a game goes here\r\n");
    WriteFile(dir / "DOCS/LETTER.TXT", "Dear Sir,\r\n");
    if (!NeedsDosFloppy(e, dir, "DOS.IMG")) continue;
    std::string script = "@ECHO OFF\r\n";
    std::istringstream lines(e.script);
    for (std::string line; std::getline(lines, line);) {
      script += line + "\r\nIF ERRORLEVEL 1 EXIT /B 1\r\n";
    }
    WriteFile(dir / "example.bat", script);
    Result r = Shell(
        "'" + std::string(std::getenv("QUARNEL_TEST_LAUNCHER")) + "' cmd /c example.bat </dev/null",
        dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  }
}

}  // namespace
