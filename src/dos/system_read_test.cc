// Reading a system from a host folder of each test's own: the DOS told by the names (in any
// case), the files picked in SYS's order with their bytes and attributes, and the refusals.
#include "dos/system_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel {
namespace {

namespace fs = std::filesystem;

class SystemReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quarnel-system-read-test-" + std::to_string(tick));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A folder `name` holding each of `files`, a file of as many bytes as its name has letters
  // times 1000 (so that each file's bytes tell which it is).
  std::string Folder(const std::string& name, const std::vector<std::string>& files) {
    const fs::path at = folder_ / name;
    fs::create_directory(at);
    for (const std::string& f : files) {
      std::ofstream(at / f, std::ios::binary) << std::string(f.size() * 1000, f[0]);
    }
    return at.string();
  }

  fs::path folder_;
};

TEST_F(SystemReadTest, TellsTheDosAndPicksItsFilesInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    DosKind kind;
    std::vector<std::string> picked;  // in order, as the host names them
    std::vector<std::uint8_t> attributes;
  };
  const Case cases[] = {
      {"MS-DOS, in small letters, among others",
       {"readme.txt", "command.com", "msdos.sys", "io.sys"},
       DosKind::kMsDos,
       {"io.sys", "msdos.sys", "command.com"},
       {0x07, 0x07, 0x20}},
      {"PC-DOS",
       {"IBMDOS.COM", "IBMBIO.COM", "COMMAND.COM"},
       DosKind::kPcDos,
       {"IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM"},
       {0x07, 0x07, 0x20}},
      {"FreeDOS, its kernel unmarked",
       {"COMMAND.COM", "KERNEL.SYS", "CONFIG.SYS"},
       DosKind::kFreeDos,
       {"KERNEL.SYS", "COMMAND.COM"},
       {0x20, 0x20}},
      // Where both are there, MS-DOS's names are looked for first.
      {"MS-DOS beside FreeDOS",
       {"KERNEL.SYS", "IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
       DosKind::kMsDos,
       {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"},
       {0x07, 0x07, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Folder(std::to_string(&c - cases), c.files);
    SystemSource source;
    const Error e = ReadSystemSource(path, true, source);
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_FALSE(source.floppy);
    ASSERT_EQ(source.files.size(), c.picked.size());
    for (std::size_t i = 0; i < c.picked.size(); ++i) {
      const SystemFile& f = source.files[i];
      EXPECT_TRUE(IsSystemName(f.name)) << ShortName(f.name);
      EXPECT_EQ(f.bytes, std::vector<std::uint8_t>(c.picked[i].size() * 1000,
                                                   static_cast<std::uint8_t>(c.picked[i][0])));
      EXPECT_EQ(f.attributes, c.attributes[i]) << c.picked[i];
    }
  }
}

TEST_F(SystemReadTest, RefusesWhatHoldsNoWholeSystemNamingWhatItHolds) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    Cause cause;
    const char* says;
  };
  const Case cases[] = {
      {"no system",
       {"A.TXT", "b.txt"},
       Cause::kRefused,
       "holds no DOS system that sys knows (it holds A.TXT, b.txt)"},
      {"an empty folder", {}, Cause::kRefused, "(it holds nothing)"},
      {"half a pair", {"IO.SYS", "COMMAND.COM"}, Cause::kRefused, "(it holds COMMAND.COM, IO.SYS)"},
      {"no shell",
       {"IO.SYS", "MSDOS.SYS"},
       Cause::kRefused,
       "holds MS-DOS (IO.SYS and MSDOS.SYS) but no COMMAND.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Folder("r" + std::to_string(&c - cases), c.files);
    SystemSource source;
    const Error e = ReadSystemSource(path, true, source);
    EXPECT_EQ(e.cause(), c.cause);
    EXPECT_NE(e.what().find(c.says), std::string::npos) << e.what();
  }
  SystemSource source;
  EXPECT_EQ(ReadSystemSource((folder_ / "gone").string(), true, source).cause(), Cause::kNotFound);
  std::ofstream(folder_ / "short.img", std::ios::binary) << "tiny";
  const Error e = ReadSystemSource((folder_ / "short.img").string(), true, source);
  EXPECT_NE(e.what().find("not a DOS boot floppy image nor a folder (shorter than a sector)"),
            std::string::npos)
      << e.what();
}

}  // namespace
}  // namespace quarnel
