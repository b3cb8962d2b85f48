// The drive programs and another program on one image: while an emulator runs on it, or a
// change of ours holds it, every change is refused and leaves it byte for byte as it was;
// the readers still read beside an emulator; two changes at once never both go through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;
using drives::kKinds;
using drives::Spot;

constexpr const drives::Kind& kFat12 = kKinds[0];
const std::string kInUse = "quarnel-drive: hardfile.aboot: in use by another program\n";

// Whether the emulator is here; in CI it must be.
bool EmulatorHere() {
  if (Shell("command -v qemu-system-i386").status == 0) return true;
  EXPECT_EQ(std::getenv("CI"), nullptr) << "CI must have qemu-system-x86 (scripts/deps)";
  return false;
}

// Whether the judges are here; in CI they must be.
bool JudgesHere() {
  for (const char* tool : {"mdir", "mtype", "fsck.fat"}) {
    if (Shell(std::string("command -v ") + tool).status == 0) continue;
    EXPECT_EQ(std::getenv("CI"), nullptr) << tool << " is needed for these tests in CI";
    return false;
  }
  return true;
}

// qemu-system-i386 paused on the image as an IDE disk (read-only: as a CD, the one IDE device
// that takes a disk it may not write). With -daemonize it returns once the disk is open, and
// with its status: 0 when it runs. Its standard input is open, or the image would get that
// descriptor and lose it (and its locks) when the emulator leaves its console. It is stopped
// when the object goes.
class Emulator {
 public:
  Emulator(const TempDir& dir, bool read_only) : dir_(dir) {
    const std::string options =
        read_only ? ",read-only=on -device ide-cd,drive=disk" : " -device ide-hd,drive=disk";
    started_ = Shell(
        "rm -f qemu.pid; qemu-system-i386 -daemonize -pidfile qemu.pid -S -nodefaults -display "
        "none -monitor "
        "none -blockdev driver=raw,node-name=disk,offset=512,file.driver=file,"
        "file.filename=hardfile.aboot" +
            options + " </dev/null",
        dir.Path());
  }
  ~Emulator() {
    // Waits until it has gone, so that its locks have gone with it.
    Shell(
        "[ -f qemu.pid ] || exit 0; p=$(cat qemu.pid); rm qemu.pid; kill $p; i=0; while kill -0 "
        "$p 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done",
        dir_.Path());
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  const Result& Started() const { return started_; }

 private:
  const TempDir& dir_;
  Result started_;
};

// A change (or a reader) of ours holding the image, from lock_holder, which opens it as the
// drive programs do and keeps it until the test lets it go.
class Holder {
 public:
  Holder(const TempDir& dir, bool change) : dir_(dir) {
    Shell("mkfifo go", dir.Path());
    // The holder holds the image until this process closes its end of the FIFO.
    Shell(std::string("'" QUARNEL_LOCK_HOLDER "' hardfile.aboot ") + (change ? "change" : "read") +
              " go > held 2>&1 &",
          dir.Path());
    go_ = std::fopen((dir / "go").c_str(), "w");
    held_ = Shell(
                "i=0; until grep -q held held || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); "
                "done; grep -q held held",
                dir.Path())
                .status == 0;
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Held() const { return held_; }

  // Lets the holder go and waits until it has closed the image.
  void Release() {
    if (go_ == nullptr) return;
    (void)std::fclose(go_);
    go_ = nullptr;
    Shell("i=0; until grep -q gone held || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done",
          dir_.Path());
  }

 private:
  const TempDir& dir_;
  std::FILE* go_ = nullptr;
  bool held_ = false;
};

// A formatted FAT12 drive holding A.TXT and the folder D; the local files b.txt and big.bin,
// and part, a raw drive to import.
Spot MakeHeldDrive(const TempDir& dir) {
  Spot spot = drives::MakeDrive(dir, kFat12);
  Result r = Shell(
      "printf 'first\\r\\n' > a.txt && printf 'second\\r\\n' > b.txt && mkdir d"
      " && head -c 300000 /dev/urandom > big.bin",
      dir.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "put hardfile.aboot a.txt d C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "export hardfile.aboot part");
  EXPECT_EQ(r.status, 0) << r.out;
  return spot;
}

struct Change {
  const char* text;
  std::string command;  // a shell command line in the test's folder
  std::string refusal;  // what it says when refused
};

// Every change a drive program makes, each refused while another has the image.
std::vector<Change> Changes() {
  const std::string drive = DriveCommand() + " ";
  return {
      {"put", drive + "put hardfile.aboot b.txt C:/", kInUse},
      {"mkdir", drive + "mkdir hardfile.aboot C:/NEW", kInUse},
      {"rm", drive + "rm hardfile.aboot C:/A.TXT", kInUse},
      {"label", drive + "label hardfile.aboot C: GAMES", kInUse},
      {"mv", drive + "mv hardfile.aboot C:/A.TXT C:/C.TXT", kInUse},
      {"attrib", drive + "attrib hardfile.aboot +R C:/A.TXT", kInUse},
      {"repair", drive + "repair hardfile.aboot", kInUse},
      {"import --force", drive + "import part hardfile.aboot --force", kInUse},
      {"resize", drive + "resize hardfile.aboot -chs 64,4,17", kInUse},
      {"quarnel-format", FormatCommand() + " --force hardfile.aboot",
       "quarnel-format: hardfile.aboot: in use by another program\n"},
  };
}

// quarnel itself as the start of a shell command line, its launcher included.
std::string QuarnelCommand() {
  std::string line;
  for (const std::string& word : LaunchWords()) line += "'" + word + "' ";
  return line;
}

// quarnel, told to write either of its files over the held image, is refused with status 20
// and its failure naming the lock, and leaves the image as it was; the other file is made.
void ExpectImageMakerRefused(const TempDir& dir, const std::string& before) {
  struct Run {
    const char* args;
    std::string ends;   // how its output ends
    const char* other;  // the file it makes beside, or that is not made
    bool other_made;
  };
  const Run runs[] = {
      {"-y -chs 1,1,1", expected::ImageFailed("hardfile.aboot", true), "absector.bin", true},
      {"-y -chs 1,1,1 -ab hardfile.aboot -img other.img",
       expected::SectorFailed("hardfile.aboot", true), "other.img", false},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args);
    Shell("rm -f absector.bin other.img", dir.Path());
    Result r = Shell(QuarnelCommand() + run.args, dir.Path());
    EXPECT_EQ(r.status, 20);
    ASSERT_GE(r.out.size(), run.ends.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - run.ends.size()), run.ends);
    EXPECT_EQ(Exists(dir / run.other), run.other_made);
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  }
}

// Every change is refused with its message and status 1, and the image stays as it was.
void ExpectChangesRefused(const TempDir& dir) {
  const std::string before = ReadFile(dir / "hardfile.aboot");
  for (const Change& c : Changes()) {
    SCOPED_TRACE(c.text);
    Result r = Shell(c.command, dir.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.refusal);
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  }
  ExpectImageMakerRefused(dir, before);
}

// The readers work beside the emulator and tell what is there.
void ExpectReadersRead(const TempDir& dir) {
  struct Reader {
    const char* args;
    const char* shows;  // a part of what it prints
  };
  const Reader readers[] = {
      {"ls hardfile.aboot C:/", "A        TXT"},
      {"info hardfile.aboot", "C: primary partition"},
      {"check hardfile.aboot", "C:"},
      {"type hardfile.aboot C:/A.TXT", "first"},
      {"get hardfile.aboot C:/A.TXT out && cat out/A.TXT", "first"},
      {"export hardfile.aboot drive.raw", "raw drive"},
  };
  Shell("mkdir -p out", dir.Path());
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.args);
    Result got = RunDrive(dir, r.args);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_NE(got.out.find(r.shows), std::string::npos) << got.out;
  }
}

