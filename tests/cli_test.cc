// The whole program from the outside: output byte for byte, exit status and files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using expected::DEFAULTREPORT;

class Cli : public ::testing::Test {
 protected:
  TempDir dir;

  Result RUNIN(std::vector<std::string> args, std::string input = "") {
    Invocation inv;
    inv.args = std::move(args);
    inv.stdinbytes = std::move(input);
    inv.cwd = dir.path();
    return RUN(inv);
  }
  Result RUNWITH(Invocation inv) {
    if (inv.cwd.empty()) inv.cwd = dir.path();
    return RUN(inv);
  }
};

TEST_F(Cli, WritesBothFilesWithYes) {
  Result r = RUNIN({"-y", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, DEFAULTREPORT + expected::SECTORDONE("absector.bin") +
                       expected::IMAGEDONE("hardfile.aboot"));
  const std::string sector = expected::SECTOR(128, 16, 63);
  EXPECT_EQ(READFILE(dir / "absector.bin"), sector);
  EXPECT_EQ(FILESIZE(dir / "hardfile.aboot"), 66060800);
  EXPECT_EQ(READFILE(dir / "hardfile.aboot", 512), sector);
  EXPECT_TRUE(ZEROSFROM(dir / "hardfile.aboot", 512));
  // The drive area comes from one length change: the image is sparse on disk.
  EXPECT_LE(ALLOCATEDBYTES(dir / "hardfile.aboot"), 64 * 1024);
}

struct GeometryCase {
  std::string value;
  int c, h, s;
  std::int64_t filesize;
};

TEST_F(Cli, SizesTheImageFromTheGeometry) {
  const GeometryCase cases[] = {
      {"1,1,1", 1, 1, 1, 1024},
      {"1024,16,63", 1024, 16, 63, 528482816},
      {"0x100,$10,%111111", 256, 16, 63, 132121088},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.value);
    Result r = RUNIN({"-chs", c.value, "-y", "-ab", "s.bin", "-img", "i.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(READFILE(dir / "s.bin"), expected::SECTOR(c.c, c.h, c.s));
    EXPECT_EQ(FILESIZE(dir / "i.img"), c.filesize);
    EXPECT_EQ(READFILE(dir / "i.img", 512), expected::SECTOR(c.c, c.h, c.s));
    EXPECT_TRUE(ZEROSFROM(dir / "i.img", 512));
  }
}

TEST_F(Cli, ReportOnlyWithNoWritesNothing) {
  for (auto args : {std::vector<std::string>{"-n", "-d"}, {"-y", "-n"}, {"-n", "-y"}, {"--no"}}) {
    Result r = RUNIN(args, "y\ny\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, DEFAULTREPORT);
    EXPECT_FALSE(EXISTS(dir / "absector.bin"));
    EXPECT_FALSE(EXISTS(dir / "hardfile.aboot"));
  }
}

TEST_F(Cli, DecliningTheSectorStillWritesTheFilledSectorIntoTheImage) {
  Result r = RUNIN({"-chs", "2,3,4"}, "n\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(EXISTS(dir / "absector.bin"));
  EXPECT_EQ(READFILE(dir / "hardfile.aboot", 512), expected::SECTOR(2, 3, 4));
}

TEST_F(Cli, SectorFailureEndsTheRunBeforeTheImageQuestion) {
  ::mkdir((dir / "adir").c_str(), 0755);
  const std::string missing = "nodir/s.bin";
  for (const std::string& name : {std::string("adir"), missing}) {
    SCOPED_TRACE(name);
    Result r = RUNIN({"-ab", name}, "y\ny\n");
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.out, DEFAULTREPORT + expected::SECTORQUESTION(name) + expected::SECTORFAILED(name));
    EXPECT_FALSE(EXISTS(dir / "hardfile.aboot"));
    EXPECT_FALSE(EXISTS(dir / "nodir"));
  }
}

TEST_F(Cli, ImageFailureEndsWithStatus20) {
  ::mkdir((dir / "adir").c_str(), 0755);
  Result r = RUNIN({"-y", "-img", "adir"});
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out,
            DEFAULTREPORT + expected::SECTORDONE("absector.bin") + expected::IMAGEFAILED("adir"));
  EXPECT_EQ(READFILE(dir / "absector.bin"), expected::SECTOR(128, 16, 63));
}

TEST_F(Cli, RefusedPermissionLeavesTheFileUntouched) {
  if (auto why = CANNOT(Need::USERS)) GTEST_SKIP() << *why;
  // Write-only and read-only files cannot be opened for reading and writing. Root would bypass
  // the permission bits, so as root the child runs as an unprivileged user who owns the files.
  WRITEFILE(dir / "wo.bin", "keep me", 0200);
  WRITEFILE(dir / "ro.img", "keep me too", 0444);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "wo.bin").c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
    ASSERT_EQ(::chown((dir / "ro.img").c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
  }
  Invocation inv;
  inv.args = {"-y", "-ab", "wo.bin"};
  inv.unprivileged = true;
  Result r = RUNWITH(inv);
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out, DEFAULTREPORT + expected::SECTORFAILED("wo.bin"));
  ::chmod((dir / "wo.bin").c_str(), 0600);
  EXPECT_EQ(READFILE(dir / "wo.bin"), "keep me");

  inv.args = {"-y", "-ab", "s.bin", "-img", "ro.img"};
  r = RUNWITH(inv);
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out, DEFAULTREPORT + expected::SECTORDONE("s.bin") + expected::IMAGEFAILED("ro.img"));
  EXPECT_EQ(READFILE(dir / "ro.img"), "keep me too");
}

