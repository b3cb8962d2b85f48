// The image proven with mtools: partition and format the drive area behind the sector with the
// image's own geometry, copy a file in and out, and find the sector still in front.
#include <gtest/gtest.h>

#include <regex>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

struct Drive {
  int c, h, s;
};

TEST(Interop, MtoolsPartitionsAndFormatsTheDriveArea) {
  ASSERT_EQ(SHELL("command -v mpartition && command -v mformat && command -v mcopy").status, 0)
      << "this test needs mtools (Debian package mtools)";
  for (Drive d : {Drive{64, 16, 32}, Drive{20, 4, 17}, Drive{1024, 16, 63}}) {
    const std::string geometry =
        std::to_string(d.c) + "," + std::to_string(d.h) + "," + std::to_string(d.s);
    SCOPED_TRACE(geometry);
    TempDir dir;
    Invocation inv;
    inv.args = {"-y", "-chs", geometry};
    inv.cwd = dir.path();
    ASSERT_EQ(RUN(inv).status, 0);
    const std::int64_t size = FILESIZE(dir / "hardfile.aboot");

    // The partition table goes into the first sector of the drive area, at byte 512.
    WRITEFILE(dir / "mtoolsrc",
              "drive z: file=\"hardfile.aboot\" offset=512 partition=1 cylinders=" +
                  std::to_string(d.c) + " heads=" + std::to_string(d.h) +
                  " sectors=" + std::to_string(d.s) + " mformat_only\n");
    const std::string env = "MTOOLSRC=mtoolsrc MTOOLS_SKIP_CHECK=1 ";
    const std::string chs =
        " -t " + std::to_string(d.c) + " -h " + std::to_string(d.h) + " -s " + std::to_string(d.s);
    ASSERT_EQ(SHELL(env + "mpartition -I z:", dir.path()).status, 0);
    ASSERT_EQ(SHELL(env + "mpartition -c" + chs + " z:", dir.path()).status, 0);
    Result table = SHELL(env + "mpartition -p z:", dir.path());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(table.out, m, std::regex("-b (\\d+) -l (\\d+)" + chs)))
        << table.out;
    const long start = std::stol(m[1]);
    const std::string image = "hardfile.aboot@@" + std::to_string(512 + start * 512);

    // The file system inside the partition.
    Result format = SHELL(env + "mformat -i " + image + " -T " + std::string(m[2]) + " -h " +
                              std::to_string(d.h) + " -s " + std::to_string(d.s) + " -H " +
                              std::to_string(start) + " ::",
                          dir.path());
    ASSERT_EQ(format.status, 0) << format.out;
    WRITEFILE(dir / "hello.txt", "Hello from the bridgeboard\r\n");
    ASSERT_EQ(SHELL(env + "mcopy -i " + image + " hello.txt ::HELLO.TXT", dir.path()).status, 0);
    Result back = SHELL(env + "mtype -i " + image + " ::HELLO.TXT", dir.path());
    EXPECT_EQ(back.out, "Hello from the bridgeboard\r\n");

    EXPECT_EQ(READFILE(dir / "hardfile.aboot", 512), READFILE(dir / "absector.bin"));
    EXPECT_EQ(READFILE(dir / "absector.bin"), expected::SECTOR(d.c, d.h, d.s));
    EXPECT_EQ(FILESIZE(dir / "hardfile.aboot"), size);  // nothing written past the drive area
  }
}

}  // namespace
