// Fuzzes the drive planner over every geometry, both layouts and arbitrary trees of files:
// the volumes lie apart inside the drive, the tables read back as planned, each boot sector
// names the FAT type its cluster count says, and every file's chain in the FAT is whole and
// shared with no other.
#include <set>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::Require;
using namespace quarnel;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint32_t Next(std::uint32_t bound) {  // a number below `bound`, 0 once input runs out
    std::uint32_t v = 0;
    for (int i = 0; i < 3 && at < size; ++i) v = v << 8 | data[at++];
    return bound == 0 ? 0 : v % bound;
  }
};

std::vector<TreeNode> Tree(Input& in, int depth, unsigned& serial) {
  std::vector<TreeNode> nodes(in.Next(depth == 0 ? 24 : 6));
  for (TreeNode& node : nodes) {
    const std::string name = "N" + std::to_string(serial++);
    std::string_view(name).copy(node.name.data(), node.name.size());
    for (std::size_t i = name.size(); i < node.name.size(); ++i) node.name[i] = ' ';
    node.source = name;
    node.folder = depth < 3 && in.Next(4) == 0;
    if (node.folder) {
      node.children = Tree(in, depth + 1, serial);
    } else {
      node.size = in.Next(2) == 0 ? in.Next(5000) : in.Next(3000000);
    }
  }
  return nodes;
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

const Piece* PieceAt(const DrivePlan& plan, std::uint64_t offset) {
  for (const Piece& p : plan.pieces) {
    if (p.offset == offset) return &p;
  }
  return nullptr;
}

std::uint32_t FatEntry(const std::vector<std::uint8_t>& fat, int bits, std::uint32_t n) {
  if (bits == 16) return Le(fat, 2 * n, 2);
  const std::uint32_t pair = Le(fat, n / 2 * 3, 3);
  return n % 2 == 0 ? pair & 0xFFF : pair >> 12;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const Geometry g{1 + in.Next(1024), 1 + in.Next(16), 1 + in.Next(63)};
  DriveOptions options;
  options.dos3 = in.Next(2) == 1;
  options.made = in.Next(0xFFFFFF) * 300LL;
  options.made_utc = true;
  unsigned serial = 0;
  const std::vector<TreeNode> files = Tree(in, 0, serial);
  DrivePlan plan;
  if (const Error e = PlanDrive(g, options, files, plan)) {
    Require(!e.what().empty());
    return 0;
  }
  Require(g.Total() >= g.sectors + kSmallestVolume);

  // The first sector's table names the first volume; every volume lies apart, in the drive.
  const std::vector<std::uint8_t>& mbr = plan.first_sector;
  Require(mbr.size() == 512 && mbr[510] == 0x55 && mbr[511] == 0xAA && mbr[446] == 0x80);
  Require(Le(mbr, 446 + 8, 4) == plan.volumes[0].spot.start);
  Require(Le(mbr, 446 + 12, 4) == plan.volumes[0].spot.count);
  std::uint64_t end = 0;
  for (const VolumeReport& v : plan.volumes) {
    Require(v.spot.start >= end + g.sectors && v.spot.count >= kSmallestVolume);
    Require(v.spot.start + std::uint64_t{v.spot.count} <= g.Total());
    Require(!options.dos3 || plan.volumes.size() == 1 || v.spot.count <= kDos3Largest);
    end = v.spot.start + std::uint64_t{v.spot.count};

    // The boot sector: the volume's size, and the FAT type its cluster count makes it.
    const std::uint64_t at = std::uint64_t{v.spot.start} * 512;
    const Piece* boot = PieceAt(plan, at);
    Require(boot != nullptr && boot->bytes.size() == 512);
    const std::uint32_t total =
        Le(boot->bytes, 19, 2) != 0 ? Le(boot->bytes, 19, 2) : Le(boot->bytes, 32, 4);
    Require(total == v.spot.count);
    Require((boot->bytes[58] == '2') == (v.shape.clusters < 4085));
    Require(Le(boot->bytes, 28, 4) == v.spot.hidden);
  }

  // Every file's chain: as long as the file needs, ended, and no cluster in two chains.
  const VolumeReport& c = plan.volumes[0];
  const Piece* fat = PieceAt(plan, std::uint64_t{c.spot.start} * 512 + 512);
  Require(fat != nullptr);
  std::set<std::uint32_t> used;
  for (const FileCopy& copy : plan.copies) {
    const std::uint64_t sector = copy.offset / 512 - c.spot.start;
    std::uint32_t cluster =
        static_cast<std::uint32_t>((sector - c.shape.Data()) / c.shape.cluster_sectors + 2);
    Require(cluster >= c.shape.FirstFree());
    const std::uint64_t length =
        (static_cast<std::uint64_t>(copy.size) + c.shape.ClusterBytes() - 1) /
        c.shape.ClusterBytes();
    for (std::uint64_t n = 1;; ++n) {
      Require(cluster >= 2 && cluster < c.shape.clusters + 2 && used.insert(cluster).second);
      const std::uint32_t next = FatEntry(fat->bytes, c.shape.fat_bits, cluster);
      if (next >= (c.shape.fat_bits == 12 ? 0xFF8u : 0xFFF8u)) {
        Require(n == length);
        break;
      }
      Require(n < length);
      cluster = next;
    }
  }
  return 0;
}
