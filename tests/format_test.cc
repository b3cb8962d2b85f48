// quarnel-format: the drive area of a fresh image partitioned and formatted for DOS, checked by
// the system's own tools, and every refusal leaving the image exactly as it was.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

const std::string FORMAT = QUARNEL_SOURCE_DIR "/scripts/quarnel-format";

std::string CHS(int c, int h, int s) {
  return std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(s);
}

// A fresh image of the geometry in `dir`, made by the program itself.
void MAKEIMAGE(const TempDir& dir, int c, int h, int s) {
  Invocation inv;
  inv.args = {"-y", "-chs", CHS(c, h, s)};
  inv.cwd = dir.path();
  ASSERT_EQ(RUN(inv).status, 0);
}

struct Geometry {
  int c, h, s;
  int fat;           // 12 or 16
  const char* type;  // the partition type sfdisk shows
};

TEST(Format, PartitionsAndFormatsEachSizeAsDosDoes) {
  ASSERT_EQ(SHELL("command -v mformat && command -v fsck.fat && command -v sfdisk").status, 0)
      << "this test needs mtools, dosfstools and fdisk";
  // The partition runs from the second track to the end: C x H x S - S sectors.
  const Geometry cases[] = {
      {20, 4, 17, 12, "1"},     // 1343 sectors
      {64, 16, 31, 12, "1"},    // 31713: just under 16 MiB
      {65, 16, 32, 16, "4"},    // 33248: just over 16 MiB
      {130, 16, 31, 16, "4"},   // 64449: just under 32 MiB
      {132, 16, 32, 16, "6"},   // 67552: over 32 MiB
      {128, 16, 63, 16, "6"},   // the default
      {1024, 16, 63, 16, "6"},  // the largest
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(CHS(g.c, g.h, g.s));
    TempDir dir;
    MAKEIMAGE(dir, g.c, g.h, g.s);
    const std::int64_t length = FILESIZE(dir / "hardfile.aboot");
    WRITEFILE(dir / "hello.txt", "Hello from the bridgeboard\r\n");
    Result r = SHELL("'" + FORMAT + "' --label WORK hardfile.aboot hello.txt", dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const long start = g.s;
    const long count = static_cast<long>(g.c) * g.h * g.s - start;
    EXPECT_NE(r.out.find("start " + std::to_string(start) + ", " + std::to_string(count) +
                         " sectors, type 0x0" + g.type + ", active"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("FAT" + std::to_string(g.fat)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not yet bootable"), std::string::npos) << r.out;

    // The partition table, as sfdisk reads it from the drive area alone.
    const std::string drive =
        "dd if=hardfile.aboot of=drive bs=512 skip=1 count=1 2>/dev/null"
        " && truncate -s " +
        std::to_string(length - 512) + " drive";
    ASSERT_EQ(SHELL(drive, dir.path()).status, 0);
    Result table = SHELL("sfdisk -d drive | grep '^drive'", dir.path());
    EXPECT_EQ(table.out, "drive1 : start=" + std::string(12 - std::to_string(start).size(), ' ') +
                             std::to_string(start) +
                             ", size=" + std::string(12 - std::to_string(count).size(), ' ') +
                             std::to_string(count) + ", type=" + g.type + ", bootable\n");
    // The file system, checked on its own.
    const std::string part =
        "dd if=hardfile.aboot of=part bs=1M iflag=skip_bytes,count_bytes"
        " conv=sparse 2>/dev/null skip=" +
        std::to_string(512 + start * 512) + " count=" + std::to_string(count * 512);
    ASSERT_EQ(SHELL(part, dir.path()).status, 0);
    Result fsck = SHELL("fsck.fat -n part", dir.path());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(READFILE(dir / "part", 62).substr(54), g.fat == 12 ? "FAT12   " : "FAT16   ");
    Result back = SHELL("mtype -i part ::HELLO.TXT", dir.path());
    EXPECT_EQ(back.out, "Hello from the bridgeboard\r\n");

    EXPECT_EQ(READFILE(dir / "hardfile.aboot", 512), expected::SECTOR(g.c, g.h, g.s));
    EXPECT_EQ(FILESIZE(dir / "hardfile.aboot"), length);
  }
}

TEST(Format, RefusesAndLeavesTheImageAsItWas) {
  struct Case {
    std::string name;
    std::string setup;    // shell commands that spoil the fresh 20,4,17 image, or make another
    std::string command;  // the arguments after quarnel-format
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"not an image", "printf 'just some text' > hardfile.aboot", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: not an AutoBoot image (no ABOOT signature)\n"},
      {"wrong length", "truncate -s -512 hardfile.aboot", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: 696320 bytes, but its geometry 20,4,17 needs 696832\n"},
      {"a drive in use",
       "printf 'C' | dd of=hardfile.aboot bs=1 seek=1000 conv=notrunc 2>/dev/null",
       "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: the drive area is not empty (use --force to overwrite "
       "it)\n"},
      {"too small", "'" + EXECUTABLE() + "' -y -chs 1,1,1 >/dev/null", "hardfile.aboot", 1,
       "quarnel-format: hardfile.aboot: a drive of 1 sectors is too small for a file system\n"},
      {"missing file", "", "hardfile.aboot nothere.txt", 1,
       "quarnel-format: nothere.txt: no such file to copy\n"},
      {"missing image", "", "nothere.img", 1, "quarnel-format: nothere.img: no such file\n"},
      {"no mtools", "", "hardfile.aboot", 1,
       "quarnel-format: mpartition is needed (it comes with mtools): install mtools and try "
       "again\n"},
      {"no image named", "", "", 2,
       "usage: quarnel-format [--force] [--label NAME] IMAGE [FILE...]\n"},
      {"unknown option", "", "--fast hardfile.aboot", 2,
       "usage: quarnel-format [--force] [--label NAME] IMAGE [FILE...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MAKEIMAGE(dir, 20, 4, 17);
    if (!c.setup.empty()) {
      ASSERT_EQ(SHELL(c.setup, dir.path()).status, 0);
    }
    const std::string before = READFILE(dir / "hardfile.aboot");
    const std::string path = c.name == "no mtools" ? "PATH=/nonexistent " : "";
    Result r = SHELL(path + "/bin/sh '" + FORMAT + "' " + c.command, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(READFILE(dir / "hardfile.aboot"), before);
  }
}

TEST(Format, ForceFormatsADriveInUseAgain) {
  TempDir dir;
  MAKEIMAGE(dir, 20, 4, 17);
  ASSERT_EQ(SHELL("'" + FORMAT + "' hardfile.aboot", dir.path()).status, 0);
  WRITEFILE(dir / "new.txt", "new\r\n");
  Result r = SHELL("'" + FORMAT + "' --force hardfile.aboot new.txt", dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SHELL("mtype -i hardfile.aboot@@9216 ::NEW.TXT", dir.path()).out, "new\r\n");
  EXPECT_EQ(READFILE(dir / "hardfile.aboot", 512), expected::SECTOR(20, 4, 17));
}

}  // namespace
