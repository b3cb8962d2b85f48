// The seam's lock over a whole file: readers beside each other, a change beside nobody; and
// links told from what they lead to.
#include "base/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file.h"

namespace quarnel {
namespace {

// A file of a few bytes in a folder of its own, removed at the end.
class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quarnel-lock-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    path_ = (folder_ / "image").string();
    SysResult made = SysCreate(path_, true);
    ASSERT_EQ(made.error, 0);
    File file(static_cast<int>(made.value));
    ASSERT_EQ(SysWrite(file.fd(), "ABOOT", 5).value, 5);
    ASSERT_FALSE(file.Close(path_).failed());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Opens the file again and locks it; the open file, or the error of the open or the lock
  // that refused (a system may keep others out already when the file is opened).
  int OpenLocked(bool exclusive, File& file) const {
    SysResult opened = Uninterrupted([&] { return SysOpenExisting(path_, exclusive); });
    if (opened.error != 0) return opened.error;
    file = File(static_cast<int>(opened.value));
    return Uninterrupted([&] { return SysLock(file.fd(), exclusive); }).error;
  }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(LockFile, ReadersShare) {
  File first, second;
  EXPECT_EQ(OpenLocked(false, first), 0);
  EXPECT_EQ(OpenLocked(false, second), 0);
}

TEST_F(LockFile, ChangeStandsAlone) {
  if (!SysLocksPerOpen()) {
    GTEST_SKIP() << "this system's locks belong to the whole process: two opens of one file "
                    "in one process never conflict, only two processes do";
  }
  struct Case {
    const char* text;
    bool holder_exclusive;
    bool other_exclusive;
  };
  const Case cases[] = {
      {"a change beside a reader", false, true},
      {"a reader beside a change", true, false},
      {"a change beside a change", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    File holder, other;
    ASSERT_EQ(OpenLocked(c.holder_exclusive, holder), 0);
    EXPECT_EQ(OpenLocked(c.other_exclusive, other), EAGAIN);
    ASSERT_FALSE(holder.Close(path_).failed());
    // The lock went with the holder's close: the same call now works.
    File again;
    EXPECT_EQ(OpenLocked(c.other_exclusive, again), 0);
  }
}

TEST_F(LockFile, IsLinkTellsALinkFromWhatItLeadsTo) {
  // The fixture's file and folder, and links to each, to nothing and to a link.
  std::error_code made;
  std::filesystem::create_symlink(path_, folder_ / "to-file", made);
  if (made) GTEST_SKIP() << "this system does not let the tests make links: " << made.message();
  std::filesystem::create_directory_symlink(folder_, folder_ / "to-folder");
  std::filesystem::create_symlink(folder_ / "gone", folder_ / "to-nothing");
  std::filesystem::create_symlink(folder_ / "to-file", folder_ / "to-link");
  const struct {
    const char* name;
    bool link;
  } cases[] = {
      {"image", false},     {"", false},       {"to-file", true}, {"to-folder", true},
      {"to-nothing", true}, {"to-link", true}, {"gone", false},   {"to-folder/image", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SysIsLink((folder_ / c.name).string()), c.link);
  }
}

// A host path in a message: where \ separates too (Windows: no name may hold it), every / is
// shown as \; elsewhere the path is shown as it is, a \ in it a character of a name.
TEST(SysTogether, RunsTheWorkOnThreadsAtOnceAndReturnsWhenAllHaveEnded) {
  EXPECT_GE(SysProcessors(), 1u);
  // Each run waits until all four have begun: only runs at the same time get past it (a run
  // alone gives up after ten seconds, and the count says so).
  std::atomic<int> begun{0};
  std::atomic<int> met{0};
  std::atomic<int> ended{0};
  SysTogether(4, [&] {
    ++begun;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (begun.load() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (begun.load() == 4) ++met;
    ++ended;
  });
  EXPECT_EQ(met.load(), 4);
  EXPECT_EQ(ended.load(), 4);
  int alone = 0;
  SysTogether(1, [&] { ++alone; });
  EXPECT_EQ(alone, 1);
}

TEST(SysNameMax, TellsTheLongestNameOfAFolderAndCountsANameAsTheSystemDoes) {
  const SysResult here = SysNameMax(".");
  EXPECT_EQ(here.error, 0);
  EXPECT_GE(here.value, 14);  // the least any POSIX system may hold
  // "é" is two bytes of UTF-8, and one UTF-16 unit.
  EXPECT_EQ(SysNameUnits("\u00E9x"), SysNameUnitWord() == "bytes" ? 3 : 2);
  EXPECT_EQ(SysNameUnits(""), 0);
}

TEST(ShownPath, ShowsOneSeparatorWhereTheSystemHasTwo) {
  const bool two = HostFileNameProblem("\\") != nullptr;
  const char* cases[] = {"in/sub/a.txt", "C:/work\\disk.aboot", "plain", "a//b/", "back\\slash"};
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    std::string want = path;
    if (two) {
      for (char& c : want) c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(ShownPath(path), want);
  }
}

}  // namespace
}  // namespace quarnel
