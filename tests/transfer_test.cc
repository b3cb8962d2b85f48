// quarnel-drive import and export as a black box: drives that other tools partitioned and
// formatted (fdisk, mkfs.fat) and VHDs that qemu-img made come in with their geometry; drives
// quarnel-format made go out as raw and VHD drives that qemu-img reads, and come back byte for
// byte; every refusal and every failed system call leaves nothing under the new name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::Chs;
using drive::RunDrive;

// The judges, which scripts/deps installs: without one the tests fail in CI and skip elsewhere.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    drive::NeedsTools({"fdisk", "sfdisk", "mkfs.fat", "mcopy", "mtype", "qemu-img", "python3"});
  }
};

// The names in `dir`, sorted.
std::set<std::string> NamesIn(const TempDir& dir) {
  std::set<std::string> names;
  std::istringstream lines(Shell("ls -A", dir.Path()).out);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  return names;
}

// A raw drive of C,H,S in `name`, laid out the way DOS's own tools do it at that geometry:
// fdisk's one active FAT partition from the second track, mkfs.fat's volume in it (told the
// geometry), and a file on it. `boot_geometry` (heads/sectors) gives the volume other figures.
void OtherToolsDrive(const TempDir& dir, const std::string& name, int c, int h, int s,
                     const std::string& boot_geometry = "") {
  const long long sectors = 1LL * c * h * s;
  const long long volume = sectors - s;
  const std::string type = volume < 32680 ? "1" : volume < 65536 ? "4" : "6";
  const std::string geometry =
      boot_geometry.empty() ? std::to_string(h) + "/" + std::to_string(s) : boot_geometry;
  Result r = Shell("truncate -s " + std::to_string(sectors * 512) + " " + name +
                       " && printf 'o\\nn\\np\\n1\\n\\n\\nt\\n" + type +
                       "\\na\\nw\\n' | fdisk -c=dos"
                       " -H " +
                       std::to_string(h) + " -S " + std::to_string(s) + " -C " + std::to_string(c) +
                       " " + name + " >/dev/null" + " && mkfs.fat --offset " + std::to_string(s) +
                       " -h " + std::to_string(s) + " -g " + geometry + " " + name + " " +
                       std::to_string(volume / 2) +
                       " >/dev/null && head -c 100000 /dev/urandom > data.bin" + " && mcopy -i " +
                       name + "@@" + std::to_string(s * 512) + " data.bin ::",
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// The AutoBoot sector quarnel -y writes for C,H,S, in `name`.
void SaveAbootSector(const TempDir& dir, const std::string& chs, const std::string& name) {
  Result r =
      Shell("mkdir -p ref && cd ref && '" QUARNEL_EXE "' -y -chs " + chs +
                " >/dev/null && head -c 512 hardfile.aboot > ../" + name + " && cd .. && rm -r ref",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// The AutoBoot image `image` is the sector quarnel -y makes for `chs` followed by `raw`.
void ExpectImageOf(const TempDir& dir, const std::string& image, const std::string& chs,
                   const std::string& raw) {
  SaveAbootSector(dir, chs, "expected.sector");
  EXPECT_EQ(Shell("head -c 512 " + image + " | cmp - expected.sector", dir.Path()).status, 0)
      << image << ": not the AutoBoot sector of " << chs;
  Result r = Shell("tail -c +513 " + image + " | cmp - " + raw, dir.Path());
  EXPECT_EQ(r.status, 0) << image << ": not the sectors of " << raw << ": " << r.out;
}

// Takes no more room than `than` does, plus a 64 KiB block and the AutoBoot sector's page.
void ExpectSparse(const TempDir& dir, const std::string& file, const std::string& than) {
  EXPECT_LE(AllocatedBytes(dir / file), AllocatedBytes(dir / than) + 64 * 1024 + 4096)
      << file << " is not as sparse as " << than;
}

struct GeometryCase {
  int c, h, s;
};

// From the 10 MB XT drive to the largest a bridgeboard addresses.
constexpr GeometryCase kGeometries[] = {
    {306, 4, 17}, {615, 4, 17}, {980, 5, 17}, {20, 16, 63}, {128, 16, 63}, {1024, 16, 63},
};

TEST_F(Transfer, ImportOtherToolsDrivesComeInWithTheirGeometryRawAndAsVhd) {
  for (const GeometryCase& g : kGeometries) {
    const std::string chs = Chs(g.c, g.h, g.s);
    SCOPED_TRACE(chs);
    TempDir dir;
    OtherToolsDrive(dir, "pc.img", g.c, g.h, g.s);
    Result r = RunDrive(dir, "import pc.img raw.aboot");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("raw.aboot: AutoBoot image of " + chs), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("geometry from the partition table"), std::string::npos) << r.out;
    ExpectImageOf(dir, "raw.aboot", chs, "pc.img");
    ExpectSparse(dir, "raw.aboot", "pc.img");
    // qemu-img's VHDs carry the size's own geometry in their footers, which the drive's table
    // overrules; their sectors come in the same.
    for (const std::string sub : {"fixed", "dynamic"}) {
      SCOPED_TRACE(sub);
      ASSERT_EQ(
          Shell("qemu-img convert -f raw -O vpc -o subformat=" + sub + " pc.img pc.vhd", dir.Path())
              .status,
          0);
      r = RunDrive(dir, "import pc.vhd vhd.aboot");
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("from the " + sub + " VHD pc.vhd"), std::string::npos) << r.out;
      EXPECT_EQ(Shell("cmp raw.aboot vhd.aboot", dir.Path()).status, 0);
      ExpectSparse(dir, "vhd.aboot", "pc.img");
      ASSERT_EQ(Shell("rm pc.vhd vhd.aboot", dir.Path()).status, 0);
    }
  }
}

TEST_F(Transfer, RoundTripFormattedDrivesGoOutAndComeBackByteForByte) {
  for (const GeometryCase& g : {kGeometries[0], kGeometries[4], kGeometries[5]}) {
    const std::string chs = Chs(g.c, g.h, g.s);
    SCOPED_TRACE(chs);
    TempDir dir;
    drive::MakeImage(dir, chs);
    ASSERT_EQ(
        Shell("head -c 150000 /dev/urandom > big.bin && printf 'Hello\\r\\n' > hello.txt && " +
                  FormatCommand() + " hardfile.aboot big.bin hello.txt >/dev/null",
              dir.Path())
            .status,
        0);
    Result r = RunDrive(dir, "export hardfile.aboot pc.img");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string c = std::to_string(g.c), h = std::to_string(g.h), s = std::to_string(g.s);
    for (const std::string& setting :
         {"-device ide-hd,drive=hd0,cyls=" + c + ",heads=" + h + ",secs=" + s +
              ",bios-chs-trans=none",
          "imgmount 2 pc.img -size 512," + s + "," + h + "," + c + " -t hdd -fs none",
          std::string("boot -l c"), c + " cylinders, " + h + " heads, " + s + " sectors",
          "ata0-master: type=disk, path=pc.img, mode=flat, cylinders=" + c + ", heads=" + h +
              ", spt=" + s}) {
      EXPECT_NE(r.out.find(setting), std::string::npos) << setting << "\n" << r.out;
    }
    ExpectImageOf(dir, "hardfile.aboot", chs, "pc.img");
    ExpectSparse(dir, "pc.img", "hardfile.aboot");
    r = Shell("SOURCE_DATE_EPOCH=1700000000 " + DriveCommand() +
                  " export --vhd hardfile.aboot pc.vhd >/dev/null"
                  " && qemu-img compare -f raw -F vpc pc.img pc.vhd"
                  " && qemu-img info -f vpc pc.vhd",
              dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(" + std::to_string(512LL * g.c * g.h * g.s) + " bytes)"),
              std::string::npos)
        << r.out;
    // qemu-img checks VHDs only where its version can.
    r = Shell("qemu-img check -f vpc pc.vhd", dir.Path());
    if (r.out.find("does not support checks") == std::string::npos) {
      EXPECT_EQ(r.status, 0) << r.out;
    }
    ExpectSparse(dir, "pc.vhd", "hardfile.aboot");
    for (const std::string from : {"pc.img", "pc.vhd"}) {
      r = RunDrive(dir, "import " + from + " back.aboot");
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(Shell("cmp hardfile.aboot back.aboot", dir.Path()).status, 0) << from;
      r = RunDrive(dir, "check back.aboot");
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(drive::Mtools(dir, "mtype", 512 + 512LL * g.s, "::BIG.BIN | cmp - big.bin").status,
                0);
      ASSERT_EQ(Shell("rm back.aboot", dir.Path()).status, 0);
    }
    // The same drive and time give the same VHD; another time another footer.
    r = Shell("SOURCE_DATE_EPOCH=1700000000 " + DriveCommand() +
                  " export hardfile.aboot again.vhd --vhd >/dev/null && cmp pc.vhd again.vhd"
                  " && SOURCE_DATE_EPOCH=1700000001 " +
                  DriveCommand() + " export hardfile.aboot later.vhd --vhd >/dev/null" +
                  " && ! cmp -s pc.vhd later.vhd",
              dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST_F(Transfer, ImportGeometryFromEachPlace) {
  struct Case {
    const char* what;
    const char* setup;  // shell, in a folder holding xt.img (306,4,17) and empty.img
    const char* args;
    const char* chs;   // the AutoBoot geometry made
    const char* from;  // what the report names
    const char* raw;   // the drive area it must hold
  };
  const Case cases[] = {
      {"the table", "", "import xt.img out.aboot", "306,4,17", "the partition table", "xt.img"},
      {"-chs that agrees", "", "import -chs 306,4,17 xt.img out.aboot", "306,4,17", "-chs",
       "xt.img"},
      {"an empty drive by -chs", "", "import empty.img out.aboot -chs 20,16,63", "20,16,63", "-chs",
       "empty.img"},
      {"zeros past the cylinders are cut off", "cp xt.img long.img && truncate -s +8704 long.img",
       "import long.img out.aboot", "306,4,17", "the partition table", "xt.img"},
      {"-chs that a source padded with zeros fills",
       "cp xt.img padded.img && truncate -s $((310*4*17*512)) padded.img",
       "import padded.img out.aboot -chs 310,4,17", "310,4,17", "-chs", "padded.img"},
      {"a VHD's own geometry on an empty drive",
       "qemu-img convert -f raw -O vpc -o subformat=dynamic empty.img empty.vhd",
       "import empty.vhd out.aboot", "297,4,17", "the VHD's footer", "cut.img"},
      {"--force replaces", "echo old > out.aboot", "import --force xt.img out.aboot", "306,4,17",
       "the partition table", "xt.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OtherToolsDrive(dir, "xt.img", 306, 4, 17);
    // 20,16,63 is 20160 sectors; qemu-img gives the VHD 297,4,17 (20196), the first geometry of
    // the VHD rule that holds them.
    ASSERT_EQ(Shell("truncate -s $((20*16*63*512)) empty.img && truncate -s $((297*4*17*512))"
                    " cut.img",
                    dir.Path())
                  .status,
              0);
    if (*c.setup != '\0') {
      ASSERT_EQ(Shell(c.setup, dir.Path()).status, 0) << c.setup;
    }
    Result r = RunDrive(dir, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("AutoBoot image of ") + c.chs), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("geometry from ") + c.from), std::string::npos) << r.out;
    ExpectImageOf(dir, "out.aboot", c.chs, c.raw);
  }
}

TEST_F(Transfer, ExportedDrivesBootWithThePrintedSettings) {
  if (Shell("command -v qemu-system-i386").status != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI must have qemu-system-x86 (scripts/deps)";
    GTEST_SKIP() << "qemu-system-i386 is not installed (scripts/deps installs it)";
  }
  for (const std::string dest : {"pc.img", "pc.vhd"}) {
    SCOPED_TRACE(dest);
    TempDir dir;
    drive::MakeImage(dir, "64,16,32");
    ASSERT_EQ(Shell(FormatCommand() + " hardfile.aboot >/dev/null", dir.Path()).status, 0);
    Result r = RunDrive(dir, "export hardfile.aboot " + dest + (dest == "pc.vhd" ? " --vhd" : ""));
    ASSERT_EQ(r.status, 0) << r.out;
    // The qemu words as a script takes them: what follows "qemu:" on its line.
    const std::size_t at = r.out.find("  qemu:");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::size_t from = r.out.find('-', at);
    const std::string words = r.out.substr(from, r.out.find('\n', at) - from);
    r = Shell("QUARNEL_BOOT_DRIVE='" + words +
                  "' python3 '" QUARNEL_SOURCE_DIR
                  "/tests/boot/boot.py' none 0 0 0 'This drive holds no system yet.'",
              dir.Path());
    EXPECT_EQ(r.status, 0) << words << "\n" << r.out;
    EXPECT_NE(r.out.find("This drive holds no system yet."), std::string::npos) << r.out;
  }
}

TEST_F(Transfer, ImportReadsADynamicVhdsTableAndBitmaps) {
  // A block the table leaves out reads as zero, and so does a sector its block's bitmap leaves
  // out, whatever bytes the file holds there.
  TempDir dir;
  OtherToolsDrive(dir, "xt.img", 306, 4, 17);
  ASSERT_EQ(
      Shell("head -c 4194304 /dev/urandom | dd of=xt.img bs=1M seek=5 conv=notrunc"
            " status=none && qemu-img convert -f raw -O vpc -o subformat=dynamic xt.img x.vhd",
            dir.Path())
          .status,
      0);
  // In the random bytes from 5 MiB on: sector 11000 cleared in the bitmap of the block at
  // 4 MiB (2 MiB blocks: 11000 - 8192 = 2808), and the table entry of the block at 6 MiB removed.
  const std::string patch =
      "python3 -c \"import struct; f=open('x.vhd','r+b'); f.seek(512+16);"
      " table=struct.unpack('>Q', f.read(8))[0]; f.seek(table+8); block=struct.unpack('>I',"
      " f.read(4))[0]; f.seek(block*512+2808//8); b=f.read(1)[0]; f.seek(block*512+2808//8);"
      " f.write(bytes([b & ~(0x80 >> (2808 % 8))])); f.seek(table+12); f.write(b'\\xff'*4)\"";
  Result r = Shell(patch, dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Shell("cp xt.img want.img && dd if=/dev/zero of=want.img bs=512 seek=11000 count=1"
                  " conv=notrunc status=none && dd if=/dev/zero of=want.img bs=1M seek=6 count=2"
                  " conv=notrunc status=none",
                  dir.Path())
                .status,
            0);
  r = RunDrive(dir, "import x.vhd out.aboot");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectImageOf(dir, "out.aboot", "306,4,17", "want.img");
  EXPECT_NE(Shell("tail -c +513 out.aboot | cmp -s - xt.img", dir.Path()).status, 0)
      << "the patch changed nothing";
}

// Sets a VHD's footer (the last 512 bytes) byte `at` to `value` and its checksum right again.
std::string PatchFooter(const std::string& file, int at, int value) {
  return "python3 -c \"import sys; f=open('" + file +
         "','r+b'); f.seek(-512,2); b=bytearray(f.read());"
         " b[" +
         std::to_string(at) + "]=" + std::to_string(value) +
         "; b[64:68]=b'\\0'*4; s=(~sum(b))&0xffffffff; b[64:68]=s.to_bytes(4,'big');"
         " f.seek(-512,2); f.write(b)\"";
}

TEST_F(Transfer, RefusalsEachSaysWhyAndLeavesNoFileBehind) {
  struct Case {
    const char* what;
    std::string setup;  // shell, in a folder holding xt.img (306,4,17) and hardfile.aboot
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a BIOS's 255 heads",
       "truncate -s 100M lba.img && echo 'start=2048, type=6' | sfdisk -q lba.img",
       "import lba.img out.aboot", 1, "beyond 1024,16,63"},
      {"-chs past 1024 cylinders", "", "import xt.img out.aboot -chs 1025,4,17", 1,
       "beyond 1024,16,63"},
      {"-chs past 16 heads", "", "import xt.img out.aboot -chs 100,17,17", 1, "beyond 1024,16,63"},
      {"-chs past 63 sectors", "", "import xt.img out.aboot -chs 100,4,64", 1, "beyond 1024,16,63"},
      {"-chs of no geometry", "", "import xt.img out.aboot -chs 306,4", 2, "-chs needs C,H,S"},
      {"-chs of zero heads", "", "import xt.img out.aboot -chs 306,0,17", 1, "beyond"},
      {"-chs against the table", "", "import xt.img out.aboot -chs 153,8,17", 1,
       "laid out for 4 heads and 17 sectors per track; give -chs 306,4,17"},
      {"an existing image", "echo keep > out.aboot", "import xt.img out.aboot", 1,
       "out.aboot: exists already; --force replaces it"},
      {"an image that is a folder", "mkdir out.aboot", "import --force xt.img out.aboot", 1,
       "a folder"},
      {"no whole sectors", "head -c 1000 /dev/urandom > odd.img", "import odd.img out.aboot", 1,
       "neither a VHD nor a raw drive"},
      {"data past whole cylinders", "cp xt.img long.img && head -c 512 /dev/urandom >> long.img",
       "import long.img out.aboot", 1,
       "not whole cylinders of 306,4,17: 1 sector past them holds data"},
      {"-chs of no cylinders", "", "import xt.img out.aboot -chs 0,4,17", 1, "beyond"},
      {"a boot sector against the table", "", "import other.img out.aboot", 1,
       "laid out for 4 heads and 17 sectors per track, its first volume for 16 and 63"},
      {"no table and no -chs", "truncate -s 10M zero.img", "import zero.img out.aboot", 1,
       "no partition table to read the geometry from; give -chs C,H,S"},
      {"an AutoBoot image", "", "import hardfile.aboot out.aboot", 1, "an AutoBoot image already"},
      {"a differencing VHD",
       "qemu-img convert -O vpc -o subformat=fixed xt.img x.vhd && " + PatchFooter("x.vhd", 63, 4),
       "import x.vhd out.aboot", 1, "a differencing VHD"},
      {"a fixed VHD's footer of a wrong checksum",
       "qemu-img convert -O vpc -o subformat=fixed xt.img x.vhd && printf x | dd of=x.vhd bs=1"
       " seek=$((306*4*17*512+100)) conv=notrunc status=none",
       "import x.vhd out.aboot", 1, "x.vhd: a VHD whose footer checksum is wrong"},
      {"a dynamic VHD's footer of a wrong checksum",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd && printf x | dd of=x.vhd bs=1"
       " seek=$(($(stat -c %s x.vhd)-512+100)) conv=notrunc status=none",
       "import x.vhd out.aboot", 1, "x.vhd: a VHD whose footer checksum is wrong"},
      {"a dynamic VHD cut short",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd"
       " && truncate -s -1024 x.vhd",
       "import x.vhd out.aboot", 1, "x.vhd: a dynamic VHD cut short"},
      {"a dynamic VHD's block table pointing past the end",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd && python3 -c \"import struct;"
       " f=open('x.vhd','r+b'); f.seek(512+16); table=struct.unpack('>Q', f.read(8))[0];"
       " f.seek(table); f.write(b'\\x00\\xff\\xff\\xff')\"",
       "import x.vhd out.aboot", 1,
       "x.vhd: a dynamic VHD whose block table points past its end (block 0 ends at byte "
       "8592031744"},
      {"a dynamic VHD's block table naming one block twice",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd && python3 -c \"import struct;"
       " f=open('x.vhd','r+b'); f.seek(512+16); table=struct.unpack('>Q', f.read(8))[0];"
       " f.seek(table); first=f.read(4); f.write(first)\"",
       "import x.vhd out.aboot", 1,
       "x.vhd: a dynamic VHD whose block table is damaged (blocks 0 and 1 overlap)"},
      {"a dynamic VHD's block over its header",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd && python3 -c \"import struct;"
       " f=open('x.vhd','r+b'); f.seek(512+16); table=struct.unpack('>Q', f.read(8))[0];"
       " f.seek(table); f.write(struct.pack('>I', 1))\"",
       "import x.vhd out.aboot", 1,
       "x.vhd: a dynamic VHD whose block table is damaged (block 0 overlaps its header)"},
      {"a raw source shorter than its partition table", "head -c $((10000*512)) xt.img > cut.img",
       "import cut.img out.aboot", 1,
       "cut.img: 10000 sectors (5120000 bytes), shorter than the 20808 its partition table needs"},
      {"a fixed VHD cut short is a raw drive shorter than its table",
       "qemu-img convert -O vpc -o subformat=fixed xt.img x.vhd && truncate -s -1024 x.vhd",
       "import x.vhd out.aboot", 1,
       "x.vhd: 20807 sectors (10653184 bytes), shorter than the 20808 its partition table needs"},
      {"-chs past the source's end", "", "import xt.img out.aboot -chs 310,4,17", 1,
       "xt.img: 20808 sectors (10653696 bytes), shorter than the 21080 that 310,4,17 (from -chs)"
       " needs"},
      {"a VHD's footer geometry past its drive",
       "qemu-img convert -O vpc -o subformat=fixed xt.img x.vhd && " + PatchFooter("x.vhd", 56, 1) +
           " && " + PatchFooter("x.vhd", 57, 56),
       "import x.vhd out.aboot", 1,
       "x.vhd: 20808 sectors (10653696 bytes), shorter than the 21216 that 312,4,17 (from the "
       "VHD's footer) needs"},
      {"-chs short of the partition table", "", "import xt.img out.aboot -chs 300,4,17", 1,
       "xt.img: its partition table needs 20808 sectors, more than the 20400 of 300,4,17 (from "
       "-chs)"},
      {"a dynamic VHD's damaged header",
       "qemu-img convert -O vpc -o subformat=dynamic xt.img x.vhd && printf x | dd of=x.vhd bs=1"
       " seek=530 conv=notrunc status=none",
       "import x.vhd out.aboot", 1, "a dynamic VHD whose header is damaged"},
      {"a missing source", "", "import gone.img out.aboot", 1, "gone.img: cannot open"},
      {"export of no AutoBoot image", "", "export xt.img out.img", 1,
       "xt.img: not an AutoBoot image"},
      {"export of a cut image", "truncate -s 100000 hardfile.aboot",
       "export hardfile.aboot out.img", 1, "shorter than its geometry 64,16,32 needs"},
      {"export of an image with data behind its drive",
       "head -c 512 /dev/urandom >> hardfile.aboot", "export hardfile.aboot out.img", 1,
       "holds data behind the drive its geometry 64,16,32 gives"},
      {"export into a folder", "mkdir out.img", "export hardfile.aboot out.img", 1, "a folder"},
      {"export over itself", "", "export hardfile.aboot hardfile.aboot", 1, "the input itself"},
      {"export with an option of import", "", "export hardfile.aboot out.img --force", 2,
       "no option --force"},
      {"import with too few operands", "", "import xt.img", 2, "usage: quarnel-drive import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OtherToolsDrive(dir, "xt.img", 306, 4, 17);
    OtherToolsDrive(dir, "other.img", 306, 4, 17, "16/63");
    drive::MakeImage(dir, "64,16,32");
    if (!c.setup.empty()) {
      ASSERT_EQ(Shell(c.setup, dir.Path()).status, 0) << c.setup;
    }
    const std::set<std::string> before = NamesIn(dir);
    const std::string sums = Shell("ls -A | grep -v out | xargs md5sum", dir.Path()).out;
    Result r = RunDrive(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("quarnel-drive: ", 0), 0u) << r.out;
    EXPECT_EQ(NamesIn(dir), before) << "a file left behind";
    EXPECT_EQ(Shell("ls -A | grep -v out | xargs md5sum", dir.Path()).out, sums)
        << "an input changed";
  }
}

// Export and import to destinations that are no regular file: standard output, a FIFO, a
// block device (a loop device over a file of the test's own), and the kinds refused.

class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    drive::NeedsTools({"gzip", "python3"});
    if (IsSkipped() || HasFatalFailure()) return;
    // A drive with data in it, and its exports to regular files: what every other kind of
    // destination must receive byte for byte.
    drive::MakeImage(dir_, "64,16,32");
    Result r =
        Shell("head -c 150000 /dev/urandom > big.bin && " + FormatCommand() +
                  " hardfile.aboot big.bin >/dev/null && rm big.bin && " + kFixed + DriveCommand() +
                  " export hardfile.aboot ref.img >/dev/null && " + kFixed + DriveCommand() +
                  " export --vhd hardfile.aboot ref.vhd >/dev/null && md5sum hardfile.aboot"
                  " ref.img ref.vhd > sums",
              dir_.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The inputs and references are as they were.
  void ExpectInputsKept() {
    EXPECT_EQ(Shell("md5sum -c --quiet sums", dir_.Path()).status, 0) << "an input changed";
  }

  static constexpr const char* kFixed = "SOURCE_DATE_EPOCH=1700000000 ";
  TempDir dir_;
};

TEST_F(Destination, StandardOutputAndAFifoGetTheWholeDriveInOrder) {
  struct Case {
    const char* what;
    std::string run;     // shell, in the folder of the drive and its references
    const char* got;     // the file that holds what the destination received
    const char* wanted;  // the reference it must equal
    const char* says;    // in the words (standard error with -, else standard output)
  };
  const std::string drive = std::string(kFixed) + DriveCommand();
  const Case cases[] = {
      {"- raw, into a file", drive + " export hardfile.aboot - > got 2> words", "got", "ref.img",
       "standard output: raw drive of 64,16,32 (16.0 MiB); the emulators' settings, once it is "
       "saved as FILE:"},
      {"- as a VHD", drive + " export --vhd hardfile.aboot - > got 2> words", "got", "ref.vhd",
       "format=vpc"},
      {"- into a compressor",
       drive + " export hardfile.aboot - 2> words | gzip -c > got.gz"
               " && gzip -d got.gz",
       "got", "ref.img", "-drive file=FILE,format=raw"},
      {"a FIFO read by another process",
       "mkfifo fifo && { cat fifo > got & } && " + drive +
           " export hardfile.aboot fifo > words; status=$?; wait; exit $status",
       "got", "ref.img", "fifo: raw drive of 64,16,32"},
      {"a FIFO, a VHD into a compressor",
       "mkfifo fifo && { gzip -c < fifo > got.gz & } && " + drive +
           " export hardfile.aboot fifo --vhd > words; status=$?; wait; gzip -d got.gz;"
           " exit $status",
       "got", "ref.vhd", "fifo: fixed VHD of 64,16,32"},
      {"import to -", drive + " import ref.img - > got 2> words", "got", "hardfile.aboot",
       "standard output: AutoBoot image of 64,16,32"},
      {"import to a FIFO",
       "mkfifo fifo && { cat fifo > got & } && " + drive +
           " import ref.vhd fifo > words; status=$?; wait; exit $status",
       "got", "hardfile.aboot", "fifo: AutoBoot image of 64,16,32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("FIFO") != std::string::npos) {
      if (auto why = Cannot(Need::kSpecialFiles)) {
        std::cout << "skipped: " << c.what << ": " << *why << "\n";
        continue;
      }
    }
    Result r = Shell(c.run, dir_.Path());
    ASSERT_EQ(r.status, 0) << r.out << ReadFile(dir_ / "words");
    EXPECT_EQ(Shell(std::string("cmp ") + c.got + " " + c.wanted, dir_.Path()).status, 0)
        << "not the bytes of " << c.wanted;
    const std::string words = ReadFile(dir_ / "words");
    EXPECT_NE(words.find(c.says), std::string::npos) << words;
    ExpectInputsKept();
    ASSERT_EQ(Shell("rm -f got words fifo", dir_.Path()).status, 0);
  }
}

TEST_F(Destination, WhatIsNoFileFifoOrAllowedDeviceIsRefusedByName) {
  // /dev/null itself only once a node of the same device in the test's folder was refused: a
  // build that renamed its output over such a name would, as root, take the machine's own.
  struct Case {
    const char* what;
    const char* setup;  // shell; makes `dest` where the case needs one
    const char* args;
    const char* says;
    bool special;  // needs the host's special files
  };
  const Case cases[] = {
      {"a character device node of the test's own", "mknod dest c 1 3",
       "export hardfile.aboot dest",
       "dest: a character device; a drive goes to a file, to standard output (-), to a FIFO, or "
       "with --device onto a block device",
       true},
      {"/dev/null", "", "export hardfile.aboot /dev/null", "/dev/null: a character device", true},
      {"/dev/null with --device", "", "export hardfile.aboot /dev/null --device",
       "/dev/null: a character device", true},
      {"import to /dev/null", "", "import ref.img /dev/null --force",
       "/dev/null: a character device", true},
      {"a folder", "mkdir dest", "export hardfile.aboot dest", "dest: a folder; give a file name",
       false},
      {"a socket", "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('dest')\"",
       "export hardfile.aboot dest", "dest: a socket; a drive goes to a file", true},
      {"export without DEST", "", "export hardfile.aboot", "usage: quarnel-drive export", false},
  };
  const bool root = ::geteuid() == 0;
  bool node_refused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.special) {
      if (auto why = Cannot(Need::kSpecialFiles)) {
        std::cout << "skipped: " << c.what << ": " << *why << "\n";
        continue;
      }
    }
    const bool dev_null = std::string(c.args).find("/dev/null") != std::string::npos;
    if (dev_null && root && !node_refused) {
      ADD_FAILURE() << "not run: the node of the test's own was not refused";
      continue;
    }
    Result made = Shell(c.setup, dir_.Path());
    if (made.status != 0 && !root && std::string(c.setup).rfind("mknod", 0) == 0) {
      std::cout << "skipped: " << c.what << ": a device node needs root\n";
      continue;
    }
    ASSERT_EQ(made.status, 0) << c.setup << ": " << made.out;
    const std::string kind = Shell("stat -c '%n %F' /dev/null *", dir_.Path()).out;
    Result r = RunDrive(dir_, c.args);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("quarnel-drive: ", 0), 0u) << r.out;
    const bool kept = Shell("stat -c '%n %F' /dev/null *", dir_.Path()).out == kind;
    EXPECT_TRUE(kept) << "a name made or changed";
    if (std::string(c.setup).rfind("mknod", 0) == 0) node_refused = r.status == 1 && kept;
    ExpectInputsKept();
    ASSERT_EQ(Shell("rm -rf dest", dir_.Path()).status, 0);
  }
}

TEST_F(Destination, AReaderThatGoesAwayIsAFailureSaidAsSuch) {
  // The pipe's reader stops after 1000 bytes: the run fails (status 1) naming what it wrote to,
  // where a run that went on in silence would say the drive went out whole.
  for (const char* args :
       {"export hardfile.aboot -", "export --vhd hardfile.aboot -", "import ref.img -"}) {
    SCOPED_TRACE(args);
    Result r = Shell(
        "{ " + DriveCommand() + " " + args + " 2> words; echo $? > status; } | head -c 1000 > got",
        dir_.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir_ / "status"), "1\n");
    EXPECT_EQ(ReadFile(dir_ / "words"), "quarnel-drive: standard output: cannot write: " +
                                            std::string(std::strerror(EPIPE)) + "\n");
    EXPECT_EQ(ReadFile(dir_ / "got").size(), 1000u);
    ExpectInputsKept();
  }
}

