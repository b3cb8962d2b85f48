// quarnel-drive sys and quarnel-format --system as a black box: each DOS placed as its SYS
// places it, judged by mtools and fsck.fat, from a folder and from floppy images that mkfs.fat
// made; and every refusal, with the image unchanged byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;
using drives::Has;
using drives::Judged;
using drives::kKinds;
using drives::LittleEndianAt;
using drives::MtoolsOn;
using drives::Spot;

constexpr const drives::Kind& kFat12 = kKinds[0];

// The system files the tests put on, made up (no DOS's bytes), with known times: MS-DOS's and
// PC-DOS's in folders, FreeDOS's in a folder and on a floppy image, MS-DOS's on a floppy
// image with the attributes its SYS gives them; and sources that hold no system.
void MakeSources(const TempDir& dir) {
  Result r = Shell(
      "export TZ=UTC && mkdir -p ms pc fd none nocmd big hugefd"
      " && head -c 20000 /dev/urandom > ms/IO.SYS && head -c 30000 /dev/urandom > ms/MSDOS.SYS"
      " && head -c 25000 /dev/urandom > ms/COMMAND.COM"
      " && cp ms/IO.SYS pc/ibmbio.com && cp ms/MSDOS.SYS pc/ibmdos.com"
      " && cp ms/COMMAND.COM pc/command.com"
      " && head -c 45000 /dev/urandom > fd/KERNEL.SYS && head -c 60000 /dev/urandom >"
      " fd/COMMAND.COM && printf 'hello' > fd/README.TXT"
      " && printf 'read me' > none/README.TXT && cp ms/IO.SYS ms/MSDOS.SYS nocmd/"
      " && cp ms/IO.SYS ms/MSDOS.SYS big/ && head -c 900000 /dev/urandom > big/COMMAND.COM"
      " && head -c 160000 /dev/urandom > hugefd/KERNEL.SYS && cp fd/COMMAND.COM hugefd/"
      " && TZ=UTC touch -d '1991-05-06 07:08:10' ms/* pc/* fd/* nocmd/* big/* hugefd/*"
      " && printf 'just text' > notes.txt && head -c 3000 /dev/zero | tr '\\0' x > text.txt"
      " && mkfs.fat -C -n MSDISK ms.img 720 >/dev/null"
      " && MTOOLS_SKIP_CHECK=1 mcopy -m -i ms.img ms/IO.SYS ms/MSDOS.SYS ms/COMMAND.COM ::"
      " && MTOOLS_SKIP_CHECK=1 mattrib -i ms.img +r +h +s ::IO.SYS ::MSDOS.SYS"
      " && mkfs.fat -C -n FDDISK fd.img 1440 >/dev/null"
      " && MTOOLS_SKIP_CHECK=1 mcopy -m -i fd.img fd/README.TXT fd/COMMAND.COM fd/KERNEL.SYS ::"
      " && mkfs.fat -C -n BLANK blank.img 1440 >/dev/null"
      " && MTOOLS_SKIP_CHECK=1 mcopy -i blank.img notes.txt ::HELLO.TXT"
      // Files of the owner's that bear system files' names, and systems that differ from
      // those above in one file: a longer IO.SYS, another KERNEL.SYS.
      " && mkdir -p mine dirs/COMMAND.COM ms2 fd2 bigpair"
      " && for f in IO.SYS MSDOS.SYS COMMAND.COM KERNEL.SYS; do printf \"my $f\" > mine/$f; done"
      " && head -c 24600 /dev/urandom > ms2/IO.SYS && cp ms/MSDOS.SYS ms/COMMAND.COM ms2/"
      " && head -c 47000 /dev/urandom > fd2/KERNEL.SYS && cp fd/COMMAND.COM fd2/"
      " && head -c 200000 /dev/urandom > bigpair/IO.SYS && head -c 100000 /dev/urandom >"
      " bigpair/MSDOS.SYS && cp ms/COMMAND.COM bigpair/ && head -c 1000000 /dev/urandom > mid.bin"
      " && TZ=UTC touch -d '1991-05-06 07:08:10' ms2/* fd2/* bigpair/*",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// The DOS listing of the root as mtools shows it, in the order of its entries: "IO.SYS".
std::vector<std::string> RootOrder(const TempDir& dir, const Spot& spot) {
  Result r = MtoolsOn(dir, spot, "mdir", "-a -b ::");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
  }
  return names;
}

// The byte offset in the image of C:'s root folder.
std::int64_t RootOffset(const TempDir& dir, const Spot& spot) {
  const std::string boot =
      ReadFile(dir / "hardfile.aboot").substr(static_cast<std::size_t>(spot.Offset()), 512);
  return spot.Offset() + (std::int64_t{LittleEndianAt(boot, 14, 2)} +
                          std::int64_t{boot[16]} * LittleEndianAt(boot, 22, 2)) *
                             512;
}

class Sys : public Judged {
 protected:
  void SetUp() override {
    Judged::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    drive::NeedsTools({"mkfs.fat", "mattrib", "mshowfat", "mmove", "mmd"});
  }
};

// One refusal: what is made first (shell words in the test's folder, after a fresh FAT12
// image and the sources), the command, and what it must say; `drive` and
// `format_drive` there run the programs under test, through their launcher.
struct Refusal {
  const char* name;
  const char* setup;
  const char* command;
  const char* says;
  int status = 1;
};

const Refusal kRefusals[] = {
    {"a folder without a system", "", "sys hardfile.aboot none",
     "none: holds no DOS system that sys knows (it holds README.TXT); give a DOS boot floppy "
     "image, or a folder with IO.SYS and MSDOS.SYS"},
    {"a floppy without a system", "", "sys hardfile.aboot blank.img",
     "blank.img: holds no DOS system that sys knows (it holds HELLO.TXT)"},
    // The names a floppy holds are read in the code page given: byte 0x9B is ¢ in 437, ø in 850.
    {"a floppy's names in code page 437",
     "printf '\\233' | dd of=blank.img bs=1 seek=9760 conv=notrunc 2>/dev/null",
     "sys hardfile.aboot blank.img", "(it holds \u00A2ELLO.TXT)"},
    {"a floppy's names in code page 850",
     "printf '\\233' | dd of=blank.img bs=1 seek=9760 conv=notrunc 2>/dev/null",
     "sys --codepage 850 hardfile.aboot blank.img", "(it holds \u00F8ELLO.TXT)"},
    {"a system without COMMAND.COM", "", "sys hardfile.aboot nocmd",
     "nocmd: holds MS-DOS (IO.SYS and MSDOS.SYS) but no COMMAND.COM"},
    {"a file that is no floppy", "", "sys hardfile.aboot text.txt",
     "text.txt: not a DOS boot floppy image nor a folder (its first sector: its boot sector "
     "gives sectors of 30840 bytes, not 512)"},
    {"a file shorter than a sector", "", "sys hardfile.aboot notes.txt",
     "notes.txt: not a DOS boot floppy image nor a folder (shorter than a sector)"},
    {"an AutoBoot image as the source", "cp hardfile.aboot other.aboot",
     "sys hardfile.aboot other.aboot", "other.aboot: an AutoBoot image, not a boot floppy"},
    {"no source", "", "sys hardfile.aboot gone.img", "gone.img: no such file or folder"},
    {"no drive letter", "", "sys hardfile.aboot ms 'C:\\DOS'", "not a drive letter such as D:", 2},
    {"no such volume", "", "sys hardfile.aboot ms E:", "no drive E: on it"},
    {"a usage without a source", "", "sys hardfile.aboot", "usage: quarnel-drive sys", 2},
    {"an option that sys does not take", "", "sys -r hardfile.aboot ms", "sys: no option -r", 2},
    {"root entries 0 and 1 taken",
     "MTOOLS_SKIP_CHECK=1 mcopy -i hardfile.aboot@@9216 notes.txt ::A.TXT", "sys hardfile.aboot ms",
     "C: holds A.TXT in root entries 0 and 1, where MS-DOS needs IO.SYS and MSDOS.SYS as its SYS "
     "places them; move those files into a folder (quarnel-drive mv)"},
    {"the first clusters taken",
     "drive mkdir hardfile.aboot 'C:\\SUB' >/dev/null && head -c 9000 /dev/urandom > b.dat"
     " && MTOOLS_SKIP_CHECK=1 mcopy -i hardfile.aboot@@9216 b.dat ::BIG.DAT"
     " && MTOOLS_SKIP_CHECK=1 mmove -i hardfile.aboot@@9216 ::BIG.DAT ::SUB/",
     "sys hardfile.aboot pc",
     "C: has its first clusters (2 to 14) taken by C:\\SUB\\BIG.DAT, where PC-DOS needs "
     "IBMBIO.COM in one piece from the first; move those files away"},
    {"too little room",
     "free=$(drive info hardfile.aboot | sed -n 's/^ *\\([0-9]*\\) bytes free.*/\\1/p')"
     " && head -c $((free - 262144 - 100000)) /dev/zero > fill.bin"
     " && drive put hardfile.aboot fill.bin 'C:\\' >/dev/null",
     "sys hardfile.aboot big", "C: has too little room: MS-DOS needs 901120 bytes more"},
    {"a kernel larger than the loader loads", "", "sys hardfile.aboot hugefd",
     "C: has clusters of 4096 bytes, in which KERNEL.SYS of 160000 bytes takes more than the "
     "158208 bytes the loader can load"},
    {"another DOS on the volume", "drive sys hardfile.aboot fd >/dev/null", "sys hardfile.aboot ms",
     "C: holds FreeDOS already (KERNEL.SYS); --overwrite replaces it with MS-DOS"},
    {"a folder where the shell goes", "drive mkdir hardfile.aboot 'C:\\COMMAND.COM' >/dev/null",
     "sys hardfile.aboot fd",
     "C: holds a folder COMMAND.COM where FreeDOS needs its file; rename it"},
    {"a BPB that does not fit the drive",
     "printf '\\007' | dd of=hardfile.aboot bs=1 "
     "seek=9242 conv=notrunc 2>/dev/null",
     "sys hardfile.aboot fd", "C: has a boot sector whose BPB does not fit the drive"},
    {"a damaged volume",
     "drive put hardfile.aboot notes.txt 'C:\\' >/dev/null && printf '\\377\\377' | dd "
     "of=hardfile.aboot bs=1 seek=$ROOT_SIZE conv=notrunc 2>/dev/null",
     "sys hardfile.aboot fd",
     "C: is damaged and is not changed; mend it first with quarnel-drive repair (check says what "
     "it does)"},
    {"a volume the drive does not boot from",
     "mkdir d3 && cd d3 && $QUARNEL -y -chs 130,16,63 >/dev/null && format_drive --dos3 "
     "hardfile.aboot >/dev/null && mv hardfile.aboot ../hardfile.aboot",
     "sys hardfile.aboot ms D:",
     "D: is not the volume the drive boots from (that is C:, the active partition): a system "
     "there would not start; --any-volume puts it there all the same"},
};

TEST_F(Sys, RefusesBeforeAnythingIsWrittenAndSaysWhyAndWhatToDo) {
  if (IsSkipped() || HasFatalFailure()) return;
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Spot spot = drives::MakeDrive(dir, kFat12);
    ASSERT_EQ(spot.Offset(), 9216) << "the rows' offsets are those of C: at sector 17";
    MakeSources(dir);
    // Where the first root entry's size lies (the put file is its first entry behind the two
    // that the formatter keeps free).
    const std::string root_size =
        std::to_string(RootOffset(dir, spot) + std::int64_t{2} * 32 + 28 + 2);
    Result made =
        Shell("drive() { env TZ=UTC " + DriveCommand() + " \"$@\"; }; format_drive() { " +
                  FormatCommand() + " \"$@\"; }; QUARNEL='" QUARNEL_EXE "' ROOT_SIZE=" + root_size +
                  "; " + c.setup,
              dir.Path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string before = ReadFile(dir / "hardfile.aboot");
    Result r = RunDrive(dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << c.says << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before) << "the image changed";
  }
}

// A source, the DOS it holds, and the files that must lead the root (the first pair).
struct Placement {
  const char* source;
  const char* dos;
  std::vector<std::string> first;  // root entries 0 and 1, where the DOS wants them there
  std::vector<std::string> files;  // every file it puts, and the host file each must hold
  std::vector<std::string> hosts;
  bool from_floppy;
};

const Placement kPlacements[] = {
    {"ms",
     "MS-DOS",
     {"IO.SYS", "MSDOS.SYS"},
     {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
     {"ms/IO.SYS", "ms/MSDOS.SYS", "ms/COMMAND.COM"},
     false},
    {"pc",
     "PC-DOS",
     {"IBMBIO.COM", "IBMDOS.COM"},
     {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"},
     {"pc/ibmbio.com", "pc/ibmdos.com", "pc/command.com"},
     false},
    {"ms.img",
     "MS-DOS",
     {"IO.SYS", "MSDOS.SYS"},
     {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
     {"ms/IO.SYS", "ms/MSDOS.SYS", "ms/COMMAND.COM"},
     true},
    {"fd",
     "FreeDOS",
     {},
     {"KERNEL.SYS", "COMMAND.COM"},
     {"fd/KERNEL.SYS", "fd/COMMAND.COM"},
     false},
    {"fd.img",
     "FreeDOS",
     {},
     {"KERNEL.SYS", "COMMAND.COM"},
     {"fd/KERNEL.SYS", "fd/COMMAND.COM"},
     true},
};

// The system is on the volume as its SYS places it, and nothing else of the source: the
// pair first from the first data cluster on, in one piece, read-only, hidden and system; each
// file with the source's bytes and time; fsck.fat finds the volume clean, and info says that
// the boot sector loads the system.
void ExpectPlaced(const TempDir& dir, const Spot& spot, const Placement& p, char letter = 'C') {
  const std::vector<std::string> order = RootOrder(dir, spot);
  for (std::size_t i = 0; i < p.first.size(); ++i) {
    ASSERT_GT(order.size(), i);
    EXPECT_EQ(order[i], p.first[i]) << "root entry " << i;
  }
  EXPECT_EQ(std::count(order.begin(), order.end(), "README.TXT"), 0) << "more than the system";
  if (!p.first.empty()) {
    // In one piece each, from cluster 2 on: 20000 bytes are 5 clusters of 4096 (<2-6>),
    // 30000 bytes 8 (<7-14>).
    const std::size_t cb = 4096;
    const std::size_t n1 = (ReadFile(dir / p.hosts[0]).size() + cb - 1) / cb;
    const std::size_t n2 = (ReadFile(dir / p.hosts[1]).size() + cb - 1) / cb;
    const std::string first = "<2-" + std::to_string(1 + n1) + ">";
    const std::string second =
        "<" + std::to_string(2 + n1) + "-" + std::to_string(1 + n1 + n2) + ">";
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mshowfat", "'::" + p.first[0] + "'").out, first));
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mshowfat", "'::" + p.first[1] + "'").out, second));
  }
  for (const std::string& name : p.files) {
    EXPECT_EQ(std::count(order.begin(), order.end(), name), 1) << name << " not once in the root";
  }
  for (std::size_t i = 0; i < p.files.size(); ++i) {
    SCOPED_TRACE(p.files[i]);
    ::unlink((dir / "got").c_str());
    Result got = MtoolsOn(dir, spot, "mcopy", "-n '::" + p.files[i] + "' got");
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(ReadFile(dir / "got"), ReadFile(dir / p.hosts[i]));
    const std::string attributes = MtoolsOn(dir, spot, "mattrib", "'::" + p.files[i] + "'").out;
    const bool kernel = i < p.first.size();
    EXPECT_EQ(Has(attributes, "SHR"), kernel) << attributes;
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mdir", "-a '::" + p.files[i] + "'").out, "1991-05-06"));
  }
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  const std::string info = RunDrive(dir, "info hardfile.aboot").out;
  EXPECT_TRUE(Has(info, std::string(1, letter) + ": primary") || letter != 'C') << info;
  EXPECT_TRUE(Has(info, std::string(p.dos) + " is on it, and its boot sector loads it")) << info;
  // A system marked as one ends the room kept on the boot volume; FreeDOS's files are not
  // marked, and keep out of it, so that the room stays for MS-DOS's pair.
  if (letter == 'C') {
    EXPECT_EQ(Has(info, "of the bytes free kept for one)"), p.first.empty()) << info;
  }
}

TEST_F(Sys, PutsEachDosAsItsSysDoesFromAFolderOrAFloppyImage) {
  if (IsSkipped() || HasFatalFailure()) return;
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.source);
    TempDir dir;
    const Spot spot = drives::MakeDrive(dir, kFat12);
    MakeSources(dir);
    // A drive in use: files and a folder put on it first.
    ASSERT_EQ(RunDrive(dir, "put hardfile.aboot notes.txt none 'C:\\'").status, 0);
    const std::string before = ReadFile(dir / "hardfile.aboot");
    Result r = RunDrive(dir, std::string("sys hardfile.aboot ") + p.source);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(
        Has(r.out, "C: boots " + std::string(p.dos) + " now: its boot sector loads " + p.files[0]))
        << r.out;
    ExpectPlaced(dir, spot, p);
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mtype", "::NOTES.TXT").out, "just text"));
    // The boot sector: a jump, the BPB as it was, our loader, the signature.
    const std::string now = ReadFile(dir / "hardfile.aboot");
    const auto boot = static_cast<std::size_t>(spot.Offset());
    EXPECT_EQ(now.substr(boot, 3), std::string("\xEB\x3C\x90"));
    EXPECT_EQ(now.substr(boot + 3, 59), before.substr(boot + 3, 59)) << "the BPB changed";
    EXPECT_NE(now.substr(boot + 62, 448), before.substr(boot + 62, 448));
    EXPECT_EQ(now.substr(boot + 510, 2), std::string("\x55\xAA"));
    // Again: the same system is kept or replaced, and the drive stays sound.
    r = RunDrive(dir, std::string("sys hardfile.aboot ") + p.source);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectPlaced(dir, spot, p);
  }
}

TEST_F(Sys, OverwriteReplacesAnotherDosAndAnyVolumeTakesAnother) {
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  MakeSources(dir);
  const Placement& ms = kPlacements[0];
  const Placement& fd = kPlacements[3];
  ASSERT_EQ(RunDrive(dir, "sys hardfile.aboot fd").status, 0);
  Result r = RunDrive(dir, "sys --overwrite hardfile.aboot ms");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "removed C:\\KERNEL.SYS")) << r.out;
  ExpectPlaced(dir, spot, ms);
  EXPECT_EQ(MtoolsOn(dir, spot, "mdir", "::KERNEL.SYS").status, 1) << "KERNEL.SYS stayed";
  r = RunDrive(dir, "sys hardfile.aboot fd --overwrite");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectPlaced(dir, spot, fd);
  EXPECT_EQ(MtoolsOn(dir, spot, "mdir", "-a ::IO.SYS").status, 1) << "IO.SYS stayed";

  // The first logical drive of the DOS 3.3 layout, asked for by its letter.
  TempDir d3;
  const Spot logical = drives::MakeDrive(d3, kKinds[3]);
  MakeSources(d3);
  r = RunDrive(d3, "sys hardfile.aboot ms D: --any-volume");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "D: boots MS-DOS now")) << r.out;
  EXPECT_EQ(RootOrder(d3, logical).front(), "IO.SYS");
  Result fsck = drives::Fsck(d3, logical);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(Sys, FormatWithSystemBootsAtOnceAndRefusesABadSourceBeforeFormatting) {
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir dir;
  drive::MakeImage(dir, kFat12.chs);
  MakeSources(dir);
  const std::string empty = ReadFile(dir / "hardfile.aboot");
  const std::string format = "env TZ=UTC " + harness::FormatCommand() + " ";
  for (const auto& [args, says] : {
           std::pair{"--system none hardfile.aboot", "none: holds no DOS system that sys knows"},
           std::pair{"--system gone.img hardfile.aboot", "gone.img: no such file or folder"},
       }) {
    SCOPED_TRACE(args);
    Result r = Shell(format + args, dir.Path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, says)) << r.out;
    EXPECT_TRUE(Has(r.out, "nothing was changed")) << r.out;
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), empty) << "the image changed";
  }
  EXPECT_EQ(Shell(format + "hardfile.aboot --system", dir.Path()).status, 2);
  Result r = Shell(format + "--system fd.img hardfile.aboot notes.txt", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "C: boots FreeDOS now: its boot sector loads KERNEL.SYS")) << r.out;
  EXPECT_FALSE(Has(r.out, "run SYS C:")) << r.out;
  const Spot spot = drives::SpotOf(dir, 'C');
  ExpectPlaced(dir, spot, kPlacements[4]);
  EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mtype", "::NOTES.TXT").out, "just text"));
}

// The shell words that put FreeDOS onto C: as a DOS's own SYS may leave it: its files where
// mtools puts them, from root entry 0 and the first data cluster on (in the room that
// MS-DOS's pair needs), behind our loader for it, taken from another drive that sys gave it.
const std::string kFreeDosFirst =
    "mkdir other && cd other && $QUARNEL -y -chs 306,4,17 >/dev/null && format_drive "
    "hardfile.aboot >/dev/null && drive sys hardfile.aboot ../fd >/dev/null && cd .."
    " && dd if=other/hardfile.aboot of=hardfile.aboot bs=1 skip=9216 seek=9216 count=3"
    " conv=notrunc 2>/dev/null && dd if=other/hardfile.aboot of=hardfile.aboot bs=1 skip=9278"
    " seek=9278 count=448 conv=notrunc 2>/dev/null && rm -r other"
    " && MTOOLS_SKIP_CHECK=1 mcopy -m -i hardfile.aboot@@9216 fd/KERNEL.SYS fd/COMMAND.COM ::";

// One run over what the setup made on a fresh FAT12 drive (beside a file and a folder of the
// owner's): its status and what it says, and where it succeeds, the system it leaves (see
// ExpectPlaced) and the files of the owner's that must stand as they were.
struct Meeting {
  const char* name;
  std::string setup;
  const char* command;
  int status;
  const char* says;
  const Placement* placed = nullptr;
  std::vector<std::pair<const char*, const char*>> kept = {};  // DOS name, host file
};

