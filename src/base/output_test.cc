// Sparse and atomic output in a temporary folder of each test's own: the new file beside its
// final name, its pages written or left as holes, placed whole or removed, and the sparse copy.
#include "base/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/system.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Runs the output code on real files and judges it by what a folder then holds. SetUp makes a
// fresh folder for each test and TearDown removes it with its contents, so a listing from Names
// shows exactly what the output left behind. Tests usually go through Create, writes and Commit,
// then read the result back through Contents. An Error tests as true when something failed, so
// ASSERT_FALSE around a call means that it succeeded.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quarnel-output-test-" + std::to_string(tick));
    // create_directory returns false for a folder that already exists, so a clash of tick values
    // stops the test instead of letting it share files.
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no specified order; sorting lets tests compare the list
    // with a literal one.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::vector<std::uint8_t> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void Make(const std::string& path, const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // out and the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path folder_;
};

TEST_F(OutputTest, AppearsUnderItsNameOnlyWholeAtCommit) {
  // A new name: the file has no name until Commit where the system makes such files, and is
  // made beside its name where it does not.
  const std::string name = Path("out.img");
  AtomicOutput out(name);
  ASSERT_FALSE(out.Create(std::int64_t{3} * 4096));
  if (out.TemporaryName().empty()) {
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "a file without a name has one";
  } else {
    EXPECT_EQ(out.TemporaryName(), name + ".quarnel-0");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.img.quarnel-0"}) << "not made beside it";
    EXPECT_EQ(fs::file_size(out.TemporaryName()), 3u * 4096) << "not made as long as asked";
  }
  const std::uint8_t tail[] = {'e', 'n', 'd'};
  // Only the bytes from offset 12285 to 12287 are written. The 12285 before them must read as zero
  // without any write, and the size must come out as 12288.
  ASSERT_FALSE(out.Write(tail, sizeof tail, 3 * 4096 - 3));
  ASSERT_FALSE(out.Commit());
  EXPECT_EQ(Names(), std::vector<std::string>{"out.img"});
  const std::vector<std::uint8_t> got = Contents(name);
  ASSERT_EQ(got.size(), 3u * 4096);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end() - 3),
            std::vector<std::uint8_t>(3 * 4096 - 3));
  EXPECT_EQ(0, std::memcmp(got.data() + got.size() - 3, tail, 3));
}

TEST_F(OutputTest, LeavesNothingUnlessCommittedAndKeepsWhatWasThere) {
  const std::string name = Path("out.img");
  Make(name, "old");
  Make(name + ".quarnel-0", "someone else's");
  // The new file has no name while it is written where the system makes such files, and is
  // named beside its name just before the rename; elsewhere it is made beside it. Either way
  // the name that is taken is passed over.
  {
    AtomicOutput out(name);
    ASSERT_FALSE(out.Create(512));
    if (!out.TemporaryName().empty()) {
      EXPECT_EQ(out.TemporaryName(), name + ".quarnel-1") << "a taken name was not passed over";
    }
    const std::uint8_t byte = 1;
    ASSERT_FALSE(out.Write(&byte, 1, 0));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "out.img.quarnel-0"}));
  EXPECT_EQ(Contents(name), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  {
    AtomicOutput out(name);
    ASSERT_FALSE(out.Create(4));
    ASSERT_FALSE(out.Write("new!", 4, 0));
    if (out.TemporaryName().empty()) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "out.img.quarnel-0"}))
          << "named before it was whole";
    }
    ASSERT_FALSE(out.Commit());
  }
  EXPECT_EQ(Contents(name), (std::vector<std::uint8_t>{'n', 'e', 'w', '!'})) << "not replaced";
  const std::string theirs = "someone else's";
  EXPECT_EQ(Contents(name + ".quarnel-0"), std::vector<std::uint8_t>(theirs.begin(), theirs.end()))
      << "a taken name was written over";
  EXPECT_EQ(Names(), (std::vector<std::string>{"out.img", "out.img.quarnel-0"}));
}

