// Installing and packaging: the files a user gets, the man page's rendering, the completion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

using namespace harness;

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    Result r = SHELL("cmake --install '" QUARNEL_BUILD_DIR "' --prefix '" + prefix_->path() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() { delete prefix_; }
  static std::string AT(const std::string& relative) { return *prefix_ / relative; }
  static TempDir* prefix_;
};
TempDir* Installed::prefix_ = nullptr;

const char* const FILES[] = {
    "bin/quarnel",
    "bin/quarnel-format",
    "share/man/man1/quarnel.1.gz",
    "share/man/man1/quarnel-format.1.gz",
    "share/bash-completion/completions/quarnel",
    "share/bash-completion/completions/quarnel-format",
    "share/zsh/vendor-completions/_quarnel",
    "share/zsh/vendor-completions/_quarnel-format",
    "share/doc/quarnel/README.md",
    "share/doc/quarnel/copyright",
    "share/doc/quarnel/changelog.gz",
};

TEST_F(Installed, PutsEachFileInItsPlace) {
  for (const char* file : FILES) EXPECT_TRUE(EXISTS(AT(file))) << file;
  EXPECT_EQ(MODEBITS(AT("bin/quarnel")) & 0111, 0111u);
  EXPECT_EQ(MODEBITS(AT("bin/quarnel-format")) & 0111, 0111u);
  Result r = SHELL("'" + AT("bin/quarnel") + "' -n -chs 1,1,1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("File size : 1024 bytes"), std::string::npos);
}

TEST_F(Installed, ManPageRendersCleanlyAndCoversEveryOption) {
  for (const char* name : {"quarnel.1.gz", "quarnel-format.1.gz"}) {
    Result warnings =
        SHELL("gzip -dc '" + AT(std::string("share/man/man1/") + name) + "' | groff -ww -z -man");
    EXPECT_EQ(warnings.status, 0) << name;
    EXPECT_EQ(warnings.out, "") << name;
  }
  const std::string page = "'" + AT("share/man/man1/quarnel.1.gz") + "'";
  Result text = SHELL("gzip -dc " + page + " | groff -man -Tascii -P-cbou");
  ASSERT_EQ(text.status, 0);
  for (const char* word : {"-chs", "--geometry", "-ab", "--autobootsector", "-img", "--imagefile",
                           "--yes", "--no", "--default", "--help", "EXIT STATUS", "ABOOT",
                           "big-endian", "0x", "EXAMPLES", "absector.bin", "hardfile.aboot"}) {
    EXPECT_NE(text.out.find(word), std::string::npos) << word;
  }
}

TEST_F(Installed, BashCompletesOptionsAndFileNames) {
  TempDir dir;
  WRITEFILE(dir / "disk.hdf", "");
  auto complete = [&](const std::string& words) {
    return SHELL("bash -c 'source \"$0\"; COMP_WORDS=(" + words +
                     "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _quarnel; printf \"%s\\n\" "
                     "\"${COMPREPLY[@]}\"' '" +
                     AT("share/bash-completion/completions/quarnel") + "'",
                 dir.path())
        .out;
  };
  EXPECT_EQ(complete("quarnel --ge"), "--geometry\n");
  EXPECT_EQ(complete("quarnel --GE"), "--geometry\n");  // any letter case, as the program
  EXPECT_EQ(complete("quarnel -A"), "-ab\n");
  EXPECT_EQ(complete("quarnel --i"), "--imagefile\n");
  EXPECT_EQ(complete("quarnel -IMG di"), "disk.hdf\n");
  EXPECT_EQ(complete("quarnel -y -ab \"\""), "disk.hdf\n");
}

TEST_F(Installed, QuarnelFormatsManPageHelpAndCompletionNameTheSameOptions) {
  Result help = SHELL("'" + AT("bin/quarnel-format") + "' --help");
  ASSERT_EQ(help.status, 0);
  Result page = SHELL("gzip -dc '" + AT("share/man/man1/quarnel-format.1.gz") +
                      "' | groff -man -Tascii -P-cbou");
  ASSERT_EQ(page.status, 0);
  const std::string completion = READFILE(AT("share/bash-completion/completions/quarnel-format"));
  for (const char* option : {"--force", "--dos3", "--label", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_NE(page.out.find(option), std::string::npos) << option;
    EXPECT_NE(completion.find(option), std::string::npos) << option;
  }
  for (const char* word : {"EXIT STATUS", "SOURCE_DATE_EPOCH", "SYS C:", "EXAMPLES", "0x06"}) {
    EXPECT_NE(page.out.find(word), std::string::npos) << word;
  }
  TempDir dir;
  Result completed = SHELL(
      "bash -c 'source \"$0\"; COMP_WORDS=(quarnel-format --d); COMP_CWORD=1;"
      " _quarnel_format; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
          AT("share/bash-completion/completions/quarnel-format") + "'",
      dir.path());
  EXPECT_EQ(completed.out, "--dos3\n");
}

TEST(Package, DebianPackageHoldsTheInstalledFiles) {
  TempDir out;
  Result r = SHELL("cpack -G DEB -B '" + out.path() + "'", QUARNEL_BUILD_DIR);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string deb = "'" + out.path() + "'/quarnel_1.0_*.deb";
  Result list = SHELL("dpkg-deb -c " + deb);
  ASSERT_EQ(list.status, 0) << list.out;
  for (const char* file : FILES) {
    EXPECT_NE(list.out.find(std::string("./usr/") + file + "\n"), std::string::npos) << file;
  }
  Result fields = SHELL("dpkg-deb -f " + deb + " Package Version Section Maintainer Description");
  EXPECT_NE(fields.out.find("Package: quarnel\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: 1.0\n"), std::string::npos);
  EXPECT_NE(fields.out.find("Section: utils\n"), std::string::npos);
  EXPECT_NE(fields.out.find("Description: AutoBoot image creator"), std::string::npos);
}

}  // namespace