class DriveLock : public ::testing::TestWithParam<bool> {};

// The emulator running on the image, writable or read-only.
TEST_P(DriveLock, EmulatorKeepsChangesOut) {
  if (auto why = Cannot(Need::kPosixLocks)) GTEST_SKIP() << *why;
  if (!EmulatorHere()) GTEST_SKIP() << "needs qemu-system-i386";
  if (!JudgesHere()) GTEST_SKIP() << "needs mtools and fsck.fat";
  TempDir dir;
  const Spot spot = MakeHeldDrive(dir);
  {
    Emulator emulator(dir, GetParam());
    ASSERT_EQ(emulator.Started().status, 0) << emulator.Started().out;
    ExpectChangesRefused(dir);
    ExpectReadersRead(dir);
  }
  // With the emulator gone, a change goes through again.
  Result r = RunDrive(dir, "put hardfile.aboot b.txt C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(drives::Fsck(dir, spot).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Writable, DriveLock, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(ReadOnly, DriveLock, ::testing::Values(true));

// A change of ours holding the image keeps the emulator, every other change and every reader
// out; a reader of ours keeps the changes and the emulator out, but not another reader.
TEST(DriveLockHeld, OurLockKeepsOthersOut) {
  if (auto why = Cannot(Need::kPosixLocks)) GTEST_SKIP() << *why;
  if (!EmulatorHere()) GTEST_SKIP() << "needs qemu-system-i386";
  if (!JudgesHere()) GTEST_SKIP() << "needs mtools and fsck.fat";
  struct Case {
    const char* text;
    bool change;
    int ls_status;
  };
  const Case cases[] = {{"a change holds it", true, 1}, {"a reader holds it", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    MakeHeldDrive(dir);
    Holder holder(dir, c.change);
    ASSERT_TRUE(holder.Held()) << ReadFile(dir / "held");
    for (bool read_only : {false, true}) {
      SCOPED_TRACE(read_only ? "emulator read-only" : "emulator writable");
      Emulator emulator(dir, read_only);
      EXPECT_EQ(emulator.Started().status, 1) << "the emulator started beside our lock";
      EXPECT_NE(emulator.Started().out.find("lock"), std::string::npos) << emulator.Started().out;
    }
    ExpectChangesRefused(dir);
    Result ls = RunDrive(dir, "ls hardfile.aboot C:/");
    EXPECT_EQ(ls.status, c.ls_status) << ls.out;
    if (c.ls_status != 0) {
      EXPECT_EQ(ls.out, kInUse);
    }
  }
}

// Many puts at once into one image: each one either went in whole or was refused and left no
// trace, and the volume is clean.
TEST(DriveLockHeld, ChangesAtOnceNeverBothGoThrough) {
  if (auto why = Cannot(Need::kPosixLocks)) GTEST_SKIP() << *why;
  if (!JudgesHere()) GTEST_SKIP() << "needs mtools and fsck.fat";
  TempDir dir;
  const Spot spot = MakeHeldDrive(dir);
  {
    // One change held by ours: the put is refused, and goes through once it is let go.
    Holder holder(dir, true);
    ASSERT_TRUE(holder.Held()) << ReadFile(dir / "held");
    Result r = RunDrive(dir, "put hardfile.aboot big.bin C:/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kInUse);
    holder.Release();
    r = RunDrive(dir, "put hardfile.aboot big.bin C:/");
    EXPECT_EQ(r.status, 0) << r.out;
  }
  constexpr int kPuts = 8;
  Result r = Shell(
      "for i in 1 2 3 4 5 6 7 8; do head -c 200000 /dev/urandom > p$i.bin; done; for i in 1 2 3 "
      "4 5 6 7 8; do (" +
          DriveCommand() +
          " put hardfile.aboot p$i.bin C:/ > put$i.out 2>&1; echo $? > put$i.status) & done; "
          "wait",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  int done = 0;
  for (int i = 1; i <= kPuts; ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("put " + n);
    const std::string status = ReadFile(dir / ("put" + n + ".status"));
    const std::string out = ReadFile(dir / ("put" + n + ".out"));
    std::string compare = "::/P" + n;
    compare += ".BIN 2>/dev/null | cmp -s - p" + n + ".bin";
    const bool there = drives::MtoolsOn(dir, spot, "mtype", compare).status == 0;
    if (status == "0\n") {
      ++done;
      EXPECT_TRUE(there) << "a put that said it went through is not whole on the drive";
    } else {
      EXPECT_EQ(status, "1\n");
      EXPECT_EQ(out, kInUse);
      EXPECT_FALSE(there) << "a refused put left its file";
    }
  }
  EXPECT_GE(done, 1);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace
