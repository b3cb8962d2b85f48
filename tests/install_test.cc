// Installing and packaging: the files a user gets, the man page's rendering, the completion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

using namespace harness;

// Runs the build's own install step once into a temporary prefix, then checks the installed copies
// by running them or by reading their text. The tests of the fixture share that prefix and only
// read from it, so their order does not matter. The text comes from real tools: groff renders the
// manual pages, bash sources the completions, and zsh parses its own. For quarnel-drive the help
// is the reference: its commands and options are parsed into sets that the completions and the
// manual page are held against. The package test uses no prefix; it builds a .deb with cpack and
// looks for the same list of files in it.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    Result r = Shell("cmake --install '" QUARNEL_BUILD_DIR "' --prefix '" + prefix_->Path() + "'");
    // A failed assertion only leaves this function, so the output of cmake is added here, where
    // the cause can still be seen.
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() { delete prefix_; }
  static std::string At(const std::string& relative) { return *prefix_ / relative; }
  static TempDir* prefix_;
};
TempDir* Installed::prefix_ = nullptr;

// Paths relative to the install prefix. The package test looks for the same entries below ./usr/,
// so a newly installed file needs just one line here to be checked in both places.
const char* const kFiles[] = {
    "bin/quarnel",
    "bin/quarnel-format",
    "bin/quarnel-drive",
    "share/man/man1/quarnel.1.gz",
    "share/man/man1/quarnel-format.1.gz",
    "share/man/man1/quarnel-drive.1.gz",
    "share/bash-completion/completions/quarnel",
    "share/bash-completion/completions/quarnel-format",
    "share/bash-completion/completions/quarnel-drive",
    "share/zsh/vendor-completions/_quarnel",
    "share/zsh/vendor-completions/_quarnel-format",
    "share/zsh/vendor-completions/_quarnel-drive",
    "share/doc/quarnel/README.md",
    "share/doc/quarnel/copyright",
    "share/doc/quarnel/changelog.gz",
};

TEST_F(Installed, PutsEachFileInItsPlace) {
  for (const char* file : kFiles) EXPECT_TRUE(Exists(At(file))) << file;
  // 0111 masks the execute bits of owner, group and others, and all three must be set.
  EXPECT_EQ(ModeBitsOf(At("bin/quarnel")) & 0111, 0111u);
  EXPECT_EQ(ModeBitsOf(At("bin/quarnel-format")) & 0111, 0111u);
  EXPECT_EQ(ModeBitsOf(At("bin/quarnel-drive")) & 0111, 0111u);
  Result r = Shell("'" + At("bin/quarnel") + "' -n -chs 1,1,1");
  EXPECT_EQ(r.status, 0);
  // One cylinder, head and sector make 512 bytes of drive area; with the 512-byte sector in front
  // that is 1024.
  EXPECT_NE(r.out.find("File size : 1024 bytes"), std::string::npos);
}

TEST_F(Installed, ManPageRendersCleanlyAndCoversEveryOption) {
  for (const char* name : {"quarnel.1.gz", "quarnel-format.1.gz", "quarnel-drive.1.gz"}) {
    // -ww turns on all of groff's warnings and -z drops the formatted page, so a page without
    // complaints leaves the output empty. The status is that of groff, the last command of the
    // pipe.
    Result warnings =
        Shell("gzip -dc '" + At(std::string("share/man/man1/") + name) + "' | groff -ww -z -man");
    EXPECT_EQ(warnings.status, 0) << name;
    EXPECT_EQ(warnings.out, "") << name;
  }
  const std::string page = "'" + At("share/man/man1/quarnel.1.gz") + "'";
  // -P-cbou hands grotty the options that leave out colour escapes and overstriking. Otherwise a
  // bold word would be printed with backspaces between its letters, and the plain searches below
  // would miss it.
  Result text = Shell("gzip -dc " + page + " | groff -man -Tascii -P-cbou");
  ASSERT_EQ(text.status, 0);
  for (const char* word : {"-chs", "--geometry", "-ab", "--autobootsector", "-img", "--imagefile",
                           "--yes", "--no", "--default", "--help", "EXIT STATUS", "ABOOT",
                           "big-endian", "0x", "EXAMPLES", "absector.bin", "hardfile.aboot"}) {
    EXPECT_NE(text.out.find(word), std::string::npos) << word;
  }
}