// Runs each row: a refusal leaves the image as it was byte for byte; a success leaves the
// system placed, fsck.fat and check content, and NOTES.TXT, the folder and `kept` whole.
void ExpectMeetings(const std::vector<Meeting>& rows) {
  for (const Meeting& c : rows) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Spot spot = drives::MakeDrive(dir, kFat12);
    MakeSources(dir);
    ASSERT_EQ(RunDrive(dir, "put hardfile.aboot notes.txt none 'C:\\'").status, 0);
    Result made = Shell("drive() { env TZ=UTC " + DriveCommand() + " \"$@\"; }; format_drive() { " +
                            FormatCommand() + " \"$@\"; }; QUARNEL='" QUARNEL_EXE "'; " + c.setup,
                        dir.Path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string before = ReadFile(dir / "hardfile.aboot");
    Result r = RunDrive(dir, c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << c.says << "\n" << r.out;
    if (r.status != 0) {
      EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before) << "the image changed";
      continue;
    }
    if (c.placed != nullptr) ExpectPlaced(dir, spot, *c.placed);
    const Result check = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mtype", "::NOTES.TXT").out, "just text"));
    EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mtype", "::NONE/README.TXT").out, "read me"));
    for (const auto& [name, host] : c.kept) {
      EXPECT_EQ(MtoolsOn(dir, spot, "mtype", std::string("::") + name).out, ReadFile(dir / host))
          << name;
    }
  }
}

