// What the quarnel-drive suites share beyond drive.h: the drive kinds, where a volume lies,
// patches of image bytes, and the tree and bytes that mtools reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "drive.h"
#include "harness.h"

namespace drives {

using harness::Result;
using harness::Shell;
using harness::TempDir;

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

/// A kind of drive: its geometry, how it is formatted, the drive letter used and its type.
struct Kind {
  const char* name;
  const char* chs;
  const char* format;  // quarnel-format's options
  char letter;
  unsigned type;  // the partition type its volume must have
  int fat_bits;
};

constexpr Kind kKinds[] = {
    {"FAT12", "100,4,17", "", 'C', 0x01, 12},
    {"FAT16small", "400,8,17", "", 'C', 0x04, 16},
    {"FAT16large", "615,8,17", "", 'C', 0x06, 16},
    {"Dos3Logical", "130,16,63", "--dos3", 'D', 0x04, 16},
};

/// Names a kind in GoogleTest's messages.
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

/// Where a volume lies in the drive area, as `info` tells it.
struct Spot {
  std::int64_t start = 0;
  std::int64_t count = 0;
  unsigned type = 0;
  std::int64_t Offset() const { return 512 + start * 512; }  // in the image
};

/// The volume `letter` of the image in `dir`, read from `info`.
inline Spot SpotOf(const TempDir& dir, char letter) {
  Result r = drive::RunDrive(dir, "info hardfile.aboot");
  Spot spot;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line[0] != letter || line[1] != ':') continue;
    const std::size_t at = line.find("type 0x");
    long long start = 0, count = 0;
    unsigned type = 0;
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "type 0x%x, start %lld, %lld sectors", &type, &start,
                    &count) == 3) {
      spot = {start, count, type};
    }
  }
  EXPECT_GT(spot.count, 0) << r.out;
  return spot;
}