TEST_F(Destination, StandardOutputOnATerminalIsRefused) {
  // A drive's bytes on a terminal are of no use and may upset it: refused, nothing written.
  if (auto why = Cannot(Need::kTerminal)) GTEST_SKIP() << *why;
  drive::NeedsTools({"script"});
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* args : {"export hardfile.aboot -", "import ref.img -"}) {
    SCOPED_TRACE(args);
    Result r = Shell("script -qec \"" + DriveCommand() + " " + args + "\" /dev/null </dev/null",
                     dir_.Path());
    EXPECT_NE(r.out.find("quarnel-drive: standard output: a terminal; send the drive into a pipe "
                         "or a file"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.out.size(), 1000u) << "bytes of the drive reached the terminal";
    ExpectInputsKept();
  }
}

TEST_F(Destination, OnWindowsADeviceIsRefusedByName) {
  // Windows' own device names: the null device, and a disk in the device space, with and
  // without --device; no file of that name is made.
  if (CurrentLauncher() != Launcher::kWine) GTEST_SKIP() << "Windows' device names apply there";
  const drive::Outcome cases[] = {
      {"export hardfile.aboot NUL", 1, "NUL: a character device"},
      {"import ref.img NUL --force", 1, "NUL: a character device"},
      {"export hardfile.aboot '\\\\.\\PhysicalDrive0'", 1,
       "PhysicalDrive0: a block device; --device writes the drive onto it"},
      {"export hardfile.aboot '\\\\.\\PhysicalDrive0' --device", 1,
       "PhysicalDrive0: a device, which this system cannot write onto"},
  };
  const std::string names = Shell("ls -A", dir_.Path()).out;
  drive::ExpectOutcomes(dir_, "", std::vector<drive::Outcome>(std::begin(cases), std::end(cases)),
                        [&](const drive::Outcome&, const Result&) {
                          EXPECT_EQ(Shell("ls -A", dir_.Path()).out, names) << "a name made";
                          ExpectInputsKept();
                        });
}

