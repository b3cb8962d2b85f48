// The image proven with mtools: partition and format the drive area behind the sector with the
// image's own geometry, copy a file in and out, and find the sector still in front.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

struct Drive {
  int c, h, s;
};

TEST(Interop, MtoolsPartitionsAndFormatsTheDriveArea) {
  ASSERT_EQ(Shell("command -v mpartition && command -v mformat && command -v mcopy").status, 0)
      << "this test needs mtools (Debian package mtools)";
  for (Drive d : {Drive{64, 16, 32}, Drive{20, 4, 17}, Drive{1024, 16, 63}}) {
    const std::string geometry =
        std::to_string(d.c) + "," + std::to_string(d.h) + "," + std::to_string(d.s);
    SCOPED_TRACE(geometry);
    TempDir dir;
    Invocation inv;
    inv.args = {"-y", "-chs", geometry};
    inv.cwd = dir.Path();
    ASSERT_EQ(RunAndWait(inv).status, 0);
    const std::int64_t size = FileSizeOf(dir / "hardfile.aboot");

    // Another tool's own partitioning and formatting: the partition from the second track to
    // the end, its type and cluster size by its size, and the file system behind it.
    const long start = d.s;
    const long count = static_cast<long>(d.c) * d.h * d.s - start;
    const std::string type = count < 32680 ? "0x01" : count < 65536 ? "0x04" : "0x06";
    long cluster = count < 32680 ? 1 : 4;
    while (count / cluster > (count < 32680 ? 4084 : 65524)) cluster *= 2;
    WriteFile(dir / "mtoolsrc",
              "drive z: file=\"hardfile.aboot\" offset=512 partition=1 cylinders=" +
                  std::to_string(d.c) + " heads=" + std::to_string(d.h) +
                  " sectors=" + std::to_string(d.s) + " mformat_only\n");
    const std::string env = "MTOOLSRC=mtoolsrc MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(Shell(env + "mpartition -I z:", dir.Path()).status, 0);
    ASSERT_EQ(Shell(env + "mpartition -c -b " + std::to_string(start) + " -l " +
                        std::to_string(count) + " -T " + type + " -a z:",
                    dir.Path())
                  .status,
              0);
    const std::string image = "hardfile.aboot@@" + std::to_string(512 + start * 512);
    Result format = Shell(env + "mformat -i " + image + " -T " + std::to_string(count) + " -h " +
                              std::to_string(d.h) + " -s " + std::to_string(d.s) + " -H " +
                              std::to_string(start) + " -c " + std::to_string(cluster) + " ::",
                          dir.Path());
    ASSERT_EQ(format.status, 0) << format.out;
    WriteFile(dir / "hello.txt", "Hello from the bridgeboard\r\n");
    ASSERT_EQ(Shell(env + "mcopy -i " + image + " hello.txt ::HELLO.TXT", dir.Path()).status, 0);
    Result back = Shell(env + "mtype -i " + image + " ::HELLO.TXT", dir.Path());
    EXPECT_EQ(back.out, "Hello from the bridgeboard\r\n");

    EXPECT_EQ(ReadFile(dir / "hardfile.aboot", 512), ReadFile(dir / "absector.bin"));
    EXPECT_EQ(ReadFile(dir / "absector.bin"), expected::AbootSectorBytes(d.c, d.h, d.s));
    EXPECT_EQ(FileSizeOf(dir / "hardfile.aboot"), size);  // nothing written past the drive area
  }
}

}  // namespace
