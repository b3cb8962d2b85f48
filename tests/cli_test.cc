// The whole program from the outside: output byte for byte, exit status and files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using expected::kDefaultReport;

// googletest builds a new fixture object for each test, so dir_ starts afresh and no test sees
// files left by another. Runs inside one test do share it, which several tests below rely on or
// have to undo.
class Cli : public ::testing::Test {
 protected:
  TempDir dir_;

  // input becomes the program's standard input, one line for each question it may ask. Relative
  // file names in args land in dir_, because that is the working folder of the run.
  Result RunIn(std::vector<std::string> args, std::string input = "") {
    Invocation inv;
    inv.args = std::move(args);
    inv.stdin_bytes = std::move(input);
    inv.cwd = dir_.Path();
    return RunAndWait(inv);
  }
  // For runs that need more than arguments and input, such as a umask or another user. inv is
  // taken by value, so the folder filled in here does not reach the caller's copy, which can be
  // changed and run again.
  Result RunWith(Invocation inv) {
    if (inv.cwd.empty()) inv.cwd = dir_.Path();
    return RunAndWait(inv);
  }
};

TEST_F(Cli, WritesBothFilesWithYes) {
  Result r = RunIn({"-y", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDefaultReport + expected::SectorDone("absector.bin") +
                       expected::ImageDone("hardfile.aboot"));
  const std::string sector = expected::AbootSectorBytes(128, 16, 63);
  EXPECT_EQ(ReadFile(dir_ / "absector.bin"), sector);
  // One 512-byte sector in front of the drive area: 512 + 128 * 16 * 63 * 512 = 66060800.
  EXPECT_EQ(FileSizeOf(dir_ / "hardfile.aboot"), 66060800);
  EXPECT_EQ(ReadFile(dir_ / "hardfile.aboot", 512), sector);
  EXPECT_TRUE(ZerosFrom(dir_ / "hardfile.aboot", 512));
  // The drive area comes from one length change: the image is sparse on disk.
  EXPECT_LE(AllocatedBytes(dir_ / "hardfile.aboot"), 64 * 1024);
}

// value is the text given to -chs; c, h and s are the numbers it must be read as, and file_size is
// 512 + c * h * s * 512. For 1,1,1 that is 1024. The last case writes the numbers of 256,16,63
// with the prefixes 0x, $ and %.
struct GeometryCase {
  std::string value;
  int c, h, s;
  std::int64_t file_size;
};

TEST_F(Cli, SizesTheImageFromTheGeometry) {
  const GeometryCase cases[] = {
      {"1,1,1", 1, 1, 1, 1024},
      {"1024,16,63", 1024, 16, 63, 528482816},
      {"0x100,$10,%111111", 256, 16, 63, 132121088},
  };
  // The cases write to the same two names, so the later ones also replace existing files: the
  // image grows from 1024 to 528482816 bytes, then has to shrink to 132121088.
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.value);
    Result r = RunIn({"-chs", c.value, "-y", "-ab", "s.bin", "-img", "i.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir_ / "s.bin"), expected::AbootSectorBytes(c.c, c.h, c.s));
    EXPECT_EQ(FileSizeOf(dir_ / "i.img"), c.file_size);
    EXPECT_EQ(ReadFile(dir_ / "i.img", 512), expected::AbootSectorBytes(c.c, c.h, c.s));
    EXPECT_TRUE(ZerosFrom(dir_ / "i.img", 512));
  }
}

TEST_F(Cli, ReportOnlyWithNoWritesNothing) {
  // The first list spells out its type, since a bare inner brace list gives the compiler nothing
  // to deduce from. -n must win over -y in either order.
  for (auto args : {std::vector<std::string>{"-n", "-d"}, {"-y", "-n"}, {"-n", "-y"}, {"--no"}}) {
    // The input would answer yes to both questions, so a run that wrongly asked them would write
    // the files and be caught.
    Result r = RunIn(args, "y\ny\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kDefaultReport);
    EXPECT_FALSE(Exists(dir_ / "absector.bin"));
    EXPECT_FALSE(Exists(dir_ / "hardfile.aboot"));
  }
}

TEST_F(Cli, DecliningTheSectorStillWritesTheFilledSectorIntoTheImage) {
  // The first answer is for the sector file, the second for the image.
  Result r = RunIn({"-chs", "2,3,4"}, "n\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(dir_ / "absector.bin"));
  EXPECT_EQ(ReadFile(dir_ / "hardfile.aboot", 512), expected::AbootSectorBytes(2, 3, 4));
}

TEST_F(Cli, SectorFailureEndsTheRunBeforeTheImageQuestion) {
  ::mkdir((dir_ / "adir").c_str(), 0755);
  const std::string missing = "nodir/s.bin";
  // Two ways to fail: adir exists but is a folder, and nodir/s.bin lies in a folder that does not
  // exist and must not be created.
  for (const std::string& name : {std::string("adir"), missing}) {
    SCOPED_TRACE(name);
    Result r = RunIn({"-ab", name}, "y\ny\n");
    EXPECT_EQ(r.status, 20);
    // Comparing the whole output proves that the image question was not printed, though a second y
    // was waiting.
    EXPECT_EQ(r.out,
              kDefaultReport + expected::SectorQuestion(name) + expected::SectorFailed(name));
    EXPECT_FALSE(Exists(dir_ / "hardfile.aboot"));
    EXPECT_FALSE(Exists(dir_ / "nodir"));
  }
}

TEST_F(Cli, ImageFailureEndsWithStatus20) {
  ::mkdir((dir_ / "adir").c_str(), 0755);
  Result r = RunIn({"-y", "-img", "adir"});
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out,
            kDefaultReport + expected::SectorDone("absector.bin") + expected::ImageFailed("adir"));
  // The sector file is written before the image is tried, and stays when the image fails.
  EXPECT_EQ(ReadFile(dir_ / "absector.bin"), expected::AbootSectorBytes(128, 16, 63));
}

TEST_F(Cli, RefusedPermissionLeavesTheFileUntouched) {
  if (auto why = Cannot(Need::kUsers)) GTEST_SKIP() << *why;
  // Write-only and read-only files cannot be opened for reading and writing. Root would bypass
  // the permission bits, so as root the child runs as an unprivileged user who owns the files.
  WriteFile(dir_ / "wo.bin", "keep me", 0200);
  WriteFile(dir_ / "ro.img", "keep me too", 0444);
  // With the files handed to the child's user, the owner bits 0200 and 0444 are the ones that
  // decide.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir_ / "wo.bin").c_str(), kUnprivileged, kUnprivileged), 0);
    ASSERT_EQ(::chown((dir_ / "ro.img").c_str(), kUnprivileged, kUnprivileged), 0);
  }
  Invocation inv;
  inv.args = {"-y", "-ab", "wo.bin"};
  inv.unprivileged = true;
  Result r = RunWith(inv);
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out, kDefaultReport + expected::SectorFailed("wo.bin"));
  ::chmod((dir_ / "wo.bin").c_str(), 0600);
  // Without root the test itself could not read a file of mode 0200, hence the chmod before this
  // check.
  EXPECT_EQ(ReadFile(dir_ / "wo.bin"), "keep me");

  // Only the arguments change; inv still asks for the unprivileged user.
  inv.args = {"-y", "-ab", "s.bin", "-img", "ro.img"};
  r = RunWith(inv);
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out,
            kDefaultReport + expected::SectorDone("s.bin") + expected::ImageFailed("ro.img"));
  EXPECT_EQ(ReadFile(dir_ / "ro.img"), "keep me too");
}