// The shell command that makes `name` a file of `bytes` bytes, each 0xAA: a backing file in which
// a sector of zeros left unwritten shows.
std::string FilledWithAa(const std::string& name, std::int64_t bytes) {
  return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' '\\252' > " + name;
}

// A loop device over a file of the test's own, reached through a node in the test's folder:
// set up where the machine allows it (root, losetup and a free loop device), detached at the
// end. Why() says what is missing otherwise.
class LoopDevice {
 public:
  LoopDevice(const TempDir& dir, const std::string& backing, const std::string& node) {
    if (Cannot(Need::kSpecialFiles)) {
      why_ = *Cannot(Need::kSpecialFiles);
      return;
    }
    if (::geteuid() != 0) {
      why_ = "a loop device needs root";
      return;
    }
    if (Shell("command -v losetup").status != 0) {
      why_ = "losetup is not installed (scripts/deps installs it)";
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << why_;
      return;
    }
    Result r = Shell("losetup -f --show " + backing, dir.Path());
    if (r.status != 0) {
      why_ = "no loop device to be had here: " + r.out;
      return;
    }
    device_ = r.out.substr(0, r.out.find('\n'));
    r = Shell("mknod " + node + " b $(stat -c '0x%t 0x%T' " + device_ + ")", dir.Path());
    if (r.status != 0) why_ = "no device node can be made here: " + r.out;
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (!device_.empty()) (void)Shell("losetup -d " + device_);
  }