TEST_F(OutputTest, ANewNameLeavesNothingUnlessCommittedAndReplacesNothingThatCameSince) {
  {
    AtomicOutput dropped(Path("dropped.img"));
    ASSERT_FALSE(dropped.Create(512));
    ASSERT_FALSE(dropped.Write("half", 4, 0));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{}) << "a run that failed left a file";
  const std::string name = Path("out.img");
  AtomicOutput out(name);
  // The name has to be free at this point. The other file is made only after Create, so that
  // Commit is the first step that can meet it.
  ASSERT_FALSE(out.Create(4));
  ASSERT_FALSE(out.Write("new!", 4, 0));
  if (!out.TemporaryName().empty()) {
    GTEST_SKIP() << "this system makes the file under a temporary name, and its rename places "
                    "it over whatever came since";
  }
  const std::string theirs = "another program's";
  Make(name, theirs);
  const Error e = out.Commit();
  EXPECT_EQ(e.cause(), Cause::kRefused);
  EXPECT_EQ(e.what(), "appeared while the copy was made; nothing replaced");
  EXPECT_EQ(Contents(name), std::vector<std::uint8_t>(theirs.begin(), theirs.end()));
  // The refused output is still alive here, yet the folder lists only the other program's file,
  // because the new one never got a name.
  EXPECT_EQ(Names(), std::vector<std::string>{"out.img"});
}

// A file the caller holds open (a drive image being resized) is replaced only by a whole new
// one: until Commit nothing stands beside it where the system makes files without a name, and
// an output dropped before then leaves it as it was, and nothing else.
TEST_F(OutputTest, ReplacesAFileTheCallerHoldsOnlyWithAWholeOne) {
  const std::string name = Path("out.img");
  Make(name, "old");
  const auto held = [&] {
    SysResult r = SysOpenExisting(name, true);
    EXPECT_EQ(r.error, 0);
    return File(static_cast<int>(r.value));
  };
  {
    AtomicOutput dropped(name);
    dropped.Replaces(held());
    ASSERT_FALSE(dropped.Create(4));
    ASSERT_FALSE(dropped.Write("half", 4, 0));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"out.img"}) << "a dropped output left a file";
  EXPECT_EQ(Contents(name), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  AtomicOutput out(name);
  out.Replaces(held());
  ASSERT_FALSE(out.Create(4));
  const std::vector<std::string> made =
      out.TemporaryName().empty() ? std::vector<std::string>{"out.img"}
                                  : std::vector<std::string>{"out.img", "out.img.quarnel-0"};
  EXPECT_EQ(Names(), made);
  ASSERT_FALSE(out.Write("new!", 4, 0));
  ASSERT_FALSE(out.Commit());
  EXPECT_EQ(Names(), std::vector<std::string>{"out.img"});
  EXPECT_EQ(Contents(name), (std::vector<std::uint8_t>{'n', 'e', 'w', '!'})) << "not replaced";
}