TEST_F(Cli, ReplacesAnExistingLongerFile) {
  // 3000 bytes against a sector of 512: without a cut, 2488 old bytes would remain at the end.
  WriteFile(dir_ / "old.img", std::string(3000, 'x'), 0600);
  Result r = RunIn({"-y", "-chs", "1,1,1", "-ab", "old.img", "-img", "new.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir_ / "old.img"),
            expected::AbootSectorBytes(1, 1, 1));  // cut to 512, no old byte left
}

TEST_F(Cli, ReplacedFileKeepsItsMode) {
  if (auto why = Cannot(Need::kModeBits)) GTEST_SKIP() << *why;
  WriteFile(dir_ / "old.img", std::string(3000, 'x'), 0600);
  ASSERT_EQ(RunIn({"-y", "-chs", "1,1,1", "-ab", "old.img", "-img", "new.img"}).status, 0);
  // 0600 differs from the 0644 that a new file gets under the common umask 022, so a file deleted
  // and created again would show.
  EXPECT_EQ(ModeBitsOf(dir_ / "old.img"), 0600u);
}

TEST_F(Cli, SameNameTwiceLeavesTheImage) {
  Result r = RunIn({"-y", "-chs", "1,1,2", "-ab", "one", "-img", "one"});
  EXPECT_EQ(r.status, 0);
  // The image is written second and replaces the sector file: 512 + 1 * 1 * 2 * 512 = 1536 bytes.
  EXPECT_EQ(FileSizeOf(dir_ / "one"), 512 + 1024);
  EXPECT_EQ(ReadFile(dir_ / "one", 512), expected::AbootSectorBytes(1, 1, 2));
  EXPECT_TRUE(ZerosFrom(dir_ / "one", 512));
}

TEST_F(Cli, NewFilesFollowTheUmask) {
  if (auto why = Cannot(Need::kModeBits)) GTEST_SKIP() << *why;
  // With the umask 0 nothing is taken away, so the bits on disk are exactly those of the open.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The files of the previous round are removed first, because a replaced file keeps its mode
    // and would hide the effect of the new mask.
    SCOPED_TRACE(mask);
    ::unlink((dir_ / "absector.bin").c_str());
    ::unlink((dir_ / "hardfile.aboot").c_str());
    Invocation inv;
    inv.args = {"-y", "-chs", "1,1,1"};
    inv.umask = mask;
    ASSERT_EQ(RunWith(inv).status, 0);
    // 022 gives 0644, 077 gives 0600 and 0 gives 0666.
    EXPECT_EQ(ModeBitsOf(dir_ / "absector.bin"), 0666u & ~mask);
    EXPECT_EQ(ModeBitsOf(dir_ / "hardfile.aboot"), 0666u & ~mask);
  }
}