  const std::string& Why() const { return why_; }

 private:
  std::string device_;
  std::string why_;
};

TEST_F(Destination, ABlockDeviceIsWrittenOverOnlyWithDeviceAndOnlyWhereTheDriveFits) {
  // Every byte of the backing files 0xAA at first, so that a sector of zeros left unwritten
  // shows: the 16 MiB drive onto 20 MiB, and 8 MiB that are too small.
  ASSERT_EQ(Shell(FilledWithAa("big.dev", std::int64_t{20} << 20) +
                      " && head -c $((8 << 20)) big.dev > small.dev && cp big.dev big.before &&"
                      " cp small.dev small.before",
                  dir_.Path())
                .status,
            0);
  LoopDevice big(dir_, "big.dev", "big");
  if (!big.Why().empty()) GTEST_SKIP() << big.Why();
  LoopDevice small(dir_, "small.dev", "small");
  if (!small.Why().empty()) GTEST_SKIP() << small.Why();
  struct Case {
    const char* what;
    const char* args;
    int status;
    const char* says;
    const char* wanted;  // what big.dev then starts with (its rest kept), or "" for untouched
  };
  const Case cases[] = {
      {"without --device", "export hardfile.aboot big", 1,
       "big: a block device; --device writes the drive onto it, over what it holds", ""},
      {"too small", "export hardfile.aboot small --device", 1,
       "small: a block device of 8388608 bytes, smaller than the 16777216 it must hold; nothing "
       "written",
       ""},
      {"a VHD too small by its footer", "export --vhd hardfile.aboot small --device", 1,
       "smaller than the 16777728 it must hold", ""},
      {"raw", "export hardfile.aboot big --device", 0,
       "big: raw drive of 64,16,32 (16.0 MiB), written onto the device", "ref.img"},
      {"import", "import ref.img big --device", 0, "big: AutoBoot image of 64,16,32",
       "hardfile.aboot"},
      {"import without --device", "import ref.img big --force", 1, "big: a block device", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Shell("cp big.before big.dev && cp small.before small.dev", dir_.Path()).status, 0);
    Result r = Shell(std::string(kFixed) + DriveCommand() + " " + c.args, dir_.Path());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(Shell("cmp small.dev small.before", dir_.Path()).status, 0) << "small changed";
    if (*c.wanted == '\0') {
      EXPECT_EQ(Shell("cmp big.dev big.before", dir_.Path()).status, 0) << "big changed";
    } else {
      const std::string n = "$(stat -c %s " + std::string(c.wanted) + ")";
      EXPECT_EQ(
          Shell("cmp -n " + n + " big.dev " + c.wanted + " && cmp -i " + n + " big.dev big.before",
                dir_.Path())
              .status,
          0)
          << "not the bytes of " << c.wanted << " followed by what the device held";
    }
    ExpectInputsKept();
  }
}