TEST_F(Installed, BashCompletesOptionsAndFileNames) {
  TempDir dir;
  // The only file in the folder, so completing a file name has just one possible answer.
  WriteFile(dir / "disk.hdf", "");
  auto complete = [&](const std::string& words) {
    // Plays the part of bash's completion: the script's path arrives as $0 and is sourced,
    // COMP_WORDS gets the typed words, COMP_CWORD the index of the last one, and the function is
    // called by hand. For "quarnel --ge" there are two words, so the index is 1. The words stand
    // inside a single-quoted command and must not hold a single quote themselves.
    return Shell("bash -c 'source \"$0\"; COMP_WORDS=(" + words +
                     "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _quarnel; printf \"%s\\n\" "
                     "\"${COMPREPLY[@]}\"' '" +
                     At("share/bash-completion/completions/quarnel") + "'",
                 dir.Path())
        .out;
  };
  EXPECT_EQ(complete("quarnel --ge"), "--geometry\n");
  EXPECT_EQ(complete("quarnel --GE"), "--geometry\n");  // any letter case, as the program
  EXPECT_EQ(complete("quarnel -A"), "-ab\n");
  EXPECT_EQ(complete("quarnel --i"), "--imagefile\n");
  // The option before the word is matched in any letter case too, so -IMG still asks for a file
  // name.
  EXPECT_EQ(complete("quarnel -IMG di"), "disk.hdf\n");
  EXPECT_EQ(complete("quarnel -y -ab \"\""), "disk.hdf\n");
}

TEST_F(Installed, QuarnelFormatsManPageHelpAndCompletionNameTheSameOptions) {
  Result help = Shell("'" + At("bin/quarnel-format") + "' --help");
  ASSERT_EQ(help.status, 0);
  Result page = Shell("gzip -dc '" + At("share/man/man1/quarnel-format.1.gz") +
                      "' | groff -man -Tascii -P-cbou");
  ASSERT_EQ(page.status, 0);
  const std::string completion = ReadFile(At("share/bash-completion/completions/quarnel-format"));
  // A fixed list, so an option added to the program is not checked here until it is added to this
  // line.
  for (const char* option : {"--force", "--dos3", "--label", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_NE(page.out.find(option), std::string::npos) << option;
    EXPECT_NE(completion.find(option), std::string::npos) << option;
  }
  for (const char* word : {"EXIT STATUS", "SOURCE_DATE_EPOCH", "SYS C:", "EXAMPLES", "0x06"}) {
    EXPECT_NE(page.out.find(word), std::string::npos) << word;
  }
  TempDir dir;
  Result completed = Shell(
      "bash -c 'source \"$0\"; COMP_WORDS=(quarnel-format --d); COMP_CWORD=1;"
      " _quarnel_format; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
          At("share/bash-completion/completions/quarnel-format") + "'",
      dir.Path());
  EXPECT_EQ(completed.out, "--dos3\n");
}

// The words of a text, split at blanks.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Extraction skips runs of blanks and never gives an empty word; HelpOptions relies on that when
  // it takes the first and last character.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::set<std::string> Sorted(const std::vector<std::string>& words) {
  // Drops duplicates as well as order. Where a duplicate matters, the caller has to compare the
  // sizes.
  return std::set<std::string>(words.begin(), words.end());
}

// What quarnel-drive's help says of its options: each option word with the commands that its
// line names ("--overwrite       put, get: replace ..." gives --overwrite: put, get).
std::vector<std::pair<std::string, std::set<std::string>>> HelpOptions(
    const std::string& help, const std::set<std::string>& commands) {
  std::vector<std::pair<std::string, std::set<std::string>>> options;
  std::size_t last = 0;  // how many flags the last line that named any named
  for (const std::string& line : Paragraph(help, "Options may stand")) {
    std::set<std::string> named;
    std::vector<std::string> flags;
    for (std::string word : Words(line)) {
      // Taken before the word is shortened, because the test for a command below still needs the
      // punctuation.
      const char last = word.back();
      if (last == ',' || last == ':') word.pop_back();
      if (word[0] == '-') flags.push_back(word);
      // Only a word followed by a comma or colon counts as a command, so a command's name used in
      // the description is not taken for one. In "put, get: replace" that gives put and get.
      if ((last == ',' || last == ':') && commands.count(word)) named.insert(word);
    }
    // A line without a flag goes on with the commands of the one before it.
    if (flags.empty()) {
      // The commands go to all the flags of the earlier line. If that line named two flags, last
      // is 2 and the final two entries get them; before the first flag last is 0 and the loop does
      // nothing.
      for (std::size_t i = options.size() - last; i < options.size(); ++i) {
        options[i].second.insert(named.begin(), named.end());
      }
    }
    for (const std::string& flag : flags) options.emplace_back(flag, named);
    // Left alone on a continuation line, so a second one still reaches the same flags.
    if (!flags.empty()) last = flags.size();
  }
  return options;
}

