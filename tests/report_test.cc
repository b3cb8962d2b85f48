// The geometry and size report for a range of geometries, exactly as printed.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

// The geometry text goes to the program and c, h, s repeat its numbers for the expected report, so
// the two must agree in each row.
struct ReportCase {
  std::string geometry;
  int c, h, s;
  // The drive holds c * h * s sectors of 512 bytes and the file one sector more: 1,1,3 gives 1536
  // and 2048.
  std::string drive;
  std::string file;
};

TEST(Report, PrintsGeometryAndSizes) {
  // A binary size moves to the next unit only above 1024: 1048576 bytes stay 1024.00 KiB, while
  // 512 bytes more print as 1.00 MiB.
  const ReportCase cases[] = {
      {"128,16,63", 128, 16, 63, "66060288 bytes / 66.06 MB / 63.00 MiB",
       "66060800 bytes / 66.06 MB / 63.00 MiB"},
      {"1,1,1", 1, 1, 1, "512 bytes / 512.00 bytes / 512.00 bytes",
       "1024 bytes / 1.02 KB / 1024.00 bytes"},
      {"1024,16,63", 1024, 16, 63, "528482304 bytes / 528.48 MB / 504.00 MiB",
       "528482816 bytes / 528.48 MB / 504.00 MiB"},
      {"128,16,1", 128, 16, 1, "1048576 bytes / 1.05 MB / 1024.00 KiB",  // on a unit boundary
       "1049088 bytes / 1.05 MB / 1.00 MiB"},
      {"144,16,1", 144, 16, 1, "1179648 bytes / 1.18 MB / 1.13 MiB",  // 1.125 MiB: half up
       "1180160 bytes / 1.18 MB / 1.13 MiB"},
      {"1,1,3", 1, 1, 3, "1536 bytes / 1.54 KB / 1.50 KiB", "2048 bytes / 2.05 KB / 2.00 KiB"},
      {"1024,1,1", 1024, 1, 1, "524288 bytes / 524.29 KB / 512.00 KiB",
       "524800 bytes / 524.80 KB / 512.50 KiB"},
      {"256,16,63", 256, 16, 63, "132120576 bytes / 132.12 MB / 126.00 MiB",
       "132121088 bytes / 132.12 MB / 126.00 MiB"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.geometry);
    Invocation inv;
    // With -n no question is printed, so the report is the whole output.
    inv.args = {"-n", "-chs", c.geometry};
    Result r = RunAndWait(inv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected::ReportText(c.c, c.h, c.s, c.drive, c.file));
  }
}

}  // namespace