TEST_F(Destination, AVhdOntoADeviceHasItsFooterInTheDevicesLastSector) {
  // A reader looks for a fixed VHD's footer in the last sector of what holds it. Onto a device
  // just large enough the VHD is the one a file gets; onto a larger one it fills the device:
  // the drive, zeros over what the device held (every byte 0xAA at first), then the footer.
  // qemu-img judges: the format, the size it sees, and its sectors against the raw export.
  drive::NeedsTools({"qemu-img"});
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* what;
    std::int64_t device;  // bytes
    const char* says;
  };
  constexpr std::int64_t kDrive = std::int64_t{16} << 20;
  const Case cases[] = {
      {"just large enough", kDrive + 512, "node: fixed VHD of 64,16,32 (16.0 MiB), written onto"},
      {"larger", (std::int64_t{20} << 20) + 3 * 512,
       "node: fixed VHD of 64,16,32 (16.0 MiB) filling the device (20.0 MiB: zeros behind the "
       "drive, the footer in its last sector), written onto the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Shell(FilledWithAa("back.dev", c.device) + " && rm -f node", dir_.Path()).status, 0);
    LoopDevice device(dir_, "back.dev", "node");
    if (!device.Why().empty()) GTEST_SKIP() << device.Why();
    Result r =
        Shell(std::string(kFixed) + DriveCommand() + " export --vhd hardfile.aboot node --device",
              dir_.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file=node,format=vpc,"), std::string::npos) << r.out;
    // qemu goes by the footer's geometry, the drive's, for a VHD of our making; told to go by
    // its size, it sees the whole device less the footer. Sizes that differ compare as the
    // same where the larger holds only zeros past the other.
    struct View {
      const char* how;
      std::int64_t size;
    };
    const View views[] = {
        {"driver=vpc,file.filename=node", kDrive},
        {"driver=vpc,force_size_calc=current_size,file.filename=node", c.device - 512}};
    for (const View& v : views) {
      SCOPED_TRACE(v.how);
      Result info =
          Shell(std::string("qemu-img info --output=json --image-opts ") + v.how, dir_.Path());
      EXPECT_EQ(info.status, 0) << info.out;
      EXPECT_NE(info.out.find("\"virtual-size\": " + std::to_string(v.size) + ","),
                std::string::npos)
          << info.out;
      EXPECT_NE(info.out.find("\"format\": \"vpc\""), std::string::npos) << info.out;
      Result same = Shell(std::string("qemu-img compare --image-opts ") + v.how +
                              " driver=raw,file.filename=ref.img",
                          dir_.Path());
      EXPECT_EQ(same.status, 0) << same.out;
    }
    if (c.device == kDrive + 512) {
      EXPECT_EQ(Shell("cmp back.dev ref.vhd", dir_.Path()).status, 0) << "not the file's VHD";
    }
    ExpectInputsKept();
  }
}

TEST_F(Destination, ADeviceIsFlushedAndAFailedFlushIsAFailure) {
  // The device's writes are flushed before the run says it is done: the flush is made on the
  // device itself, and where it fails, so does the run. A device in use is left alone.
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(Shell("truncate -s 20M back.dev", dir_.Path()).status, 0);
  LoopDevice device(dir_, "back.dev", "node");
  if (!device.Why().empty()) GTEST_SKIP() << device.Why();
  Result r = drive::RunTraced(dir_, DriveExecutable(), "-e trace=openat,fdatasync,fsync",
                              "export hardfile.aboot node --device");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string trace = ReadFile(dir_ / "trace");
  const std::size_t open = trace.find("\"node\", O_WRONLY");
  ASSERT_NE(open, std::string::npos) << trace;
  const std::string fd = std::to_string(std::atoi(trace.c_str() + trace.find("= ", open) + 2));
  EXPECT_NE(trace.find("fdatasync(" + fd, open), std::string::npos) << trace;
  r = drive::RunTraced(dir_, DriveExecutable(), "-e inject=fdatasync:error=EIO",
                       "export hardfile.aboot node --device");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("quarnel-drive: node: cannot flush: " + std::string(std::strerror(EIO))),
            std::string::npos)
      << r.out;
  // A device another program holds for itself, as the system holds a mounted one, is refused
  // before a byte is written. It is a device of its own: the run above whose flush was made to
  // fail may leave writes in the first device's cache, which reach its backing file whenever
  // the system gets to them.
  ASSERT_EQ(Shell(FilledWithAa("held.dev", std::int64_t{20} << 20) + " && cp held.dev before.dev",
                  dir_.Path())
                .status,
            0);
  LoopDevice taken(dir_, "held.dev", "taken");
  if (!taken.Why().empty()) GTEST_SKIP() << taken.Why();
  r = Shell(
      "python3 -c \"import os, sys, time; fd = os.open('taken', os.O_RDONLY | os.O_EXCL);"
      " print('held', flush=True); time.sleep(30)\" > held & until grep -q held held 2>/dev/null;"
      " do sleep 0.1; done; " +
          DriveCommand() +
          " export hardfile.aboot taken --device; status=$?; kill $!;"
          " exit $status",
      dir_.Path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("quarnel-drive: taken: cannot open: " + std::string(std::strerror(EBUSY))),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Shell("cmp held.dev before.dev", dir_.Path()).status, 0) << "the device was written";
}