/// A fresh image of the kind, formatted; the volume of its letter.
inline Spot MakeDrive(const TempDir& dir, const Kind& kind) {
  drive::MakeImage(dir, kind.chs);
  Result r = Shell(
      "env TZ=UTC " + harness::FormatCommand() + " " + kind.format + " hardfile.aboot >/dev/null",
      dir.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  Spot spot = SpotOf(dir, kind.letter);
  EXPECT_EQ(spot.type, kind.type) << kind.name;
  return spot;
}

/// What mtools runs on the volume at `spot`.
inline Result MtoolsOn(const TempDir& dir, const Spot& spot, const std::string& command,
                       const std::string& rest) {
  return drive::Mtools(dir, "MTOOLS_SKIP_CHECK=1 " + command, spot.Offset(), rest);
}

/// fsck.fat's verdict on the volume: status 0 when clean.
inline Result Fsck(const TempDir& dir, const Spot& spot) {
  return drive::Fsck(dir, spot.start, spot.count);
}

/// Writes `bytes` into the image at byte `offset`, keeping its length.
inline void Patch(const TempDir& dir, std::int64_t offset, const std::string& bytes) {
  std::fstream f(dir / "hardfile.aboot", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "patching at " << offset;
}

/// The `bytes` lowest bytes of `value`, least significant first, as the disk holds them.
inline std::string LittleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

/// The number held in `count` bytes at `at` of `bytes`, least significant first.
inline std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

/// `count` bytes of the image from byte `offset` on.
inline std::string BytesAt(const TempDir& dir, std::int64_t offset, std::size_t count) {
  std::ifstream f(dir / "hardfile.aboot", std::ios::binary);
  f.seekg(offset);
  std::string bytes(count, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(count));
  EXPECT_TRUE(f.good()) << "reading at " << offset;
  return bytes;
}

/// The layout of a FAT volume, read from its boot sector.
struct Layout {
  std::int64_t volume = 0;  // byte offsets in the image
  std::int64_t fat = 0;
  std::int64_t fat_bytes = 0;
  int fats = 0;
  std::int64_t root = 0;
  std::int64_t data = 0;
  std::uint32_t cluster_bytes = 0;
  std::uint32_t clusters = 0;
  int fat_bits = 0;
  std::int64_t Cluster(std::uint32_t c) const { return data + std::int64_t{c - 2} * cluster_bytes; }
};

/// The layout of the FAT volume at `spot`.
inline Layout LayoutOf(const TempDir& dir, const Spot& spot) {
  const std::string boot = BytesAt(dir, spot.Offset(), 512);
  Layout l;
  l.volume = spot.Offset();
  const std::uint32_t reserved = LittleEndianAt(boot, 14, 2);
  l.fats = static_cast<int>(LittleEndianAt(boot, 16, 1));
  const std::uint32_t root_entries = LittleEndianAt(boot, 17, 2);
  std::uint32_t sectors = LittleEndianAt(boot, 19, 2);
  if (sectors == 0) sectors = LittleEndianAt(boot, 32, 4);
  const std::uint32_t fat_sectors = LittleEndianAt(boot, 22, 2);
  l.cluster_bytes = LittleEndianAt(boot, 13, 1) * 512;
  l.fat = l.volume + reserved * 512;
  l.fat_bytes = std::int64_t{fat_sectors} * 512;
  l.root = l.fat + l.fats * l.fat_bytes;
  l.data = l.root + root_entries * 32;
  const std::uint32_t data_sectors =
      sectors - reserved - l.fats * fat_sectors - (root_entries * 32 + 511) / 512;
  l.clusters = data_sectors / (l.cluster_bytes / 512);
  l.fat_bits = l.clusters < 4085 ? 12 : 16;
  return l;
}

/// Sets FAT entry `c` to `value` in the given copies (a bit per copy).
inline void SetFat(const TempDir& dir, const Layout& l, std::uint32_t c, std::uint32_t value,
                   unsigned copies = 3) {
  for (int copy = 0; copy < l.fats; ++copy) {
    if (!(copies >> copy & 1)) continue;
    const std::int64_t fat = l.fat + copy * l.fat_bytes;
    if (l.fat_bits == 16) {
      Patch(dir, fat + 2 * c, LittleEndian(value, 2));
      continue;
    }
    const std::int64_t at = fat + c * 3 / 2;
    std::uint32_t pair = LittleEndianAt(BytesAt(dir, at, 2), 0, 2);
    pair = c & 1 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
    Patch(dir, at, LittleEndian(pair, 2));
  }
}

/// The paths mtools lists on the volume ("/GAMES/", "/GAMES/KEEN.EXE"), long names shown.
inline std::set<std::string> MtoolsTree(const TempDir& dir, const Spot& spot) {
  Result r = MtoolsOn(dir, spot, "mdir", "-/ -b -a ::");
  std::set<std::string> tree;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("::", 0) == 0) tree.insert(line.substr(2));
  }
  EXPECT_TRUE(r.status == 0 || tree.empty()) << r.out;
  return tree;
}

/// A tree as a model: each path ("/A/", "/A/B.BIN") and, for a file, its bytes.
using Model = std::map<std::string, std::optional<std::string>>;

/// mtools reads the same tree and bytes as the model holds, and fsck.fat finds it clean.
inline void ExpectSame(const TempDir& dir, const Spot& spot, const Model& model,
                       const std::string& trace) {
  std::set<std::string> want;
  for (const auto& [path, bytes] : model) want.insert(path);
  EXPECT_EQ(MtoolsTree(dir, spot), want) << trace;
  Result copied = Shell("rm -rf judged && mkdir judged", dir.Path());
  ASSERT_EQ(copied.status, 0) << copied.out;
  if (!want.empty()) {
    copied = MtoolsOn(dir, spot, "mcopy", "-s -n -Q '::*' judged/");
    EXPECT_EQ(copied.status, 0) << trace << copied.out;
  }
  for (const auto& [path, bytes] : model) {
    if (!bytes) continue;
    EXPECT_EQ(harness::ReadFile(dir / ("judged" + path)), *bytes) << trace << ": " << path;
  }
  Result fsck = Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << trace << fsck.out;
}

/// A suite that needs the judges: it skips without them, and fails under CI, where
/// scripts/deps installs them.
class Judged : public ::testing::Test {
 protected:
  void SetUp() override { drive::NeedsTools({"mdir", "mcopy", "fsck.fat"}); }
};

}  // namespace drives