TEST_F(OutputTest, SaysWhatFailedNamingTheFinalName) {
  const std::string name = Path("no-such-folder") + "/out.img";
  AtomicOutput out(name);
  // The folder is missing, so neither a file without a name nor one beside the final name can be
  // made. The error's path is the final name, while its text gives the first temporary name tried.
  const Error e = out.Create(512);
  EXPECT_EQ(e.cause(), Cause::kSystem);
  EXPECT_EQ(e.path(), name);
  EXPECT_EQ(e.what(), "cannot make " + name + ".quarnel-0");
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(OutputTest, WritesOnlyThePagesThatAreNotZero) {
  // Every page first written with 0xFF, then runs written over it: a zero page that is skipped
  // still reads 0xFF, one that was written reads 0.
  const std::string name = Path("runs.img");
  constexpr std::size_t kPages = 6;
  AtomicOutput out(name);
  ASSERT_FALSE(out.Create(kPages * kHolePage));
  const std::vector<std::uint8_t> full(kPages * kHolePage, 0xFF);
  // WriteRuns expects the pages it skips to read as zero already. Filling them with 0xFF goes
  // against that, and is what makes a skipped page differ from one written with zeros.
  ASSERT_FALSE(out.Write(full.data(), full.size(), 0));
  // Pages: 1, 0, 0, 2, 2, and a last one with a single byte at its end.
  std::vector<std::uint8_t> runs(kPages * kHolePage, 0);
  std::memset(runs.data(), 1, kHolePage);
  std::memset(runs.data() + 3 * kHolePage, 2, 2 * kHolePage);
  runs.back() = 3;
  ASSERT_FALSE(out.WriteRuns(runs.data(), runs.size(), 0));
  ASSERT_FALSE(out.Commit());
  const std::vector<std::uint8_t> got = Contents(name);
  ASSERT_EQ(got.size(), runs.size());
  // Page 5 starts with 0 although it was 0xFF before: its single non-zero byte, the last, causes
  // the whole page to be written. Pages 1 and 2 keep 0xFF because they were skipped.
  constexpr struct {
    std::size_t page;
    std::uint8_t first;  // its first byte
  } kPagesRead[] = {{0, 1}, {1, 0xFF}, {2, 0xFF}, {3, 2}, {4, 2}, {5, 0}};
  for (const auto& p : kPagesRead) {
    SCOPED_TRACE(p.page);
    EXPECT_EQ(got[p.page * kHolePage], p.first);
  }
  EXPECT_EQ(got.back(), 3);
}

TEST_F(OutputTest, ChecksWhereAnOutputMayGo) {
  const std::string input = Path("in.img");
  Make(input, "drive");
  Make(Path("taken.img"), "x");
  fs::create_directory(folder_ / "sub");
  const FileInfo info = SysFileInfo(input);
  struct Case {
    std::string name;
    bool replace;
    std::string what;  // empty: allowed
  };
  // The folder and the input are tried with `replace` set, which shows that it lifts only the
  // refusal of a taken name.
  const Case cases[] = {
      {"sub", true, "a folder; give a file name"},
      {"in.img", true, "the input itself; give another name"},
      {"taken.img", false, "exists already; --force replaces it"},
      {"taken.img", true, ""},
      {"new.img", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = CheckOutputName(Path(c.name), info, c.replace);
    EXPECT_EQ(e.what(), c.what);
    EXPECT_EQ(e.failed(), !c.what.empty());
  }
}

TEST_F(OutputTest, CopiesSparselyAndSaysWhichSideFailed) {
  // A source of two and a half blocks: the first non-zero, the second zero, the half block
  // non-zero. `mix` sees the non-zero blocks only, `progress` each block's end.
  const std::int64_t length = 2 * kCopyBlock + kCopyBlock / 2;
  std::vector<std::uint8_t> source(static_cast<std::size_t>(length), 0);
  std::memset(source.data(), 7, 100);
  source.back() = 9;
  CopySource from;
  from.name = "src";
  from.length = length;
  // The reader checks no bounds, so the copy must ask for no more than the 32768 bytes left in the
  // last block.
  from.read = [&source](std::uint8_t* out, std::size_t count, std::int64_t at) {
    std::memcpy(out, source.data() + at, count);
    return 0;
  };
  const std::string name = Path("copy.img");
  DriveOutput out(name);
  // The copy starts at offset 512 of the output, so the length includes those bytes in front of
  // it.
  ASSERT_FALSE(out.Create(512 + length));
  std::vector<std::int64_t> mixed, done;
  ASSERT_FALSE(CopySparse(
      from, out, 512,
      [&mixed](const std::uint8_t*, std::size_t, std::int64_t at) { mixed.push_back(at); },
      [&done](std::int64_t bytes) { done.push_back(bytes); }));
  ASSERT_FALSE(out.Commit());
  // The offsets count from the start of the source, not of the output: 0 and 131072, without the
  // 512. The zero block at 65536 is absent here but still counts in `done`.
  EXPECT_EQ(mixed, (std::vector<std::int64_t>{0, 2 * std::int64_t{kCopyBlock}}));
  EXPECT_EQ(done, (std::vector<std::int64_t>{kCopyBlock, 2 * kCopyBlock, length}));
  // The first 512 bytes were never written and must read as zero, as must the skipped middle
  // block.
  std::vector<std::uint8_t> expected(512 + source.size(), 0);
  std::memcpy(expected.data() + 512, source.data(), source.size());
  EXPECT_EQ(Contents(name), expected);

  DriveOutput failing(Path("fail.img"));
  ASSERT_FALSE(failing.Create(length));
  // The first read already fails, and the message must name the source "src" rather than the
  // output "fail.img".
  from.read = [](std::uint8_t*, std::size_t, std::int64_t) { return EIO; };
  const Error e = CopySparse(
      from, failing, 0, [](const std::uint8_t*, std::size_t, std::int64_t) {}, [](std::int64_t) {});
  EXPECT_EQ(e.cause(), Cause::kSystem);
  EXPECT_EQ(e.Message(), "src: cannot read: " + std::string(std::strerror(EIO)));
}

TEST(NextData, WithoutAFileEveryBlockIsRead) {
  // 12345 is no multiple of the block size and must still come back unrounded.
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{kCopyBlock}, std::int64_t{12345}}) {
    EXPECT_EQ(NextData(-1, 512, at), at);
  }
}

}  // namespace
}  // namespace quarnel