// Export and import under failing system calls (strace's fault injection).

// A VHD's time fixed, so that every run gives the same bytes.
constexpr const char* kFixedTime = "SOURCE_DATE_EPOCH=1700000000";

class TransferFault : public ::testing::Test {
 protected:
  void SetUp() override { drive::NeedsTrace(); }

  // A 64,16,32 drive quarnel-format prepared, holding a file of 150000 bytes.
  static void Make(const TempDir& dir) {
    drive::MakeImage(dir, "64,16,32");
    Result r = Shell("head -c 150000 /dev/urandom > big.bin && '" + FormatExecutable() +
                         "' hardfile.aboot big.bin >/dev/null && rm big.bin",
                     dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The files of `from` (the drive and its export) in `to`, holes kept.
  static void Copy(const TempDir& from, const TempDir& to) {
    ASSERT_EQ(Shell("cp --sparse=always '" + from.Path() + "'/*.* .", to.Path()).status, 0);
  }

  // The program's own calls of each kind: those from the opening of `first` on (before it, a
  // sanitizer build's loader makes calls of its own).
  static std::map<std::string, drive::Calls> CountCalls(const TempDir& dir,
                                                        const std::string& first) {
    return drive::CountCalls(dir, "\"" + first + "\", O_RDONLY");
  }
};

// The calls that read the input, make, fill, flush and close the output, and the one that
// placed it: a link where the system made it without a name, a rename otherwise. An output
// that ends in zeros (`zero_end`) is given its length by a call of its own, as its last bytes
// are holes.
std::vector<std::string> KindsOf(const std::map<std::string, drive::Calls>& calls,
                                 bool zero_end = true) {
  std::vector<std::string> kinds = {"openat", "lseek", "pread64", "pwrite64", "fdatasync", "close"};
  if (zero_end) kinds.push_back("ftruncate");
  kinds.push_back(calls.count("linkat") != 0 ? "linkat" : "rename");
  return kinds;
}

TEST_F(TransferFault, EachFailedCallLeavesNothingUnderTheNewName) {
  struct Run {
    const char* args;
    const char* input;
    const char* output;
    bool zero_end;  // the output's last bytes are zeros (a VHD ends in its footer)
  };
  constexpr Run kRuns[] = {
      {"export hardfile.aboot pc.img", "hardfile.aboot", "pc.img", true},
      {"export --vhd hardfile.aboot pc.vhd", "hardfile.aboot", "pc.vhd", false},
      {"import src.img back.aboot", "src.img", "back.aboot", true},
  };
  TempDir made;
  Make(made);
  ASSERT_EQ(RunDrive(made, "export hardfile.aboot src.img >/dev/null").status, 0);
  for (const Run& run : kRuns) {
    SCOPED_TRACE(run.args);
    TempDir base;
    Copy(made, base);
    ASSERT_EQ(drive::RunTraced(base, DriveExecutable(), "", run.args, kFixedTime).status, 0);
    const std::string good = ReadFile(base / run.output);
    const std::map<std::string, drive::Calls> calls = CountCalls(base, run.input);
    int failures = 0;
    for (const std::string& kind : KindsOf(calls, run.zero_end)) {
      const auto found = calls.find(kind);
      ASSERT_NE(found, calls.end()) << kind << " never called: the trace is not what it was";
      const int first = found->second.first, last = found->second.last;
      for (int n = first; n <= last; ++n) {
        // Of the many reads and writes of the blocks between, every 25th.
        if (n - first >= 10 && last - n >= 5 && (n - first) % 25 != 0) continue;
        const std::string injection = kind + ":error=EIO:when=" + std::to_string(n);
        SCOPED_TRACE(injection);
        TempDir dir;
        Copy(made, dir);
        const std::set<std::string> before = NamesIn(dir);
        Result r = drive::RunTraced(dir, DriveExecutable(), "-e inject=" + injection, run.args,
                                    kFixedTime);
        ASSERT_EQ(Shell("rm trace", dir.Path()).status, 0);
        if (r.status == 0) {
          EXPECT_EQ(ReadFile(dir / run.output), good) << "status 0, but not the bytes";
          continue;
        }
        ++failures;
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.rfind("quarnel-drive: ", 0), 0u) << "a failure without a message";
        EXPECT_FALSE(Exists(dir / run.output)) << "a file under the new name";
        EXPECT_EQ(NamesIn(dir), before) << "a file left behind";
      }
    }
    EXPECT_GT(failures, 8) << "the injections did not reach the program";
  }
}

// A run interrupted (SIGINT, as Ctrl+C sends it) while it writes the new file under a name of
// its own, where the system makes no file without a name (here made to refuse one), removes
// that file and ends as the signal ends it, the old file as it was.
TEST_F(TransferFault, AnInterruptedRunRemovesItsTemporaryFileAndEndsByTheSignal) {
  TempDir dir;
  Make(dir);
  WriteFile(dir / "pc.img", "old");
  ASSERT_EQ(drive::RunTraced(dir, DriveExecutable(), "", "export hardfile.aboot pc.img").status, 0);
  // The number of the call that asks for a file without a name, among the run's openat calls.
  int unnamed = 0;
  {
    int opens = 0;
    std::istringstream lines(ReadFile(dir / "trace"));
    for (std::string line; std::getline(lines, line) && unnamed == 0;) {
      if (drive::TracedCall(line) != "openat") continue;
      ++opens;
      if (line.find("O_TMPFILE") != std::string::npos) unnamed = opens;
    }
  }
  if (unnamed == 0) GTEST_SKIP() << "this system makes no file without a name";
  WriteFile(dir / "pc.img", "old");
  const std::set<std::string> before = NamesIn(dir);
  Result r = drive::RunTraced(dir, DriveExecutable(),
                              "-e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed) +
                                  " -e inject=pwrite64:signal=INT:when=2",
                              "export hardfile.aboot pc.img");
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
  EXPECT_NE(ReadFile(dir / "trace").find("unlink(\"pc.img.quarnel-0\")"), std::string::npos)
      << "the file under its own name was never made, or not removed";
  EXPECT_EQ(NamesIn(dir), before) << "a file left behind";
  EXPECT_EQ(ReadFile(dir / "pc.img"), "old");
}

TEST_F(TransferFault, InterruptedCallsAreRepeated) {
  // Every other call of each kind interrupted before it did anything: both ways still work.
  TempDir dir;
  Make(dir);
  ASSERT_EQ(drive::RunTraced(dir, DriveExecutable(), "", "export hardfile.aboot pc.img", kFixedTime)
                .status,
            0);
  const std::map<std::string, drive::Calls> calls = CountCalls(dir, "hardfile.aboot");
  std::string injections;
  for (const std::string& kind : KindsOf(calls)) {
    if (kind != "close") {  // an interrupted close has released the descriptor
      injections += " -e inject=" + kind +
                    ":error=EINTR:when=" + std::to_string(calls.at(kind).first) + "..60000+2";
    }
  }
  ASSERT_EQ(Shell("rm pc.img", dir.Path()).status, 0);
  Result r = drive::RunTraced(dir, DriveExecutable(), injections, "export hardfile.aboot pc.img",
                              kFixedTime);
  ASSERT_EQ(r.status, 0) << r.out;
  r = drive::RunTraced(dir, DriveExecutable(), injections, "import pc.img back.aboot", kFixedTime);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Shell("cmp hardfile.aboot back.aboot", dir.Path()).status, 0);
}

TEST_F(TransferFault, AProgressLineOnATerminalOnly) {
  // Each read slowed to 10 ms makes the copy of the drive's blocks last about two seconds, the
  // moment the progress line appears; on a pipe it never does.
  if (Shell("command -v script").status != 0) GTEST_SKIP() << "script (util-linux) is missing";
  TempDir dir;
  drive::MakeImage(dir, "64,16,32");
  ASSERT_EQ(Shell("head -c 12000000 /dev/urandom | dd of=hardfile.aboot bs=1M seek=1"
                  " conv=notrunc status=none",
                  dir.Path())
                .status,
            0);
  const std::string slow =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null"
      " -e inject=pread64:delay_exit=10000 '" +
      DriveExecutable() + "' export hardfile.aboot ";
  Result r = Shell("script -qec \"" + slow + "tty.img\" /dev/null </dev/null", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\rquarnel-drive: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("% of 16.0 MiB copied"), std::string::npos) << r.out;
  r = Shell(slow + "pipe.img", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("% of"), std::string::npos) << r.out;
  EXPECT_EQ(Shell("cmp tty.img pipe.img", dir.Path()).status, 0);
}

}  // namespace
