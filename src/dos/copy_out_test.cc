// Copies out of a volume: a file's bytes found as runs of neighbouring clusters, and a planned
// copy made in a host folder of the test's own, its files' bytes and times as the volume holds
// them.
#include "dos/copy_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/system.h"
#include "dos/folder_entry.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kData = 4;  // the data area's first sector

// A FAT12 volume of 40 clusters of 512 bytes, its data from sector 4 of the drive area, whose
// FAT chains the clusters of each of `chains` in order.
Volume MadeVolume(const std::vector<std::vector<std::uint16_t>>& chains) {
  Volume v;
  v.bpb.cluster_sectors = 1;
  v.fat_bits = 12;
  v.clusters = 40;
  v.data_start = kData;
  v.fat.assign(v.clusters + 2, 0);
  for (const std::vector<std::uint16_t>& chain : chains) {
    for (std::size_t k = 0; k < chain.size(); ++k)
      v.fat[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : v.EndMark();
  }
  return v;
}

std::uint64_t At(std::uint16_t cluster) { return (kData + cluster - 2) * std::uint64_t{512}; }

TEST(ChainStretches, RunsOfNeighbouringClustersUpToTheSizeAndTheMost) {
  const Volume v = MadeVolume({{2, 3, 4, 7, 8}, {10, 11}});
  struct Case {
    const char* what;
    std::uint16_t first;
    std::uint64_t size;
    std::size_t most;
    std::vector<Stretch> stretches;
  };
  const Case cases[] = {
      {"two runs, whole", 2, 2560, 65536, {{At(2), 1536}, {At(7), 1024}}},
      {"the last cluster in part", 2, 2000, 65536, {{At(2), 1536}, {At(7), 464}}},
      {"runs cut at the most", 2, 2560, 1024, {{At(2), 1024}, {At(4), 512}, {At(7), 1024}}},
      {"a most below a cluster takes one", 2, 1100, 100, {{At(2), 512}, {At(3), 512}, {At(4), 76}}},
      {"a chain shorter than the size", 10, 5000, 65536, {{At(10), 1024}}},
      {"a chain that leads into a free cluster ends before it", 30, 4096, 65536, {{At(30), 512}}},
      {"nothing of an empty file", 2, 0, 65536, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Stretch> got = ChainStretches(v, c.first, c.size, c.most);
    ASSERT_EQ(got.size(), c.stretches.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].at, c.stretches[k].at) << k;
      EXPECT_EQ(got[k].bytes, c.stretches[k].bytes) << k;
    }
  }
}

TEST(ForEachRun, APieceFromAClusterOnTakesTheRunsItFillsEachWithItsRoom) {
  const Volume v = MadeVolume({{2, 3, 4, 7, 8}});
  const std::vector<std::uint16_t> chain = {2, 3, 4, 7, 8};
  struct Run {
    std::uint64_t at;
    std::size_t bytes;
    std::uint64_t room;
  };
  std::vector<Run> runs;
  // 1500 bytes from the chain's second cluster: 3 and 4 whole, then 7 in part; 8, though it
  // neighbours 7, holds none of them.
  const Error e = ForEachRun(v, chain, 1, 1500, std::size_t{1} << 20,
                             [&](std::uint64_t at, std::size_t bytes, std::uint64_t room) {
                               runs.push_back({at, bytes, room});
                               return Error();
                             });
  ASSERT_FALSE(e);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].at, At(3));
  EXPECT_EQ(runs[0].bytes, 1024u);
  EXPECT_EQ(runs[0].room, 1024u);
  EXPECT_EQ(runs[1].at, At(7));
  EXPECT_EQ(runs[1].bytes, 476u);
  EXPECT_EQ(runs[1].room, 512u);
  // A failure of one run ends the walk with it.
  std::size_t called = 0;
  const Error failed = ForEachRun(v, chain, 0, 2560, std::size_t{1} << 20,
                                  [&](std::uint64_t, std::size_t, std::uint64_t) {
                                    ++called;
                                    return Error::Because(Cause::kRefused, "drive", "full");
                                  });
  EXPECT_EQ(failed.cause(), Cause::kRefused);
  EXPECT_EQ(called, 1u);
}

class CopyToHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quarnel-copy-out-test-" + std::to_string(tick));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override {
    (void)store_file_.Close(store_.name);
    fs::remove_all(folder_);
  }

  // A drive area of 44 sectors whose byte at each offset is the offset's low byte plus its
  // sector's number, so that every stretch read out tells where it came from.
  void MakeStore() {
    drive_.resize(44 * 512);
    for (std::size_t k = 0; k < drive_.size(); ++k)
      drive_[k] = static_cast<std::uint8_t>(k + k / 512);
    store_.name = (folder_ / "drive.img").string();
    std::ofstream(store_.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(drive_.data()),
               static_cast<std::streamsize>(drive_.size()));
    const SysResult r = SysOpenExisting(store_.name, false);
    ASSERT_EQ(r.error, 0);
    store_file_ = File(static_cast<int>(r.value));
    store_.fd = store_file_.fd();
    store_.base = 0;
    store_.length = static_cast<std::int64_t>(drive_.size());
  }

  // The bytes of the host file `path`.
  static std::vector<std::uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_;
  std::vector<std::uint8_t> drive_;
  Store store_;
  File store_file_;
};

TEST_F(CopyToHostTest, MakesTheFoldersThenEveryFileWithItsBytesAndTime) {
  MakeStore();
  const Volume v = MadeVolume({{2, 3, 4, 7, 8}, {10}, {12, 13}});
  // 2 January 1990, 12:34:56.
  const std::uint16_t date = ((1990 - 1980) << 9) | (1 << 5) | 2;
  const std::uint16_t time = (12 << 11) | (34 << 5) | (56 / 2);
  struct Made {
    const char* name;
    std::uint16_t cluster;
    std::uint32_t size;
  };
  // A file over two runs with a part cluster at its end, one of a cluster, and one of none.
  const Made files[] = {{"BIG.BIN", 2, 2300}, {"ONE.BIN", 10, 512}, {"EMPTY", 0, 0}};
  std::vector<HostCopyItem> items;
  HostCopyItem folder;
  folder.v = &v;
  folder.folder = true;
  folder.dos_path = "C:\\SUB";
  folder.target = (folder_ / "SUB").string();
  items.push_back(folder);
  for (const Made& f : files) {
    HostCopyItem item;
    item.v = &v;
    item.entry.cluster = f.cluster;
    item.entry.size = f.size;
    item.entry.date = date;
    item.entry.time = time;
    item.dos_path = std::string("C:\\SUB\\") + f.name;
    item.target = (folder_ / "SUB" / f.name).string();
    item.free = true;
    items.push_back(item);
  }
  std::vector<char> placed;
  const Error e = CopyToHost(store_, items, placed);
  ASSERT_FALSE(e) << e.what();
  EXPECT_EQ(placed, std::vector<char>(items.size(), 1));
  for (const Made& f : files) {
    SCOPED_TRACE(f.name);
    std::vector<std::uint8_t> want;
    for (const Stretch& s : ChainStretches(v, f.cluster, f.size, 65536))
      want.insert(want.end(), drive_.begin() + s.at, drive_.begin() + s.at + s.bytes);
    ASSERT_EQ(want.size(), f.size);
    EXPECT_EQ(Read(folder_ / "SUB" / f.name), want);
    EXPECT_EQ(SysFileInfo((folder_ / "SUB" / f.name).string()).modified,
              UnixTime(date, time, false));
  }
}

TEST_F(CopyToHostTest, RefusesAFileWhoseChainIsShorterThanItsSize) {
  MakeStore();
  const Volume v = MadeVolume({{2, 3}});
  HostCopyItem item;
  item.v = &v;
  item.entry.cluster = 2;
  item.entry.size = 3000;  // the chain holds 1024 bytes
  item.dos_path = "C:\\SHORT.BIN";
  item.target = (folder_ / "SHORT.BIN").string();
  item.free = true;
  std::vector<char> placed;
  const Error e = CopyToHost(store_, {item}, placed);
  EXPECT_EQ(e.cause(), Cause::kRefused);
  EXPECT_NE(e.what().find("shorter than its size"), std::string::npos) << e.what();
  EXPECT_EQ(placed, std::vector<char>{0});
  // Nothing is left under its name, nor beside it.
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(folder_))
    left += entry.path().filename() != "drive.img" ? 1 : 0;
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace quarnel