TEST_F(Cli, LongRelativeNamesAreTakenFromTheWorkingFolder) {
  const std::string name(255, 'n');  // the longest name the command line keeps whole
  Result r = RunIn({"-y", "-chs", "1,1,1", "-ab", name, "-img", "sub.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FileSizeOf(dir_ / name), 512);
}

TEST_F(Cli, NamesOutsideAsciiNameTheFilesAsTyped) {
  // UTF-8 bytes on the command line become files of exactly those names, also on Windows,
  // whose system takes names in UTF-16.
  const std::string sector = "f\xc3\xa9.bin";                            // fé.bin
  // Characters of two, three and four UTF-8 bytes; the last needs a surrogate pair in UTF-16.
  const std::string image = "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80.img";  // ü€ and an emoji
  Result r = RunIn({"-y", "-chs", "1,1,1", "-ab", sector, "-img", image});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            expected::kReport111 + expected::SectorDone(sector) + expected::ImageDone(image));
  EXPECT_EQ(ReadFile(dir_ / sector), expected::AbootSectorBytes(1, 1, 1));
  EXPECT_EQ(FileSizeOf(dir_ / image), 1024);
}

TEST(Executable, CarriesTheVersionCookieEvenWhenStripped) {
  const std::string cookie =
      "$VER: Quarnel 1.0 (26.12.18) Copyright (c) 2026 the Quarnel developers; free to use and "
      "share.";
  // The added zero byte makes the match cover the end of the string too, so text following the
  // cookie would fail.
  EXPECT_NE(ReadFile(QuarnelExecutable()).find(cookie + '\0'), std::string::npos);
  TempDir dir;
  // -o writes a stripped copy into the temporary folder and leaves the built program as it is for
  // the other tests.
  Result strip = Shell(StripTool() + " -o stripped '" + QuarnelExecutable() + "'", dir.Path());
  ASSERT_EQ(strip.status, 0) << strip.out;
  EXPECT_NE(ReadFile(dir / "stripped").find(cookie + '\0'), std::string::npos);
}

TEST(Executable, NeedsNoSharedLibrary) {
  for (const std::string& exe : {QuarnelExecutable(), FormatExecutable()}) {
    SCOPED_TRACE(exe);
    if (CurrentLauncher() == Launcher::kWine) {
      // Only the system's own DLLs, which every Windows has.
      Result r = Shell("x86_64-w64-mingw32-objdump -p '" + exe + "' | grep 'DLL Name'");
      // The status is that of grep, which fails when no line matches, so an empty list of DLLs
      // cannot pass.
      ASSERT_EQ(r.status, 0) << r.out;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        // The name is what follows the last blank of the line.
        std::string dll = line.substr(line.rfind(' ') + 1);
        EXPECT_TRUE(dll == "KERNEL32.dll" || dll == "msvcrt.dll") << dll;
      }
      // The readelf check below is for ELF files, not Windows programs.
      continue;
    }
    // Foreign Linux builds are always static; the native one unless configured otherwise.
    if (CurrentLauncher() == Launcher::kNative && !QUARNEL_STATIC_BUILD) {
      // The skip returns from the whole test, so the second program is not looked at either.
      GTEST_SKIP() << "built with QUARNEL_STATIC=OFF: linked dynamically on purpose";
    }
    // A program with an interpreter entry is started by the dynamic loader: a static one has
    // none.
    Result r = Shell("readelf -lW '" + exe + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Shows that readelf did list the program headers; without that, a missing INTERP would prove
    // nothing.
    EXPECT_NE(r.out.find("Program Headers:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INTERP"), std::string::npos) << r.out;
  }
}

}  // namespace
