// quarnel-format under failing system calls (strace's fault injection): a failure of each kind
// of call at each point leaves the drive either still empty (its first sector zero, and the
// same command then works) or whole; never a table over a half-made volume, never status 0 on
// a broken drive, never a failure without a message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;

constexpr const char* kCommand = "--label WORK hardfile.aboot hello.txt games";
constexpr std::int64_t kStart = 32;  // C: of 64,16,32 starts at the second track
constexpr std::int64_t kVolume = 512 + kStart * 512;
constexpr std::int64_t kSectors = 64 * 16 * 32 - 32;

class FormatFault : public ::testing::Test {
 protected:
  void SetUp() override { drive::NeedsTrace(); }

  // A fresh 64,16,32 image and the files to copy, in a new folder.
  static void Make(const TempDir& dir) {
    drive::MakeImage(dir, "64,16,32");
    Result r = Shell(
        "printf 'Hello\\r\\n' > hello.txt && mkdir -p games/keen"
        " && head -c 150000 /dev/urandom > games/big.bin"
        " && printf 'Keen\\r\\n' > games/keen/readme.txt",
        dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The program's own calls begin with the opening of the image.
  static std::map<std::string, drive::Calls> CountCalls(const TempDir& dir) {
    return drive::CountCalls(dir, "\"hardfile.aboot\", O_RDWR");
  }

  // The drive is whole: fsck.fat finds C: clean and every file reads back.
  static void ExpectWhole(const TempDir& dir) {
    Result fsck = drive::Fsck(dir, kStart, kSectors);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    for (const char* file : {"HELLO.TXT hello.txt", "GAMES/BIG.BIN games/big.bin",
                             "GAMES/KEEN/README.TXT games/keen/readme.txt"}) {
      std::istringstream names(file);
      std::string dos, local;
      names >> dos >> local;
      EXPECT_EQ(drive::Mtools(dir, "mtype", kVolume, "::" + dos + " | cmp - " + local).status, 0)
          << dos;
    }
  }

  static bool FirstSectorZero(const TempDir& dir) {
    return ReadFile(dir / "hardfile.aboot", 1024).substr(512) == std::string(512, '\0');
  }
};

// The calls that touch the image, the files and folders, the disk, and the report.
constexpr const char* kKinds[] = {"openat",    "newfstatat", "getdents64", "pread64", "pwrite64",
                                  "fallocate", "fdatasync",  "close",      "write"};

TEST_F(FormatFault, EachFailedCallLeavesTheDriveEmptyOrWhole) {
  // A fresh drive, and with --force one that holds the same volume already.
  for (const std::string force : {"", "--force "}) {
    SCOPED_TRACE(force);
    const std::string command = force + kCommand;
    TempDir base;
    Make(base);
    if (!force.empty()) {
      ASSERT_EQ(drive::RunTraced(base, FormatExecutable(), "", kCommand).status, 0);
    }
    ASSERT_EQ(drive::RunTraced(base, FormatExecutable(), "", command).status, 0);
    const std::map<std::string, drive::Calls> calls = CountCalls(base);
    int failures = 0;
    for (const char* kind : kKinds) {
      const auto found = calls.find(kind);
      ASSERT_NE(found, calls.end()) << kind << " never called: the trace is not what it was";
      for (int n = found->second.first; n <= found->second.last; ++n) {
        const std::string injection = std::string(kind) + ":error=EIO:when=" + std::to_string(n);
        SCOPED_TRACE(injection);
        TempDir dir;
        Make(dir);
        if (!force.empty()) {
          ASSERT_EQ(drive::RunTraced(dir, FormatExecutable(), "", kCommand).status, 0);
        }
        Result r = drive::RunTraced(dir, FormatExecutable(), "-e inject=" + injection, command);
        if (r.status != 0) {
          ++failures;
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out.rfind("quarnel-format: ", 0), 0u) << "a failure without a message";
          EXPECT_EQ(r.out.find("hardfile.aboot: drive"), std::string::npos) << "a report";
        }
        if (FirstSectorZero(dir)) {
          EXPECT_NE(r.status, 0) << "status 0 on a drive without a table";
          Result again = Shell("'" + FormatExecutable() + "' " + kCommand, dir.Path());
          EXPECT_EQ(again.status, 0) << again.out;
        }
        ExpectWhole(dir);
      }
    }
    EXPECT_GT(failures, 20) << "the injections did not reach the program";
  }
}

// quarnel-format --system: a cut while the drive is formatted leaves it empty, as above; a cut
// while the system goes on leaves a formatted drive with its files whole, at worst lost
// clusters, and our loader in the boot sector only over the whole system; quarnel-drive sys then
// puts the system on.
TEST_F(FormatFault, WithASystemACutLeavesTheDriveEmptyOrWholeAndNeverHalfASystem) {
  constexpr const char* kSystem = "--system system hardfile.aboot hello.txt games";
  const auto make = [](const TempDir& dir) {
    Make(dir);
    Result r = Shell(
        "mkdir system && head -c 9000 /dev/urandom > system/IO.SYS && head -c 7000 "
        "/dev/urandom > system/MSDOS.SYS && head -c 6000 /dev/urandom > system/COMMAND.COM",
        dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  };
  const auto boot_code = [](const TempDir& dir) {
    return ReadFile(dir / "hardfile.aboot").substr(kVolume + 62, 448);
  };
  const auto system_whole = [](const TempDir& dir) {
    for (const char* file : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) {
      if (drive::Mtools(dir, "mtype", kVolume, std::string("::") + file + " | cmp - system/" + file)
              .status != 0) {
        return false;
      }
    }
    return true;
  };
  TempDir base;
  make(base);
  ASSERT_EQ(drive::RunTraced(base, FormatExecutable(), "", kSystem).status, 0);
  ASSERT_TRUE(system_whole(base));
  const std::string loader = boot_code(base);
  const std::map<std::string, drive::Calls> calls = CountCalls(base);
  int failures = 0;
  int formatted = 0;  // failures that left a formatted drive without the whole system
  for (const char* kind : kKinds) {
    const auto found = calls.find(kind);
    ASSERT_NE(found, calls.end()) << kind << " never called: the trace is not what it was";
    for (int n = found->second.first; n <= found->second.last; ++n) {
      const std::string injection = std::string(kind) + ":error=EIO:when=" + std::to_string(n);
      SCOPED_TRACE(injection);
      TempDir dir;
      make(dir);
      Result r = drive::RunTraced(dir, FormatExecutable(), "-e inject=" + injection, kSystem);
      if (r.status == 0) {
        EXPECT_TRUE(system_whole(dir));
        continue;
      }
      ++failures;
      EXPECT_EQ(r.status, 1);
      // (behind the report of the formatting, where the system failed)
      EXPECT_NE(r.out.find("quarnel-format: "), std::string::npos) << "a failure without a message";
      if (FirstSectorZero(dir)) continue;  // the drive is empty: shown above to be repeatable
      // Formatted: sound but for lost clusters, the files whole, and a new boot sector only
      // over the whole system; quarnel-drive sys then finishes the job.
      Result fsck = drive::Fsck(dir, kStart, kSectors);
      EXPECT_TRUE(fsck.status == 0 || fsck.out.find("unused clusters") != std::string::npos)
          << fsck.out;
      if (boot_code(dir) == loader) {
        EXPECT_TRUE(system_whole(dir)) << "half a system boots";
      }
      if (system_whole(dir) && boot_code(dir) == loader) continue;
      ++formatted;
      EXPECT_NE(r.out.find("quarnel-drive sys can put one on it"), std::string::npos) << r.out;
      Result again = Shell(DriveCommand() + " sys hardfile.aboot system", dir.Path());
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_TRUE(system_whole(dir));
      EXPECT_EQ(boot_code(dir), loader);
    }
  }
  EXPECT_GT(failures, 30) << "the injections did not reach the program";
  EXPECT_GT(formatted, 5) << "no injection reached the system's writing";
}

TEST_F(FormatFault, InterruptedCallsAreRepeated) {
  // Every other call of each kind interrupted before it did anything: the run still succeeds.
  TempDir base;
  Make(base);
  ASSERT_EQ(drive::RunTraced(base, FormatExecutable(), "", kCommand).status, 0);
  const std::map<std::string, drive::Calls> calls = CountCalls(base);
  TempDir dir;
  Make(dir);
  std::string injections;
  for (const char* kind : kKinds) {
    if (std::string(kind) != "close") {  // an interrupted close has released the descriptor
      injections += std::string(" -e inject=") + kind +
                    ":error=EINTR:when=" + std::to_string(calls.at(kind).first) + "..1000+2";
    }
  }
  Result r = drive::RunTraced(dir, FormatExecutable(), injections, kCommand);
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectWhole(dir);
}

TEST_F(FormatFault, WithoutHolesOldBytesAreStillCleared) {
  // A file system that cannot punch holes: --force over a drive full of old bytes must still
  // give clean metadata and files with their own zeros, not the old bytes.
  TempDir dir;
  Make(dir);
  ASSERT_EQ(Shell("head -c 1000000 /dev/urandom | dd of=hardfile.aboot bs=1M seek=512"
                  " oflag=seek_bytes conv=notrunc status=none"
                  " && { head -c 70000 /dev/zero; printf end; } > games/zeros.bin",
                  dir.Path())
                .status,
            0);
  Result r = drive::RunTraced(dir, FormatExecutable(), "-e inject=fallocate:error=EOPNOTSUPP",
                              std::string("--force ") + kCommand);
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectWhole(dir);
  EXPECT_EQ(
      drive::Mtools(dir, "mtype", kVolume, "::GAMES/ZEROS.BIN | cmp - games/zeros.bin").status, 0);
}

TEST_F(FormatFault, ManyFilesCostFewCallsEach) {
  // 300 files of 3000 bytes in 10 folders, by quarnel-format and by quarnel-drive put onto a
  // drive it formatted: each file is opened once (relative to its folder), looked at through
  // the open file, read and closed once, and on clusters of 2 KiB, where neighbouring files'
  // data meet within a disk block, their writes are gathered; on clusters of 8 KiB each file's
  // data goes out in one write. put reads the drive's FAT and folders before it changes them.
  struct Case {
    const char* chs;
    int most_writes;  // pwrite64 calls at most
    std::int64_t sectors;
    bool put;  // by quarnel-drive put, not quarnel-format
  };
  for (const Case c :
       {Case{"200,16,63", 60, 200 * 16 * 63, false}, Case{"1024,16,63", 340, 1024 * 16 * 63, false},
        Case{"200,16,63", 60, 200 * 16 * 63, true},
        Case{"1024,16,63", 340, 1024 * 16 * 63, true}}) {
    SCOPED_TRACE(std::string(c.chs) + (c.put ? " put" : " quarnel-format"));
    TempDir dir;
    drive::MakeImage(dir, c.chs);
    ASSERT_EQ(Shell("for d in 0 1 2 3 4 5 6 7 8 9; do mkdir -p tree/d$d;"
                    " for f in $(seq 1 30); do head -c 3000 /dev/urandom > tree/d$d/f$f.txt; done;"
                    " done",
                    dir.Path())
                  .status,
              0);
    if (c.put) {
      ASSERT_EQ(Shell("'" + FormatExecutable() + "' hardfile.aboot >/dev/null", dir.Path()).status,
                0);
      ASSERT_EQ(
          drive::RunTraced(dir, DriveExecutable(), "", "put hardfile.aboot tree 'C:\\'").status, 0);
    } else {
      ASSERT_EQ(drive::RunTraced(dir, FormatExecutable(), "", "hardfile.aboot tree").status, 0);
    }
    const std::map<std::string, drive::Calls> calls = CountCalls(dir);
    // The calls on files, folders and the disk: a sanitizer build's own calls for memory and
    // its reports are not the program's.
    int total = 0;
    for (const char* kind : kKinds) {
      const auto found = calls.find(kind);
      if (found != calls.end()) total += found->second.last - found->second.first + 1;
    }
    const int files = 300;
    EXPECT_LE(total, 5 * files + 120) << "calls per file crept up";  // the folders and the rest
    for (const char* kind : {"openat", "close", "newfstatat", "pread64"}) {
      const drive::Calls& n = calls.at(kind);
      EXPECT_LE(n.last - n.first + 1, files + 40)
          << kind << ": more than one per file";  // and folders
    }
    const drive::Calls& writes = calls.at("pwrite64");
    EXPECT_LE(writes.last - writes.first + 1, c.most_writes);
    const Result fsck = drive::Fsck(dir, 63, c.sectors - 63);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(
        drive::Mtools(dir, "mtype", 512 + 63 * 512, "::TREE/D7/F29.TXT | cmp - tree/d7/f29.txt")
            .status,
        0);
  }
}

TEST_F(FormatFault, AFailedWriteGivesBackTheRoomItTook) {
  // The host's disk full at the first, the second or a later write of the drive: the image
  // takes no more room than it did, fresh or with --force over a volume of the same files, and
  // the same command then works.
  for (const std::string force : {"", "--force "}) {
    for (const char* when : {"1", "2", "5"}) {
      SCOPED_TRACE(force + "pwrite64 " + when);
      TempDir dir;
      Make(dir);
      if (!force.empty()) {
        ASSERT_EQ(Shell("'" + FormatExecutable() + "' " + kCommand, dir.Path()).status, 0);
      }
      const std::int64_t before = AllocatedBytes(dir / "hardfile.aboot");
      Result r = drive::RunTraced(
          dir, FormatExecutable(),
          "-P hardfile.aboot -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=" +
              std::string(when),
          force + kCommand);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("writing failed: " + std::string(std::strerror(ENOSPC))),
                std::string::npos)
          << r.out;
      // The first write over a volume clears its table: failing, it leaves the drive as it was.
      const bool kept = !force.empty() && std::string(when) == "1";
      EXPECT_EQ(r.out.find("the drive is left empty") == std::string::npos, kept) << r.out;
      // (with --force less: the old volume's tables are cleared as holes)
      EXPECT_LE(AllocatedBytes(dir / "hardfile.aboot"), before) << "the image kept room it took";
      Result again = Shell("'" + FormatExecutable() + "' " + force + kCommand, dir.Path());
      EXPECT_EQ(again.status, 0) << again.out;
      ExpectWhole(dir);
    }
  }
}

}  // namespace
