// What the fuzz targets over damaged drives share: a small drive formatted in memory with a tree
// of files, written into a temporary image file, and the input's bytes written over its tables,
// boot sector, FATs and folders.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dos/drive.h"
#include "dos/partition.h"
#include "dos/store.h"
#include "fuzz_support.h"

namespace damaged_drive {

using fuzz_support::Require;
using namespace quarnel;

// A drive to damage: its geometry, its bytes as formatted, and how far its metadata reaches
// (the first sector up to a few clusters into C:'s data area), where damage goes.
struct Base {
  Geometry geometry;
  std::vector<std::uint8_t> bytes;
  std::size_t metadata = 0;
};

// The nodes given, in order: a node holds its open file, so it is moved, never copied.
template <class... Each>
std::vector<TreeNode> Nodes(Each&&... nodes) {
  std::vector<TreeNode> all;
  (all.push_back(std::forward<Each>(nodes)), ...);
  return all;
}

inline TreeNode Node(const std::string& name, std::int64_t size,
                     std::vector<TreeNode> children = {}) {
  TreeNode n;
  n.name.fill(' ');
  name.copy(n.name.data(), name.size());
  n.source = name;
  n.folder = size < 0;
  n.size = size < 0 ? 0 : size;
  n.children = std::move(children);
  return n;
}

inline Base Formatted(const Geometry& g) {
  Base base;
  base.geometry = g;
  const std::vector<TreeNode> files =
      Nodes(Node("EMPTY", 0), Node("ONE", 700),
            Node("GAMES", -1,
                 Nodes(Node("KEEN", -1, Nodes(Node("README", 3000), Node("LEVELS", 9000))),
                       Node("BIG", 40000))),
            Node("DOCS", -1), Node("LAST", 5000));
  DriveOptions options;
  options.made = 1700000000;
  options.made_utc = true;
  DrivePlan plan;
  Require(!PlanDrive(g, options, files, plan).failed());
  base.bytes.assign(std::size_t{g.Total()} * 512, 0);
  for (const Piece& p : plan.pieces) {
    std::copy(p.bytes.begin(), p.bytes.end(), base.bytes.begin() + static_cast<long>(p.offset));
  }
  for (const FileCopy& c : plan.copies) {
    for (std::int64_t i = 0; i < c.size; ++i) {
      base.bytes[c.offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    }
  }
  std::copy(plan.first_sector.begin(), plan.first_sector.end(), base.bytes.begin());
  const VolumeReport& c = plan.volumes[0];
  base.metadata =
      std::min<std::size_t>(base.bytes.size(), (std::size_t{c.spot.start} + c.shape.Data()) * 512 +
                                                   std::size_t{16} * c.shape.ClusterBytes());
  return base;
}

// The drives: FAT12 on a few hundred KiB, and a drive large enough for FAT16.
inline const std::vector<Base>& Bases() {
  static const std::vector<Base> kBases = {Formatted({20, 4, 17}), Formatted({80, 16, 32})};
  return kBases;
}

// The image file the store reads: the AutoBoot sector's place, then the drive area.
inline int ImageFd() {
  static const int kFd = [] {
    char name[] = "/tmp/fuzz-check-XXXXXX";
    const int f = ::mkstemp(name);
    Require(f >= 0);
    ::unlink(name);
    return f;
  }();
  return kFd;
}

inline void Put(int fd, const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  Require(WriteExactly(fd, bytes.data() + at, count, 512 + static_cast<std::int64_t>(at)) == 0);
}

/// Writes runs of the input's bytes (from its third on), each at an offset of three bytes inside
/// the metadata of `base`; the runs written, for Put to undo.
inline std::vector<std::pair<std::size_t, std::size_t>> Damage(int fd, const Base& base,
                                                               const std::uint8_t* data,
                                                               std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> changed;
  std::size_t at = 2;
  while (at + 4 <= size) {
    const std::size_t offset =
        (std::size_t{data[at]} << 16 | std::size_t{data[at + 1]} << 8 | data[at + 2]) %
        base.metadata;
    const std::size_t count = std::min<std::size_t>(1 + data[at + 3] % 8, size - at - 4);
    at += 4;
    const std::size_t n = std::min(count, base.metadata - offset);
    Require(WriteExactly(fd, data + at, n, 512 + static_cast<std::int64_t>(offset)) == 0);
    changed.emplace_back(offset, n);
    at += count;
    if (count == 0) break;
  }
  return changed;
}

/// The store over the image of `base`: the whole drive, or, where the input's second byte `cut`
/// is 0xF0 or more, an image cut short, ending where the file would.
inline Store StoreOf(int fd, const Base& base, std::uint8_t cut) {
  const std::uint32_t total = base.geometry.Total();
  const std::uint32_t sectors = cut < 0xF0 ? total : total * (cut - 0xEF) / 17;
  return Store{"fuzz", fd, 512, std::int64_t{sectors} * 512, 0};
}

}  // namespace damaged_drive