TEST_F(Sys, FilesThatOnlyBearASystemsNamesAreReplacedOnlyWithOverwrite) {
  if (IsSkipped() || HasFatalFailure()) return;
  const Placement& ms = kPlacements[0];
  const Placement& fd = kPlacements[3];
  const std::string mine = "drive put hardfile.aboot mine/IO.SYS mine/MSDOS.SYS 'C:\\' >/dev/null";
  // mtools puts them into root entries 0 and 1, from the first data cluster on.
  const std::string first =
      "MTOOLS_SKIP_CHECK=1 mcopy -i hardfile.aboot@@9216 mine/IO.SYS mine/MSDOS.SYS ::";
  ExpectMeetings({
      {"the owner's IO.SYS and MSDOS.SYS", mine, "sys hardfile.aboot ms", 1,
       "C: holds files named as MS-DOS's system files are, but not a system's: C:\\IO.SYS and "
       "C:\\MSDOS.SYS; --overwrite replaces them; nothing was changed"},
      {"the owner's IO.SYS and MSDOS.SYS, --overwrite", mine, "sys --overwrite hardfile.aboot ms",
       0,
       "replaced C:\\IO.SYS with IO.SYS of ms, from the first data cluster\n"
       "replaced C:\\MSDOS.SYS with MSDOS.SYS of ms\nput COMMAND.COM to C:\\COMMAND.COM\n",
       &ms},
      {"the owner's pair where MS-DOS's goes", first, "sys hardfile.aboot ms.img", 1,
       "not a system's: C:\\IO.SYS and C:\\MSDOS.SYS; --overwrite replaces them"},
      {"the owner's pair where MS-DOS's goes, --overwrite", first,
       "sys hardfile.aboot ms.img --overwrite", 0,
       "replaced C:\\MSDOS.SYS with MSDOS.SYS of ms.img", &kPlacements[2]},
      {"the owner's COMMAND.COM", "drive put hardfile.aboot mine/COMMAND.COM 'C:\\' >/dev/null",
       "sys hardfile.aboot fd", 1,
       "C: holds a file named as one of FreeDOS's system files is, but not a system's: "
       "C:\\COMMAND.COM; --overwrite replaces it; nothing was changed"},
      {"the owner's COMMAND.COM, --overwrite",
       "drive put hardfile.aboot mine/COMMAND.COM 'C:\\' >/dev/null",
       "sys --overwrite hardfile.aboot fd", 0, "replaced C:\\COMMAND.COM with COMMAND.COM of fd\n",
       &fd},
      // Another DOS's names alone are no system: MS-DOS goes on beside the owner's KERNEL.SYS.
      {"the owner's KERNEL.SYS",
       "drive put hardfile.aboot mine/KERNEL.SYS 'C:\\' >/dev/null",
       "sys hardfile.aboot ms",
       0,
       "C: boots MS-DOS now",
       &ms,
       {{"KERNEL.SYS", "mine/KERNEL.SYS"}}},
  });
}

