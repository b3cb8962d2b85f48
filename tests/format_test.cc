// quarnel-format: drives partitioned, formatted and filled, judged by the system's own tools
// (sfdisk, fsck.fat, mtools); every refusal leaving the image exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "drive.h"
#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::Chs;
using drive::Fsck;
using drive::Mtools;

// Runs the formatter on throwaway drive images and checks the result from outside. A test makes an
// image in its own temporary folder, adds source files where it needs them, runs the command
// through the shell, then compares exit status, printed text and image bytes. Offsets into the
// image start with a 512-byte header sector, and the drive's sector 0 follows it, so a partition
// at sector n begins at byte 512 + n x 512. Refusals are table-driven and compare the image before
// and after, while the --dos3 tests walk the partition chain that sfdisk reports.
void MakeImage(const TempDir& dir, int c, int h, int s) { drive::MakeImage(dir, Chs(c, h, s)); }

// quarnel-format with `args` in `dir`, in UTC so that local times are the same everywhere.
Result Format(const TempDir& dir, const std::string& args, const std::string& env = "") {
  return Shell("TZ=UTC " + env + " " + FormatCommand() + " " + args, dir.Path());
}

// Files and a folder tree to copy, with known times: a text, a folder with a sub-folder, a
// 100 KB file of varied bytes, an empty file and one with a long run of zeros in it.
void MakeFiles(const TempDir& dir) {
  // The sizes matter to later checks: hello.txt is 26 characters plus CR LF, the 28 bytes that
  // mdir must list. In big.bin the byte at i is 65 + (i x 7919) % 26, giving A, P, E and so on;
  // the step is 15 modulo 26, so all 26 letters come round and a misplaced cluster shows up in the
  // comparison.
  const std::string make =
      "printf 'Hello from the bridgeboard\\r\\n' > hello.txt"
      " && mkdir -p games/keen && printf 'Keen\\r\\n' > games/keen/readme.txt"
      " && awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"%c\", 65 + (i * 7919) % 26 }'"
      "    > games/big.bin"
      " && : > games/empty.dat"
      " && { printf 'head'; head -c 200000 /dev/zero; printf 'tail'; } > games/zeros.bin"
      " && TZ=UTC touch -d '2001-02-03 04:05:06' hello.txt games/big.bin games/empty.dat"
      "    games/zeros.bin"
      " && TZ=UTC touch -d '1975-06-07 08:09:10' games/keen/readme.txt";
  // A failed ASSERT leaves only this helper, not the test that called it, so the test carries on
  // and fails again further down.
  Result r = Shell(make, dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// Every copied file reads back with its bytes, name and time.
void ExpectFilesOn(const TempDir& dir, std::int64_t offset) {
  // Each pair is the path on the DOS drive and the source it was copied from, relative to the
  // temporary folder.
  const std::pair<const char*, const char*> files[] = {
      {"HELLO.TXT", "hello.txt"},
      {"GAMES/KEEN/README.TXT", "games/keen/readme.txt"},
      {"GAMES/BIG.BIN", "games/big.bin"},
      {"GAMES/EMPTY.DAT", "games/empty.dat"},
      {"GAMES/ZEROS.BIN", "games/zeros.bin"}};
  for (const auto& [dos, local] : files) {
    SCOPED_TRACE(dos);
    // The shell reports the status of the last command in a pipeline, here cmp, so 0 means that
    // the bytes mtype printed equal the source.
    Result r = Mtools(dir, "mtype", offset, std::string("::") + dos + " | cmp - " + local);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  Result listing = Mtools(dir, "mdir", offset, "::HELLO.TXT");
  EXPECT_NE(listing.out.find("HELLO    TXT        28 2001-02-03   4:05"), std::string::npos)
      << listing.out;
  // A FAT date counts its years from 1980, so the older time that MakeFiles gave this text cannot
  // be stored and the earliest date must appear instead.
  listing = Mtools(dir, "mdir", offset, "::GAMES/KEEN/README.TXT");
  EXPECT_NE(listing.out.find("1980-01-01"), std::string::npos) << listing.out;  // clamped
  Result attributes = Mtools(dir, "mattrib", offset, "::HELLO.TXT");
  EXPECT_EQ(attributes.out, "  A          ::/HELLO.TXT\n");  // archive, and nothing else
}

// sfdisk's listing of the drive area.
std::string Sfdisk(const TempDir& dir) {
  // sfdisk expects a partition table in the first sector, so the drive area is copied out without
  // the 512-byte header. skip_bytes makes skip count bytes although blocks are 1 MiB, and
  // conv=sparse keeps the copy of a large empty drive small. The copy's name gives the partitions
  // theirs: drive1, drive5 and so on.
  return Shell(
             "dd if=hardfile.aboot of=drive bs=1M iflag=skip_bytes skip=512 conv=sparse"
             " status=none && sfdisk -d drive | grep '^drive' && rm drive",
             dir.Path())
      .out;
}

// Pads a number on the left to 12 characters, as sfdisk lays out its dump: 1343 becomes eight
// spaces and four digits. The size test keeps the unsigned subtraction from wrapping for longer
// numbers.
std::string Field(long value) {
  std::string text = std::to_string(value);
  return std::string(text.size() < 12 ? 12 - text.size() : 0, ' ') + text;
}

// One drive and what must come of it. The drive has c x h x s sectors and its partition starts at
// sector s: 20 x 4 x 17 is 1360 sectors, of which 17 stay in front and 1343 form the partition.
struct Geometry {
  int c, h, s;
  int fat;           // 12 or 16
  const char* type;  // the partition type sfdisk shows
};

// The cases sit on both sides of the limits at which the FAT width and the partition type change,
// so a threshold that is off shows up as a wrong type here.
TEST(Format, PartitionsFormatsAndFillsEachSizeAsDosDoes) {
  // The partition runs from the second track to the end: C x H x S - S sectors.
  const Geometry cases[] = {
      {20, 4, 17, 12, "1"},     // 1343 sectors
      {64, 16, 31, 12, "1"},    // 31713: just under 16 MiB
      {65, 16, 32, 16, "4"},    // 33248: just over 16 MiB
      {130, 16, 31, 16, "4"},   // 64449: just under 32 MiB
      {132, 16, 32, 16, "6"},   // 67552: over 32 MiB
      {128, 16, 63, 16, "6"},   // the default
      {300, 7, 17, 16, "4"},    // odd heads and sectors
      {1024, 16, 63, 16, "6"},  // the largest: clusters of 8 KiB
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(Chs(g.c, g.h, g.s));
    TempDir dir;
    MakeImage(dir, g.c, g.h, g.s);
    MakeFiles(dir);
    // Taken before formatting and compared at the end: filling the drive must neither lengthen nor
    // shorten the image.
    const std::int64_t length = FileSizeOf(dir / "hardfile.aboot");
    // The label is given in mixed case on purpose; mlabel must show it in capitals below.
    Result r = Format(dir, "--label Work hardfile.aboot hello.txt games");
    ASSERT_EQ(r.status, 0) << r.out;
    // The first track is left to the partition table, so the partition starts at sector s and has
    // s sectors fewer than the drive.
    const long start = g.s;
    const long count = static_cast<long>(g.c) * g.h * g.s - start;
    EXPECT_NE(r.out.find("C: partition 1, active, type 0x0" + std::string(g.type) + ", start " +
                         std::to_string(start) + ", " + std::to_string(count) + " sectors"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("FAT" + std::to_string(g.fat)), std::string::npos) << r.out;
    // The five files are hello.txt and the four below games; the two folders are games and
    // games/keen.
    EXPECT_NE(r.out.find("copied to C: 5 files and 2 folders"), std::string::npos) << r.out;
    // Most owners have the hardware: the advice starts DOS on the bridgeboard itself.
    EXPECT_NE(r.out.find("start DOS from a floppy on the bridgeboard"), std::string::npos) << r.out;

    EXPECT_EQ(Sfdisk(dir), "drive1 : start=" + Field(start) + ", size=" + Field(count) +
                               ", type=" + g.type + ", bootable\n");
    Result fsck = Fsck(dir, start, count);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // One header sector, then the sectors before the partition: for a start of 17 this is 512 +
    // 8704 = 9216.
    const std::int64_t offset = 512 + start * 512;
    // Bytes 54 to 61 of a FAT12 or FAT16 boot sector hold the name of the file system type. The
    // read stops right behind them, so the rest of a large image is not loaded.
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot", offset + 62).substr(offset + 54),
              g.fat == 12 ? "FAT12   " : "FAT16   ");
    ExpectFilesOn(dir, offset);
    EXPECT_NE(Mtools(dir, "mlabel", offset, "-s ::").out.find("WORK"), std::string::npos);

    // The header sector in front of the drive must still describe the same geometry after
    // formatting.
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot", 512), expected::AbootSectorBytes(g.c, g.h, g.s));
    EXPECT_EQ(FileSizeOf(dir / "hardfile.aboot"), length);
  }
}

TEST(Format, LeavesTheStartOfTheVolumeToTheSystem) {
  // SYS wants the root folder's first two entries free and the start of the data area for
  // its first file: the label comes third and the files after the first 256 KiB.
  TempDir dir;
  // 64 x 16 x 32 is 32768 sectors, 16 MiB in all. The offsets worked out below hold for this
  // geometry only; another one would change the FAT length and perhaps the cluster size.
  MakeImage(dir, 64, 16, 32);
  MakeFiles(dir);
  ASSERT_EQ(Format(dir, "--label WORK hardfile.aboot hello.txt").status, 0);
  // The volume begins at byte 16896. One boot sector and two FATs of 32 sectors, 65 x 512 = 33280
  // bytes, come before the root folder, which puts it at byte 50176.
  const std::int64_t volume = 512 + 32 * 512;
  const std::string image = ReadFile(dir / "hardfile.aboot");
  const std::int64_t root = volume + (1 + 2 * 32) * 512;     // FAT16 of 32 sectors each
  EXPECT_EQ(static_cast<unsigned char>(image[root]), 0xE5);  // free, not the folder's end
  EXPECT_EQ(static_cast<unsigned char>(image[root + 32]), 0xE5);
  // Folder entries are 32 bytes long and begin with an 11-byte name padded with blanks and without
  // the dot, so the third entry is at 64 and the fourth at 96.
  EXPECT_EQ(image.substr(root + 64, 11), "WORK       ");
  EXPECT_EQ(image.substr(root + 96, 11), "HELLO   TXT");
  // Bytes 26 and 27 of an entry hold the first cluster, low byte first. The casts to unsigned char
  // keep bytes of 0x80 and above from turning negative before they are joined.
  const int cluster = static_cast<unsigned char>(image[root + 96 + 26]) |
                      static_cast<unsigned char>(image[root + 96 + 27]) << 8;
  // Data clusters are numbered from 2, and 256 KiB make 128 clusters of 2 KiB, so the first one
  // behind the reserved room is 130.
  EXPECT_EQ(cluster, 2 + 256 * 1024 / 2048);  // clusters of 2 KiB: the 129th one
  EXPECT_EQ(Mtools(dir, "mtype", volume, "::HELLO.TXT").out, "Hello from the bridgeboard\r\n");
}

TEST(Format, SameInputsAndTimeGiveTheSameDriveByteForByte) {
  std::string images[2];
  for (std::string& image : images) {
    TempDir dir;
    MakeImage(dir, 130, 16, 31);
    MakeFiles(dir);
    // Pins the clock that the formatter uses, so that two runs at different moments can give equal
    // images.
    Result r =
        Format(dir, "--label SAME hardfile.aboot hello.txt games", "SOURCE_DATE_EPOCH=1797595200");
    ASSERT_EQ(r.status, 0) << r.out;
    image = ReadFile(dir / "hardfile.aboot");
  }
  // EXPECT_TRUE on the comparison rather than EXPECT_EQ: a mismatch would otherwise print two
  // images of about 33 million bytes.
  EXPECT_TRUE(images[0] == images[1]);
}

// The drive is about 528 million bytes long but hardly filled, so writing its empty sectors out
// would show at once in the space the image takes on the host.
TEST(Format, WritesOnlyWhatIsNotZero) {
  TempDir dir;
  MakeImage(dir, 1024, 16, 63);
  // Random bytes have no long runs of zeros that could be left as holes, so the file's own
  // allocation is a fair measure of what copying it must add.
  ASSERT_EQ(Shell("head -c 100000 /dev/urandom > big.bin", dir.Path()).status, 0);
  const std::int64_t before = AllocatedBytes(dir / "hardfile.aboot");
  ASSERT_EQ(Format(dir, "hardfile.aboot big.bin").status, 0);
  const std::int64_t added = AllocatedBytes(dir / "hardfile.aboot") - before;
  // The 64 KiB on top of the file's own blocks are the allowance for everything else that
  // formatting writes, such as the boot sectors, the FATs and the root folder.
  EXPECT_LE(added, AllocatedBytes(dir / "big.bin") + 64 * 1024) << added;
}

// The second run names only new.txt, so the drive must hold that file and nothing listed from the
// first run; --force starts over and does not add to what is there.
TEST(Format, ForceFormatsADriveInUseAgain) {
  TempDir dir;
  MakeImage(dir, 20, 4, 17);
  MakeFiles(dir);
  ASSERT_EQ(Format(dir, "hardfile.aboot hello.txt games").status, 0);
  WriteFile(dir / "new.txt", "new\r\n");
  Result r = Format(dir, "--force hardfile.aboot new.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::int64_t offset = 512 + 17 * 512;
  EXPECT_EQ(Mtools(dir, "mtype", offset, "::NEW.TXT").out, "new\r\n");
  EXPECT_NE(Mtools(dir, "mdir", offset, "-b ::").out.find("NEW.TXT"), std::string::npos);
  EXPECT_EQ(Mtools(dir, "mdir", offset, "-b ::").out.find("HELLO"), std::string::npos);
  // Same partition as in the first run: 1360 sectors less the first track of 17, starting at
  // sector 17.
  EXPECT_EQ(Fsck(dir, 17, 20 * 4 * 17 - 17).status, 0);
  EXPECT_EQ(ReadFile(dir / "hardfile.aboot", 512), expected::AbootSectorBytes(20, 4, 17));
}

TEST(Format, RefusesAndLeavesTheImageAsItWas) {
  struct Case {
    std::string name;
    std::string setup;    // shell commands that spoil the fresh 20,4,17 image, or add files
    std::string command;  // the arguments after quarnel-format
    int status;
    std::string message;       // all that it prints
    std::string on_windows{};  // what it prints instead on Windows, where that differs
  };
  const std::string usage =
      "usage: quarnel-format [--force] [--dos3] [--label NAME] [--system SOURCE] [--codepage N] "
      "IMAGE [FILE...]\nTry 'quarnel-format --help'.\n";
  // A usage error: what is wrong, then the usage.
  const auto wrong = [&](const std::string& why) {
    return "quarnel-format: " + why + "\n" + usage;
  };
  const std::string spoil =
      "printf 'C' | dd of=hardfile.aboot bs=1 seek=1000 conv=notrunc 2>/dev/null";
  const Case cases[] = {
      {"not an image",
       "printf 'just some text, and more of it to pass the length' > x &&"
       " truncate -s 1024 x && mv x hardfile.aboot",
       "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: not an AutoBoot image (no ABOOT signature)\n"},
      {"too short", "printf 'ABOOT' > hardfile.aboot", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: not an AutoBoot image (too short)\n"},
      {"wrong length", "truncate -s -512 hardfile.aboot", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: 696320 bytes, but its geometry 20,4,17 needs 696832\n"},
      {"geometry out of range",
       "printf '\\000\\021' | dd of=hardfile.aboot bs=1 seek=8 conv=notrunc 2>/dev/null",
       "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: not an AutoBoot image (geometry 20,17,17 out of range)\n"},
      {"a drive in use", spoil, "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: the drive area is not empty (use --force to overwrite "
       "it)\n"},
      {"too small", "'" QUARNEL_EXE "' -y -chs 1,1,1 >/dev/null", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: a drive of 1 sector is too small for a file system\n"},
      {"missing image", "", "nothere.img", 1,
       "quarnel-format: nothere.img: No such file or directory\n"},
      {"a folder as image", "mkdir folder", "folder", 1, ""},
      {"missing file", "", "hardfile.aboot nothere.txt", 1,
       "quarnel-format: nothere.txt: no such file or folder\n"},
      {"long name", "touch longername.txt", "hardfile.aboot longername.txt", 1,
       "quarnel-format: longername.txt: no DOS name: more than 8 characters before the dot\n"},
      {"two dots", "mkdir d && touch d/a.tar.gz", "hardfile.aboot d", 1,
       "quarnel-format: d/a.tar.gz: no DOS name: more than one dot\n"},
      {"refused character", "touch 'a+b'", "hardfile.aboot a+b", 1,
       "quarnel-format: a+b: no DOS name: a character DOS does not accept in a name\n"},
      {"not in the code page", "touch '\303\230re'", "hardfile.aboot \303\230re", 1,
       "quarnel-format: \303\230re: no DOS name: a character the code page does not hold (see "
       "--codepage)\n"},
      {"a device name", "touch aux.txt", "hardfile.aboot aux.txt", 1,
       "quarnel-format: aux.txt: no DOS name: a name DOS keeps for a device\n",
       // Windows keeps the same names for its devices: the name opens the device there.
       "quarnel-format: aux.txt: neither a file nor a folder\n"},
      {"every refused name at once",
       "mkdir -p d/sub && touch longername.txt d/a.tar.gz d/sub/a+b d/ok.txt",
       "hardfile.aboot longername.txt d", 1,
       "quarnel-format: longername.txt: no DOS name: more than 8 characters before the dot\n"
       "quarnel-format: d/a.tar.gz: no DOS name: more than one dot\n"
       "quarnel-format: d/sub/a+b: no DOS name: a character DOS does not accept in a name\n"},
      // A folder of many files has them opened on threads: what is refused there is still
      // said in the tree's order, the folder inside it in its place among them.
      {"refused names of a big folder in order",
       "mkdir -p d/n && for i in $(seq 70); do : > d/f$i.txt; done && touch 'd/a+b' d/n/x+y "
       "'d/z+z'",
       "hardfile.aboot d", 1,
       "quarnel-format: d/a+b: no DOS name: a character DOS does not accept in a name\n"
       "quarnel-format: d/n/x+y: no DOS name: a character DOS does not accept in a name\n"
       "quarnel-format: d/z+z: no DOS name: a character DOS does not accept in a name\n"},
      {"two names become one", "mkdir d && touch d/read.me d/READ.ME", "hardfile.aboot d", 1,
       "quarnel-format: d/read.me: becomes \\D\\READ.ME on DOS, as d/READ.ME does\n"},
      {"two arguments become one", "mkdir x && touch a.txt x/A.TXT", "hardfile.aboot a.txt x/A.TXT",
       1, "quarnel-format: x/A.TXT: becomes \\A.TXT on DOS, as a.txt does\n"},
      {"too deep",
       "mkdir -p d/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/ggggggg"
       " && touch d/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/ggggggg/x.txt",
       "hardfile.aboot d", 1,
       "quarnel-format: d/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/ggggggg/x.txt: "
       "deeper than DOS reaches "
       "(\\D\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGG\\X.TXT is "
       "longer than 64 characters)\n"},
      {"a device", "", "hardfile.aboot /dev/null", 1,
       "quarnel-format: /dev/null: neither a file nor a folder\n"},
      {"a broken link", "ln -s nowhere gone", "hardfile.aboot gone", 1,
       "quarnel-format: gone: a link to nothing\n",
       // wine shows a Unix link only as what it leads to
       "quarnel-format: gone: no such file or folder\n"},
      {"a link loop", "ln -s b a && ln -s a b", "hardfile.aboot a", 1,
       "quarnel-format: a: a loop of links\n"},
      {"a folder inside itself", "mkdir -p d/e && ln -s .. d/e/up", "hardfile.aboot d", 1,
       "quarnel-format: d/e/up: a loop of links (a folder inside itself)\n"},
      {"the image itself", "", "hardfile.aboot hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: the image itself\n"},
      {"the image in a folder", "mkdir d && ln hardfile.aboot d/image.bin", "hardfile.aboot d", 1,
       "quarnel-format: d/image.bin: the image itself\n"},
      {"does not fit", "truncate -s 500000 big.bin", "hardfile.aboot big.bin", 1,
       "quarnel-format: hardfile.aboot: the files do not fit on C: (they take 503808 bytes; "
       "405504 bytes are free behind the room kept for the system)\n"},
      {"root folder full", "mkdir many && cd many && for i in $(seq 1 511); do : > f$i; done",
       "hardfile.aboot many/*", 1,
       "quarnel-format: hardfile.aboot: too many files and folders for the root folder of C: "
       "(511, where 510 fit)\n"},
      {"label too long", "", "--label ABCDEFGHIJKL hardfile.aboot", 1,
       "quarnel-format: label 'ABCDEFGHIJKL': at most 11 characters\n"},
      {"label refused", "", "--label 'A*B' hardfile.aboot", 1,
       "quarnel-format: label 'A*B': a character DOS does not accept in a label\n"},
      {"no image named", "", "", 2, wrong("no IMAGE given")},
      {"label without a name", "", "hardfile.aboot --label", 2, wrong("--label needs a value")},
      {"unknown option", "", "--fast hardfile.aboot", 2, wrong("no option --fast")},
      {"unknown option with a value", "", "--fast=yes hardfile.aboot", 2,
       wrong("no option --fast")},
      {"unknown short option", "", "-q hardfile.aboot", 2, wrong("no option -q")},
      {"code page it does not know", "", "--codepage 999 hardfile.aboot", 2,
       wrong("--codepage takes 437 or 850, not 999")},
      {"code page it does not know, after =", "", "--codepage=852 hardfile.aboot", 2,
       wrong("--codepage takes 437 or 850, not 852")},
      {"code page missing", "", "hardfile.aboot --codepage", 2, wrong("--codepage needs a value")},
      {"code page empty", "", "--codepage= hardfile.aboot", 2, wrong("--codepage needs a value")},
      {"a value for a switch", "", "--dos3=yes hardfile.aboot", 2, wrong("--dos3 takes no value")},
      {"system empty", "", "--system= hardfile.aboot", 2,
       wrong("--system needs a value: the DOS's floppy image or folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeImage(dir, 20, 4, 17);
    if (!c.setup.empty()) {
      Result setup = Shell(c.setup, dir.Path());
      ASSERT_EQ(setup.status, 0) << setup.out;
    }
    const std::string before = ReadFile(dir / "hardfile.aboot");
    Result r = Format(dir, c.command);
    EXPECT_EQ(r.status, c.status);
    const bool windows = CurrentLauncher() == Launcher::kWine;
    if (!c.message.empty()) {
      // Windows shows every host path with \ between its parts.
      std::string expected = c.message;
      if (windows) std::replace(expected.begin(), expected.end(), '/', '\\');
      EXPECT_EQ(r.out, windows && !c.on_windows.empty() ? c.on_windows : expected);
    } else {
      EXPECT_EQ(r.out.rfind("quarnel-format: folder: ", 0), 0u) << r.out;
    }
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before);
  }
}

// One sfdisk line: its number, start, size and type.
struct Listed {
  int number;
  long start, size;
  int type;
};

// Turns the sfdisk listing into numbers, in its order: the first partition, then the extended one,
// then the logical drives from number 5 on. A line that does not give all four values is left out.
std::vector<Listed> Partitions(const TempDir& dir) {
  std::vector<Listed> listed;
  std::istringstream lines(Sfdisk(dir));
  for (std::string line; std::getline(lines, line);) {
    Listed p{};
    // sfdisk prints the type in hexadecimal, hence %x. A blank in the format matches any run of
    // blanks, so the padding does not matter, and a trailing "bootable" is ignored.
    if (std::sscanf(line.c_str(), "drive%d : start= %ld, size= %ld, type=%x", &p.number, &p.start,
                    &p.size, &p.type) == 4) {
      listed.push_back(p);
    }
  }
  return listed;
}

// No drive may exceed 65535 sectors, so larger drives are cut at cylinder borders. For 1024,16,63
// a cylinder is 1008 sectors and 65 of them are the most that fit, so 1024 cylinders need 16
// drives: C and 15 logical ones.
TEST(FormatDos3, PartitionsThatDos3UsesWhole) {
  struct Case {
    int c, h, s;
    std::size_t logical;  // logical drives in the extended partition
  };
  const Case cases[] = {
      {130, 16, 31, 0},    // 32 MiB or less: one partition
      {67, 16, 63, 1},     // just over 32 MiB
      {130, 16, 63, 1},    // 63 MiB
      {1024, 16, 63, 15},  // the largest
      {1024, 16, 17, 4},  {520, 8, 32, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Chs(c.c, c.h, c.s));
    TempDir dir;
    MakeImage(dir, c.c, c.h, c.s);
    MakeFiles(dir);
    Result r = Format(dir, "--dos3 hardfile.aboot hello.txt games");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Listed> parts = Partitions(dir);
    // sfdisk lists the extended partition as an entry of its own, so beside the logical drives
    // there are two more: C and the extended one.
    ASSERT_EQ(parts.size(), c.logical == 0 ? 1 : c.logical + 2) << Sfdisk(dir);
    const long cylinder = static_cast<long>(c.h) * c.s;
    const long extended = c.logical == 0 ? 0 : parts[1].start;
    if (c.logical > 0) {
      EXPECT_EQ(parts[1].type, 0x05);
      EXPECT_EQ(parts[1].start % cylinder, 0);
      EXPECT_EQ(parts[1].start + parts[1].size, cylinder * c.c);  // to the drive's end
    }
    long next = extended;  // where the next logical drive's table must be
    for (const Listed& p : parts) {
      // The extended partition is only a container without a file system, so the checks below do
      // not apply to it.
      if (p.type == 0x05) continue;
      SCOPED_TRACE(p.number);
      // Logical drives are numbered from 5 whatever the number of primary partitions, so 5 is D, 6
      // is E and 19 is R.
      const char letter = static_cast<char>(p.number == 1 ? 'C' : 'D' + (p.number - 5));
      // The limit is what a 16-bit sector count can hold.
      EXPECT_LE(p.size, 65535);
      EXPECT_EQ(p.type, p.size < 32680 ? 0x01 : 0x04);
      EXPECT_EQ((p.start + p.size) % cylinder, 0);  // whole cylinders
      if (p.number >= 5) {  // a track behind its table, right behind the one before
        // For 130,16,63 the extended partition starts at 65520. Its table is there, D starts a
        // track later at 65583 and has 65457 sectors, which brings `next` to 131040, the end of
        // the drive.
        EXPECT_EQ(p.start - c.s, next);
        next = p.start + p.size;
      }
      Result fsck = Fsck(dir, p.start, p.size);
      EXPECT_EQ(fsck.status, 0) << fsck.out;
      const std::int64_t offset = 512 + std::int64_t{p.start} * 512;
      EXPECT_EQ(ReadFile(dir / "hardfile.aboot", offset + 62).substr(offset + 54),
                p.type == 0x01 ? "FAT12   " : "FAT16   ");
      EXPECT_NE(r.out.find(std::string(1, letter) + ": " +
                           (p.number == 1 ? std::string("partition 1, active")
                                          : "logical drive " + std::to_string(p.number - 4)) +
                           ", type 0x0" + std::to_string(p.type) + ", start " +
                           std::to_string(p.start) + ", " + std::to_string(p.size) + " sectors"),
                std::string::npos)
          << r.out;
    }
    if (c.logical > 0) {
      EXPECT_EQ(next, cylinder * c.c);  // no gap, no overlap, to the end
    }
    // The files named on the command line go to C, the first partition, however many logical
    // drives follow.
    ExpectFilesOn(dir, 512 + std::int64_t{parts[0].start} * 512);
  }
}

// This drive's single partition has 64449 sectors and stays below the limit, so --dos3 has nothing
// to split and must not leave any other trace in the image.
TEST(FormatDos3, ASmallDriveIsTheSameAsWithoutIt) {
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    MakeImage(dir, 130, 16, 31);
    MakeFiles(dir);
    Result r = Format(dir, std::string(i == 0 ? "" : "--dos3 ") + "hardfile.aboot hello.txt",
                      "SOURCE_DATE_EPOCH=1797595200");
    ASSERT_EQ(r.status, 0) << r.out;
    images[i] = ReadFile(dir / "hardfile.aboot");
  }
  EXPECT_TRUE(images[0] == images[1]);
}

// Goes from the chained layout to one partition and back, on an image that keeps the sectors of
// the earlier run unless the formatter deals with them.
TEST(FormatDos3, ForceSwitchesBetweenTheLayoutsLeavingNoStaleTable) {
  TempDir dir;
  MakeImage(dir, 130, 16, 63);
  MakeFiles(dir);
  ASSERT_EQ(Format(dir, "--dos3 hardfile.aboot hello.txt").status, 0);
  ASSERT_EQ(Format(dir, "--force hardfile.aboot games").status, 0);
  std::vector<Listed> parts = Partitions(dir);
  ASSERT_EQ(parts.size(), 1u);  // the old chain is not followed any more
  EXPECT_EQ(Fsck(dir, parts[0].start, parts[0].size).status, 0);
  ASSERT_EQ(Format(dir, "--force --dos3 hardfile.aboot hello.txt").status, 0);
  parts = Partitions(dir);
  // C, the extended partition and one logical drive, as for this geometry in the test above.
  ASSERT_EQ(parts.size(), 3u);
  for (const Listed& p : parts) {
    if (p.type != 0x05) {
      EXPECT_EQ(Fsck(dir, p.start, p.size).status, 0) << p.number;
    }
  }
  const std::int64_t c = 512 + std::int64_t{parts[0].start} * 512;
  EXPECT_EQ(Mtools(dir, "mtype", c, "::HELLO.TXT").out, "Hello from the bridgeboard\r\n");
  // The games folder came with the second run and must be gone after the third.
  EXPECT_EQ(Mtools(dir, "mdir", c, "-b ::").out.find("GAMES"), std::string::npos);
}

TEST(Format, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  // The program's standard error is thrown away before Shell merges the two streams, so what
  // arrives here was written to standard output.
  Result help = Shell(FormatCommand() + " --help 2>/dev/null", dir.Path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quarnel-format [--force] [--dos3] [--label NAME] "
                           "[--system SOURCE] [--codepage N] IMAGE",
                           0),
            0u);
  for (const char* option : {"--force", "--dos3", "--label NAME", "--help", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  Result version = Shell(FormatCommand() + " --version 2>/dev/null", dir.Path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quarnel-format 1.0\n");
}

}  // namespace