TEST_F(Cli, ReplacesAnExistingLongerFile) {
  WRITEFILE(dir / "old.img", std::string(3000, 'x'), 0600);
  Result r = RUNIN({"-y", "-chs", "1,1,1", "-ab", "old.img", "-img", "new.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(READFILE(dir / "old.img"), expected::SECTOR(1, 1, 1));  // cut to 512, no old byte left
}

TEST_F(Cli, ReplacedFileKeepsItsMode) {
  if (auto why = CANNOT(Need::MODEBITS)) GTEST_SKIP() << *why;
  WRITEFILE(dir / "old.img", std::string(3000, 'x'), 0600);
  ASSERT_EQ(RUNIN({"-y", "-chs", "1,1,1", "-ab", "old.img", "-img", "new.img"}).status, 0);
  EXPECT_EQ(MODEBITS(dir / "old.img"), 0600u);
}

TEST_F(Cli, SameNameTwiceLeavesTheImage) {
  Result r = RUNIN({"-y", "-chs", "1,1,2", "-ab", "one", "-img", "one"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FILESIZE(dir / "one"), 512 + 1024);
  EXPECT_EQ(READFILE(dir / "one", 512), expected::SECTOR(1, 1, 2));
  EXPECT_TRUE(ZEROSFROM(dir / "one", 512));
}

TEST_F(Cli, NewFilesFollowTheUmask) {
  if (auto why = CANNOT(Need::MODEBITS)) GTEST_SKIP() << *why;
  // With the umask 0 nothing is taken away, so the bits on disk are exactly those of the open.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    ::unlink((dir / "absector.bin").c_str());
    ::unlink((dir / "hardfile.aboot").c_str());
    Invocation inv;
    inv.args = {"-y", "-chs", "1,1,1"};
    inv.umask = mask;
    ASSERT_EQ(RUNWITH(inv).status, 0);
    EXPECT_EQ(MODEBITS(dir / "absector.bin"), 0666u & ~mask);
    EXPECT_EQ(MODEBITS(dir / "hardfile.aboot"), 0666u & ~mask);
  }
}

TEST_F(Cli, LongRelativeNamesAreTakenFromTheWorkingFolder) {
  const std::string name(255, 'n');  // the longest name the command line keeps whole
  Result r = RUNIN({"-y", "-chs", "1,1,1", "-ab", name, "-img", "sub.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FILESIZE(dir / name), 512);
}

TEST_F(Cli, NamesOutsideAsciiNameTheFilesAsTyped) {
  // UTF-8 bytes on the command line become files of exactly those names, also on Windows,
  // whose system takes names in UTF-16.
  const std::string sector = "f\xc3\xa9.bin";                            // fé.bin
  const std::string image = "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80.img";  // ü€ and an emoji
  Result r = RUNIN({"-y", "-chs", "1,1,1", "-ab", sector, "-img", image});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected::REPORT111 + expected::SECTORDONE(sector) + expected::IMAGEDONE(image));
  EXPECT_EQ(READFILE(dir / sector), expected::SECTOR(1, 1, 1));
  EXPECT_EQ(FILESIZE(dir / image), 1024);
}

TEST(Executable, CarriesTheVersionCookieEvenWhenStripped) {
  const std::string cookie =
      "$VER: Quarnel 1.0 (26.12.18) Copyright (c) 2026 the Quarnel developers; free to use and "
      "share.";
  EXPECT_NE(READFILE(EXECUTABLE()).find(cookie + '\0'), std::string::npos);
  TempDir dir;
  Result strip = SHELL(STRIPTOOL() + " -o stripped '" + EXECUTABLE() + "'", dir.path());
  ASSERT_EQ(strip.status, 0) << strip.out;
  EXPECT_NE(READFILE(dir / "stripped").find(cookie + '\0'), std::string::npos);
}

TEST(Executable, NeedsNoSharedLibrary) {
  for (const std::string& exe : {EXECUTABLE(), FORMATEXECUTABLE()}) {
    SCOPED_TRACE(exe);
    if (LAUNCHER() == Launcher::WINE) {
      // Only the system's own DLLs, which every Windows has.
      Result r = SHELL("x86_64-w64-mingw32-objdump -p '" + exe + "' | grep 'DLL Name'");
      ASSERT_EQ(r.status, 0) << r.out;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        std::string dll = line.substr(line.rfind(' ') + 1);
        EXPECT_TRUE(dll == "KERNEL32.dll" || dll == "msvcrt.dll") << dll;
      }
      continue;
    }
    // Foreign Linux builds are always static; the native one unless configured otherwise.
    if (LAUNCHER() == Launcher::NATIVE && !QUARNEL_STATIC_BUILD) {
      GTEST_SKIP() << "built with QUARNEL_STATIC=OFF: linked dynamically on purpose";
    }
    // A program with an interpreter entry is started by the dynamic loader: a static one has
    // none.
    Result r = SHELL("readelf -lW '" + exe + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Program Headers:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INTERP"), std::string::npos) << r.out;
  }
}

}  // namespace
