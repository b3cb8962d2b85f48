// The partition tables of a DOS drive: where each volume lies and the sectors that say so.
#include "dos/partition.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace quarnel {
namespace {

constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;

// The cylinders of a volume that starts one track into its first cylinder and holds at most
// `most` sectors.
std::uint32_t CylindersFor(const Geometry& g, std::uint32_t most) {
  return (most + g.Track()) / g.Cylinder();
}

}  // namespace

std::uint8_t PartitionType(std::uint32_t count) {
  if (count < 32680) return kTypeFat12;
  if (count < 65536) return kTypeFat16Small;
  return kTypeFat16;
}

bool PlanWholeDrive(const Geometry& g, DriveLayout& layout) {
  layout = DriveLayout{};
  // The first track holds the table and stays otherwise unused, as DOS's own tools leave it.
  const std::uint32_t start = g.Track();
  if (g.Total() < start + kSmallestVolume) return false;
  const std::uint32_t count = g.Total() - start;
  const std::uint8_t type = PartitionType(count);
  layout.tables.push_back({0, {{true, type, 0, start, count}}});
  layout.volumes.push_back({'C', start, count, type, start, false});
  return true;
}

bool PlanDos3(const Geometry& g, DriveLayout& layout) {
  if (!PlanWholeDrive(g, layout)) return false;
  if (layout.volumes[0].count <= kDos3Largest) return true;

  // The primary partition: as many whole cylinders as fit, less the first track.
  const std::uint32_t per = CylindersFor(g, kDos3Largest);
  const std::uint32_t start = g.Track();
  const std::uint32_t count = per * g.Cylinder() - start;
  layout = DriveLayout{};
  layout.volumes.push_back({'C', start, count, PartitionType(count), start, false});
  TableSector first{0, {{true, PartitionType(count), 0, start, count}}};

  // Logical drives of whole cylinders, as few as cover the rest; a rest too small for a file
  // system is left out, so that the extended partition ends with its last drive.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> drives;  // first cylinder, cylinders
  for (std::uint32_t c = per; c < g.cylinders; c += per) {
    const std::uint32_t n = std::min(per, g.cylinders - c);
    if (n * g.Cylinder() - g.Track() < kSmallestVolume) break;
    drives.emplace_back(c, n);
  }
  if (drives.empty()) {
    layout.tables.push_back(first);
    return true;
  }
  const std::uint32_t ext_start = drives.front().first * g.Cylinder();
  const std::uint32_t extend = (drives.back().first + drives.back().second) * g.Cylinder();
  layout.extended_start = ext_start;
  layout.extended_count = extend - ext_start;
  first.entries.push_back({false, kTypeExtended, 0, ext_start, extend - ext_start});
  layout.tables.push_back(first);

  // Each logical drive: its table at its first sector, the volume a track later. The volume
  // counts from its own table; the link to the next table counts from the extended start.
  char letter = 'D';
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const std::uint32_t table = drives[i].first * g.Cylinder();
    const std::uint32_t vol_count = drives[i].second * g.Cylinder() - g.Track();
    const std::uint8_t type = PartitionType(vol_count);
    TableSector ebr{table, {{false, type, table, g.Track(), vol_count}}};
    if (i + 1 < drives.size()) {
      const std::uint32_t next = drives[i + 1].first * g.Cylinder();
      ebr.entries.push_back(
          {false, kTypeExtended, ext_start, next - ext_start, drives[i + 1].second * g.Cylinder()});
    }
    layout.tables.push_back(ebr);
    layout.volumes.push_back({letter++, table + g.Track(), vol_count, type, g.Track(), true});
  }
  return true;
}

void PackChs(const Geometry& g, std::uint32_t sector, std::uint8_t out[3]) {
  std::uint32_t cylinder = sector / g.Cylinder();
  const std::uint32_t head = (sector / g.Track()) % g.heads;
  const std::uint32_t inside = sector % g.Track() + 1;
  // Ten bits of cylinder: a sector beyond them is given as the last cylinder they reach.
  if (cylinder > 1023) cylinder = 1023;
  out[0] = static_cast<std::uint8_t>(head);
  out[1] = static_cast<std::uint8_t>(inside | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

void TableBytes(const Geometry& g, const TableSector& table, const std::uint8_t* code,
                std::uint8_t out[512]) {
  std::memset(out, 0, 512);
  if (code != nullptr) std::memcpy(out, code, kTableOffset);
  for (std::size_t i = 0; i < table.entries.size() && i < 4; ++i) {
    const PartitionEntry& e = table.entries[i];
    std::uint8_t* at = out + kTableOffset + i * kEntrySize;
    at[0] = e.active ? 0x80 : 0x00;
    PackChs(g, e.base + e.start, at + 1);
    at[4] = e.type;
    PackChs(g, e.base + e.start + e.count - 1, at + 5);
    StoreLe32(at + 8, e.start);
    StoreLe32(at + 12, e.count);
  }
  out[510] = 0x55;
  out[511] = 0xAA;
}

}  // namespace quarnel