// The completion bash offers for the words typed so far (the last one being completed).
std::string BashCompletes(const std::string& script, const std::string& function,
                          const std::string& words, const std::string& cwd) {
  // An empty word to complete must be written as "" in words, or the array would end one word
  // earlier. When nothing is offered, printf still runs its format once and the result is a single
  // newline.
  return Shell("bash -c 'source \"$0\"; COMP_WORDS=(" + words +
                   "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); " + function +
                   "; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" + script + "'",
               cwd)
      .out;
}

// The completions cannot drift from the program: they offer exactly the commands that
// quarnel-drive --help lists, and for each command exactly the options the help gives it;
// the manual page describes each of them.
TEST_F(Installed, QuarnelDrivesHelpManPageAndCompletionsNameTheSameCommands) {
  const std::string drive = "'" + At("bin/quarnel-drive") + "'";
  Result help = Shell(drive + " --help");
  ASSERT_EQ(help.status, 0) << help.out;
  std::vector<std::string> commands;
  for (const std::string& line : Paragraph(help.out, "Commands:")) {
    // at() throws on a line without words, which fails the test instead of recording an empty
    // command.
    commands.push_back(Words(line).at(0));
  }
  // A lower bound against a help text that was cut short or not recognised: with no commands, the
  // loop at the end would check nothing.
  ASSERT_GE(commands.size(), 9u) << help.out;
  const std::set<std::string> listed = Sorted(commands);
  EXPECT_EQ(listed.size(), commands.size()) << "a command listed twice";

  const std::string bash = At("share/bash-completion/completions/quarnel-drive");
  TempDir dir;
  // The folder is empty, so no file name can mix with the commands offered for an empty word.
  std::vector<std::string> offered =
      Words(BashCompletes(bash, "_quarnel_drive", "quarnel-drive \"\"", dir.Path()));
  offered.erase(std::remove_if(offered.begin(), offered.end(),
                               [](const std::string& w) { return w[0] == '-'; }),
                offered.end());
  EXPECT_EQ(Sorted(offered), listed);

  // zsh's table: one line 'name:what it does' for each command.
  std::set<std::string> zsh;
  const std::string zsh_file = ReadFile(At("share/zsh/vendor-completions/_quarnel-drive"));
  for (const std::string& line : Paragraph(zsh_file, "commands=(")) {
    if (line == ")") break;
    const std::size_t quote = line.find('\'');
    // Takes what stands between the quote and the colon: in 'ls:text' the quote is at 0 and the
    // colon at 3, so two characters from position 1 give ls.
    zsh.insert(line.substr(quote + 1, line.find(':') - quote - 1));
  }
  EXPECT_EQ(zsh, listed);

  Result page = Shell("gzip -dc '" + At("share/man/man1/quarnel-drive.1.gz") +
                      "' | groff -man -Tascii -P-cbou");
  ASSERT_EQ(page.status, 0);
  std::set<std::string> described;
  std::istringstream lines(page.out);
  bool in_commands = false;
  for (std::string line; std::getline(lines, line);) {
    // A line that starts in the first column is a heading, or the page's header or footer. It
    // switches the state on for COMMANDS and off for anything else.
    if (!line.empty() && line[0] != ' ') in_commands = line == "COMMANDS";
    // Exactly seven blanks mark an entry's own line in the rendered page; its description is
    // indented further and is passed over.
    if (in_commands && line.rfind("       ", 0) == 0 && line[7] != ' ') {
      described.insert(Words(line).at(0));
    }
  }
  EXPECT_EQ(described, listed);
  // The newlines on both sides make the heading match only as a whole line.
  for (const char* section : {"\nPATHS\n", "\nOPTIONS\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"}) {
    EXPECT_NE(page.out.find(section), std::string::npos) << section;
  }

  // Each command's options: from its lines in the help; format's are quarnel-format's.
  const auto options = HelpOptions(help.out, listed);
  ASSERT_GE(options.size(), 6u) << help.out;
  Result format = Shell(drive + " format --help");
  ASSERT_EQ(format.status, 0) << format.out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::set<std::string> expected;
    for (const auto& [flag, named] : options) {
      if (named.count(command)) expected.insert(flag);
    }
    if (command == "format") {
      std::istringstream in(format.out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string flag = Words(line).at(0);
        if (flag != "--version") expected.insert(flag);
      }
      // Pins the parsed set to known names, so a change in the layout of the format help cannot
      // quietly shrink what is expected.
      EXPECT_EQ(expected,
                Sorted({"--codepage", "--dos3", "--force", "--help", "--label", "--system"}));
    }
    // attrib's flags that clear an attribute start with - too; its help line names them.
    if (command == "attrib") {
      for (const char* flag : {"-R", "-H", "-S", "-A"}) {
        EXPECT_NE(help.out.find(std::string(" ") + flag + " "), std::string::npos) << flag;
        expected.insert(flag);
      }
    }
    // Every command takes --help; format's is quarnel-format's own.
    expected.insert("--help");
    std::set<std::string> completed = Sorted(Words(
        BashCompletes(bash, "_quarnel_drive", "quarnel-drive " + command + " -", dir.Path())));
    // The bare -- is not an option of any command in the help, so it is left out of the
    // comparison; erasing it does nothing if it was not offered.
    completed.erase("--");
    EXPECT_EQ(completed, expected);
    for (const std::string& flag : expected) {
      // Searched for anywhere in the zsh file and the page, not under the command's own entry.
      // Only the bash completion is compared command by command.
      EXPECT_NE(zsh_file.find(flag), std::string::npos) << flag;
      EXPECT_NE(page.out.find(flag), std::string::npos) << flag;
    }
  }
}