TEST_F(Sys, ReplacesTheSameDosAndWithOverwriteAnother) {
  if (IsSkipped() || HasFatalFailure()) return;
  const Placement ms2{"ms2",
                      "MS-DOS",
                      {"IO.SYS", "MSDOS.SYS"},
                      {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
                      {"ms2/IO.SYS", "ms2/MSDOS.SYS", "ms2/COMMAND.COM"},
                      false};
  const Placement fd2{
      "fd2", "FreeDOS", {}, {"KERNEL.SYS", "COMMAND.COM"}, {"fd2/KERNEL.SYS", "fd2/COMMAND.COM"},
      false};
  ExpectMeetings({
      // A longer IO.SYS: the old pair's clusters and entries are the new one's.
      {"MS-DOS again, IO.SYS longer", "drive sys hardfile.aboot ms >/dev/null",
       "sys hardfile.aboot ms2", 0,
       "replaced C:\\IO.SYS with IO.SYS of ms2, from the first data cluster\n"
       "replaced C:\\MSDOS.SYS with MSDOS.SYS of ms2\n"
       "replaced C:\\COMMAND.COM with COMMAND.COM of ms2\n",
       &ms2},
      {"MS-DOS again, IO.SYS shorter", "drive sys hardfile.aboot ms2 >/dev/null",
       "sys hardfile.aboot ms", 0,
       "replaced C:\\IO.SYS with IO.SYS of ms, from the first data cluster", &kPlacements[0]},
      {"FreeDOS again, another KERNEL.SYS", "drive sys hardfile.aboot fd >/dev/null",
       "sys hardfile.aboot fd2", 0, "replaced C:\\KERNEL.SYS with KERNEL.SYS of fd2\n", &fd2},
      {"FreeDOS over MS-DOS", "drive sys hardfile.aboot ms >/dev/null",
       "sys --overwrite hardfile.aboot fd", 0, "removed C:\\IO.SYS\nremoved C:\\MSDOS.SYS\n",
       &kPlacements[3]},
      {"MS-DOS over a FreeDOS in the first clusters, refused", kFreeDosFirst,
       "sys hardfile.aboot ms", 1,
       "C: holds FreeDOS already (KERNEL.SYS); --overwrite replaces it with MS-DOS"},
      {"MS-DOS over a FreeDOS in the first clusters", kFreeDosFirst,
       "sys --overwrite hardfile.aboot ms", 0,
       "put IO.SYS to C:\\IO.SYS, from the first data cluster\n"
       "put MSDOS.SYS to C:\\MSDOS.SYS\n"
       "replaced C:\\COMMAND.COM with COMMAND.COM of ms\n"
       "removed C:\\KERNEL.SYS\n",
       &kPlacements[0]},
  });
}

TEST_F(Sys, FormatWithSystemRefusesWhatMeetsOrDoesNotFitBeforeWriting) {
  if (IsSkipped() || HasFatalFailure()) return;
  struct Row {
    const char* name;
    const char* setup;  // before, in the test's folder
    const char* args;
    const char* says;
  };
  const Row rows[] = {
      {"a file named as the system's", "", "--system ms hardfile.aboot mine/IO.SYS notes.txt",
       "quarnel-format: mine/IO.SYS: becomes \\IO.SYS on DOS, as MS-DOS's IO.SYS from ms does "
       "(--system); rename it, or leave it out"},
      {"a folder named as the shell", "", "--system fd.img hardfile.aboot dirs/COMMAND.COM",
       "quarnel-format: dirs/COMMAND.COM: becomes \\COMMAND.COM on DOS, as FreeDOS's "
       "COMMAND.COM from fd.img does (--system)"},
      {"too little room left for the shell",
       "mv hardfile.aboot full.aboot && "
       "'" QUARNEL_EXE "' -y -chs 40,4,17 >/dev/null",
       "--system big hardfile.aboot mid.bin",
       // 333 clusters of 4096 bytes: mid.bin takes 245, the pair 13, 75 are left (307200
       // bytes), and COMMAND.COM needs 220.
       "quarnel-format: hardfile.aboot: C: has too little room: MS-DOS needs 901120 bytes more, "
       "307200 are free; remove files to make room; nothing was changed"},
      {"a kernel larger than the loader loads", "", "--system hugefd hardfile.aboot",
       "C: has clusters of 4096 bytes, in which KERNEL.SYS of 160000 bytes takes more than the "
       "158208 bytes the loader can load; nothing was changed"},
  };
  for (const Row& c : rows) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    drive::MakeImage(dir, kFat12.chs);
    MakeSources(dir);
    ASSERT_EQ(Shell(c.setup, dir.Path()).status, 0);
    const std::string empty = ReadFile(dir / "hardfile.aboot");
    Result r = Shell("env TZ=UTC " + harness::FormatCommand() + " " + c.args, dir.Path());
    EXPECT_EQ(r.status, 1) << r.out;
    // A host path is shown with the host's own separator.
    std::string says = c.says;
    if (harness::CurrentLauncher() == harness::Launcher::kWine) {
      std::replace(says.begin(), says.end(), '/', '\\');
    }
    EXPECT_TRUE(Has(r.out, says)) << says << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "formatted")) << r.out;
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), empty) << "the image changed";
  }
}

TEST_F(Sys, FormatWithSystemKeepsTheRoomThatALargePairNeeds) {
  if (IsSkipped() || HasFatalFailure()) return;
  // 200000 bytes are 49 clusters of 4096, 100000 bytes 25: the pair takes clusters 2 to 75,
  // more than the 256 KiB (64 clusters) kept for a system, and the files go behind it.
  TempDir dir;
  drive::MakeImage(dir, kFat12.chs);
  MakeSources(dir);
  Result r =
      Shell("env TZ=UTC " + harness::FormatCommand() + " --system bigpair hardfile.aboot notes.txt",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const Spot spot = drives::SpotOf(dir, 'C');
  ExpectPlaced(dir, spot,
               {"bigpair",
                "MS-DOS",
                {"IO.SYS", "MSDOS.SYS"},
                {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
                {"bigpair/IO.SYS", "bigpair/MSDOS.SYS", "bigpair/COMMAND.COM"},
                false});
  EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mshowfat", "::NOTES.TXT").out, "<76>"));
  EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mtype", "::NOTES.TXT").out, "just text"));
}

}  // namespace
