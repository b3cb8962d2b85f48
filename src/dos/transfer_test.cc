// Export and import in a temporary folder of each test's own: a drive out as a raw drive and a
// fixed VHD and back in byte for byte, the progress a copy tells, and the refusals.
#include "dos/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/sector.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// The tests repeat this geometry as literals: 4 * 2 * 8 = 64 sectors, times 512 is the 32768 they
// expect, and "4,2,8" stands in the refusals. Image() also writes into sectors 3 and 40, so a
// smaller drive would not hold its data.
constexpr Geometry kSmall = {4, 2, 8};  // 64 sectors: 32 KiB of drive

// Each test builds its input files whole in memory, runs an export or import on them inside its
// own folder, and compares the resulting file, the run's fields and the progress it was told.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock's tick sets the folders of different tests apart. Creating a folder that already
    // exists returns false, so a clash of names fails the test instead of mixing its files with
    // another's.
    folder_ = fs::temp_directory_path() / ("quarnel-transfer-test-" + std::to_string(tick));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // Read in binary mode, so no byte is translated. A file that cannot be opened gives an empty
  // vector, which the comparisons then report.
  static std::vector<std::uint8_t> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void Make(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // run opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // An AutoBoot image of kSmall: its sector, then a drive whose first sector is zero (it names
  // no geometry) with data in two sectors further on, then `tail` bytes behind the drive.
  static std::vector<std::uint8_t> Image(const std::vector<std::uint8_t>& tail = {}) {
    ABootSector sector = {};
    FillAbootSector(sector, kSmall.cylinders, kSmall.heads, kSmall.sectors);
    std::vector<std::uint8_t> bytes(sector, sector + sizeof sector);
    // The bytes added are zero, and the whole is 512 + 32768 = 33280 bytes before any tail.
    bytes.resize(bytes.size() + std::size_t{kSmall.Total()} * 512);
    // The first 512 skips the AutoBoot sector, so drive sector 3 begins at byte 2048 and sector 40
    // at byte 20992. The two patterns differ, so sectors swapped or shifted by a copy would show.
    for (int i = 0; i < 512; ++i) {
      bytes[512 + 3 * 512 + i] = static_cast<std::uint8_t>(i * 7 + 1);
      bytes[512 + 40 * 512 + i] = static_cast<std::uint8_t>(255 - i);
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  }

  // Progress callbacks that note what they are told.
  struct Told {
    // Stays -1 until start is called, which tells a run refused before its copy from one that
    // began.
    std::int64_t total = -1;
    std::vector<std::int64_t> done;
    bool ended = false;
  };
  // The callbacks hold a reference to `told`, which must outlive the run they are passed to.
  static CopyProgress Noting(Told& told) {
    return {[&told](std::int64_t total) { told.total = total; },
            [&told](std::int64_t done) { told.done.push_back(done); },
            [&told] { told.ended = true; }};
  }

  fs::path folder_;
};

TEST_F(TransferTest, ExportsTheDriveRawAndAsAFixedVhd) {
  const std::vector<std::uint8_t> image = Image();
  Make(Path("a.aboot"), image);
  const std::vector<std::uint8_t> drive(image.begin() + 512, image.end());
  for (bool vhd : {false, true}) {
    SCOPED_TRACE(vhd ? "vhd" : "raw");
    const std::string dest = Path(vhd ? "a.vhd" : "a.img");
    ExportRun run(dest);
    Told told;
    ASSERT_FALSE(ExportDrive(Path("a.aboot"), vhd, run, Noting(told)).failed());
    EXPECT_EQ(run.geometry.cylinders, kSmall.cylinders);
    EXPECT_EQ(run.geometry.heads, kSmall.heads);
    EXPECT_EQ(run.geometry.sectors, kSmall.sectors);
    EXPECT_EQ(run.drive, 32768);
    EXPECT_EQ(told.total, 32768);
    ASSERT_FALSE(told.done.empty());
    // Progress reaches the full length although nearly all sectors are zero: holes count as done
    // too.
    EXPECT_EQ(told.done.back(), 32768);
    EXPECT_TRUE(told.ended);
    const std::vector<std::uint8_t> out = Contents(dest);
    ASSERT_EQ(out.size(), drive.size() + (vhd ? kVhdFooterSize : 0));
    EXPECT_TRUE(std::equal(drive.begin(), drive.end(), out.begin()));
    if (vhd) {
      VhdFooter footer;
      ASSERT_TRUE(ReadVhdFooter(out.data() + drive.size(), footer));
      EXPECT_EQ(footer.type, kVhdFixed);
      // The footer's size is that of the drive alone, without the footer behind it.
      EXPECT_EQ(footer.current_size, 32768u);
      EXPECT_EQ(footer.cylinders, 4);
      EXPECT_EQ(footer.heads, 2);
      EXPECT_EQ(footer.sectors, 8);
    }
  }
}

TEST_F(TransferTest, ImportGivesBackTheImageByteForByte) {
  const std::vector<std::uint8_t> image = Image();
  Make(Path("a.aboot"), image);
  {
    ExportRun run(Path("a.vhd"));
    Told told;
    ASSERT_FALSE(ExportDrive(Path("a.aboot"), true, run, Noting(told)).failed());
  }
  {
    ExportRun run(Path("a.img"));
    Told told;
    ASSERT_FALSE(ExportDrive(Path("a.aboot"), false, run, Noting(told)).failed());
  }
  struct Case {
    const char* source;
    bool has_chs;
    std::string_view kind;
    std::string_view from;
  };
  // The VHD brings its geometry in its footer. The raw drive's first sector is zero and names
  // none, so that case has to give -chs.
  constexpr Case kCases[] = {
      {"a.vhd", false, "fixed VHD", "the VHD's footer"},
      {"a.img", true, "raw drive", "-chs"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    const std::string dest = Path(std::string(c.source) + ".aboot");
    ImportRequest request;
    request.has_chs = request.chs_valid = c.has_chs;
    // Set in both cases; `has_chs` alone says whether it counts, which the check of `run.from`
    // confirms.
    request.chs = kSmall;
    ImportRun run(Path(c.source), dest);
    Told told;
    const Error e = ImportDrive(request, run, Noting(told));
    ASSERT_FALSE(e.failed()) << e.Message();
    EXPECT_EQ(DriveKindText(run.source.reader.DriveKind()), c.kind);
    EXPECT_EQ(run.from, c.from);
    EXPECT_EQ(ChsText(run.geometry), "4,2,8");
    EXPECT_EQ(run.drive, 32768);
    EXPECT_EQ(told.total, 32768);
    EXPECT_TRUE(told.ended);
    // This covers the AutoBoot sector too, which the import builds anew from the geometry.
    EXPECT_EQ(Contents(dest), image);
  }
}

TEST_F(TransferTest, RefusesAndLeavesNothingUnderTheOutputsName) {
  // Only the last of the three bytes is non-zero, so the tail has to be read to its very end.
  Make(Path("tail.aboot"), Image({0, 0, 1}));
  const std::vector<std::uint8_t> image = Image();
  // One sector less leaves 32256 bytes behind the AutoBoot sector, where the geometry needs 32768.
  Make(Path("short.aboot"), std::vector<std::uint8_t>(image.begin(), image.end() - 512));
  Make(Path("plain.img"), std::vector<std::uint8_t>(32768, 0));
  Make(Path("image.aboot"), image);
  {
    ExportRun run(Path("out.img"));
    Told told;
    EXPECT_EQ(ExportDrive(Path("tail.aboot"), false, run, Noting(told)).Message(),
              Path("tail.aboot") +
                  ": holds data behind the drive its geometry 4,2,8 gives; nothing of it would "
                  "go out");
    EXPECT_EQ(told.total, -1);  // refused before any copy
  }
  {
    ExportRun run(Path("out.img"));
    Told told;
    EXPECT_EQ(ExportDrive(Path("short.aboot"), false, run, Noting(told)).Message(),
              Path("short.aboot") + ": shorter than its geometry 4,2,8 needs");
  }
  {
    ExportRun run(Path("out.img"));
    Told told;
    EXPECT_EQ(ExportDrive(Path("plain.img"), false, run, Noting(told)).Message(),
              Path("plain.img") + ": not an AutoBoot image");
  }
  {
    ImportRun run(Path("image.aboot"), Path("out.aboot"));
    Told told;
    EXPECT_EQ(ImportDrive(ImportRequest(), run, Noting(told)).Message(),
              Path("image.aboot") + ": an AutoBoot image already; copy it as it is");
  }
  {
    ImportRequest request;
    // The source's own sectors are judged before -chs is, so plain.img must pass that step for the
    // usage error to be reached.
    request.has_chs = true;  // given, but no C,H,S
    ImportRun run(Path("plain.img"), Path("out.aboot"));
    Told told;
    EXPECT_EQ(ImportDrive(request, run, Noting(told)).cause(), Cause::kUsage);
  }
  {
    ImportRequest request;
    request.has_chs = request.chs_valid = true;
    // The drive would end at byte 16384. The source is long enough for it, so the length check
    // passes and the tail check finds sector 40. The message counts all (32768 - 16384) / 512 = 32
    // sectors of the tail, not just those with data.
    request.chs = {2, 2, 8};  // 32 sectors of the 64; sector 40 holds data
    Make(Path("long.img"), std::vector<std::uint8_t>(image.begin() + 512, image.end()));
    ImportRun run(Path("long.img"), Path("out.aboot"));
    Told told;
    EXPECT_EQ(ImportDrive(request, run, Noting(told)).Message(),
              Path("long.img") + ": not whole cylinders of 2,2,8: 32 sectors past them hold data");
  }
  // Looked at after every run above is destroyed, so a file left behind by any of them would be
  // found.
  EXPECT_FALSE(fs::exists(Path("out.img")));
  EXPECT_FALSE(fs::exists(Path("out.aboot")));
}

}  // namespace
}  // namespace quarnel