TEST_F(Installed, BashCompletesQuarnelDrivesWords) {
  TempDir dir;
  WriteFile(dir / "disk.hdf", "");
  // The blank in the name shows that the completion keeps a file name in one piece instead of
  // splitting it into two offers.
  WriteFile(dir / "letter one.txt", "");
  const std::string bash = At("share/bash-completion/completions/quarnel-drive");
  const struct {
    const char* words;
    // Compared as exact text, so the order of the offers counts; a lone newline means that nothing
    // was offered.
    const char* offered;
  } cases[] = {
      {"quarnel-drive l", "ls\nlabel\n"},
      {"quarnel-drive --h", "--help\n"},
      {"quarnel-drive get --o", "--overwrite\n"},
      {"quarnel-drive mkdir --p", "--parents\n"},
      {"quarnel-drive put --s", "--short-names\n"},
      {"quarnel-drive ls di", "disk.hdf\n"},
      {"quarnel-drive rm -r di", "disk.hdf\n"},  // options may stand anywhere
      {"quarnel-drive put disk.hdf le", "letter one.txt\n"},
      {"quarnel-drive format --d", "--dos3\n"},
      {"quarnel-drive format --label \"\"", "\n"},  // a label is no file
      {"quarnel-drive bogus di", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(BashCompletes(bash, "_quarnel_drive", c.words, dir.Path()), c.offered);
  }
}

TEST_F(Installed, ZshReadsQuarnelDrivesCompletion) {
  if (Shell("command -v zsh").status != 0) {
    // On a developer's machine a missing zsh skips the test, but in CI it fails, so the check
    // cannot drop out unnoticed. FAIL returns from the test, so the skip below is not reached
    // then.
    if (std::getenv("CI") != nullptr) FAIL() << "CI must have zsh (scripts/deps)";
    GTEST_SKIP() << "zsh is not installed";
  }
  for (const char* name : {"_quarnel", "_quarnel-format", "_quarnel-drive"}) {
    // -n makes zsh parse the file without running it, so this finds syntax errors only.
    Result r = Shell("zsh -n '" + At(std::string("share/zsh/vendor-completions/") + name) + "'");
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
  }
}

TEST(Package, DebianPackageHoldsTheInstalledFiles) {
  TempDir out;
  // Runs in the build folder, where cpack looks for its configuration by default; -B sends the
  // package to the temporary folder.
  Result r = Shell("cpack -G DEB -B '" + out.Path() + "'", QUARNEL_BUILD_DIR);
  ASSERT_EQ(r.status, 0) << r.out;
  // The quotes end before the file name so that the shell expands the *, which stands for the rest
  // of the package's name.
  const std::string deb = "'" + out.Path() + "'/quarnel_1.0_*.deb";
  Result list = Shell("dpkg-deb -c " + deb);
  ASSERT_EQ(list.status, 0) << list.out;
  for (const char* file : kFiles) {
    // The newline ends the match at the full name; without it bin/quarnel would also be found in
    // bin/quarnel-format.
    EXPECT_NE(list.out.find(std::string("./usr/") + file + "\n"), std::string::npos) << file;
  }
  Result fields = Shell("dpkg-deb -f " + deb + " Package Version Section Maintainer Description");
  EXPECT_NE(fields.out.find("Package: quarnel\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: 1.0\n"), std::string::npos);
  EXPECT_NE(fields.out.find("Section: utils\n"), std::string::npos);
  EXPECT_NE(fields.out.find("Description: AutoBoot image creator"), std::string::npos);
  for (const char* program : {" quarnel-format ", " quarnel-drive, "}) {
    EXPECT_NE(fields.out.find(program), std::string::npos) << program << " in " << fields.out;
  }
}

}  // namespace
