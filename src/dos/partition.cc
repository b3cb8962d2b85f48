// The partition tables of a DOS drive: where each volume lies and the sectors that say so.
#include "dos/partition.h"

#include <algorithm>
#include <cstring>

namespace quarnel {
namespace {

constexpr std::size_t TABLEOFFSET = 446;
constexpr std::size_t ENTRYSIZE = 16;

void PUT32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The cylinders of a volume that starts one track into its first cylinder and holds at most
// `most` sectors.
std::uint32_t CYLINDERSFOR(const Geometry& g, std::uint32_t most) {
  return (most + g.track()) / g.cylinder();
}

}  // namespace

std::uint8_t PARTITIONTYPE(std::uint32_t count) {
  if (count < 32680) return TYPEFAT12;
  if (count < 65536) return TYPEFAT16SMALL;
  return TYPEFAT16;
}

bool PLANWHOLEDRIVE(const Geometry& g, DriveLayout& layout) {
  layout = DriveLayout{};
  // The first track holds the table and stays otherwise unused, as DOS's own tools leave it.
  const std::uint32_t start = g.track();
  if (g.total() < start + SMALLESTVOLUME) return false;
  const std::uint32_t count = g.total() - start;
  const std::uint8_t type = PARTITIONTYPE(count);
  layout.tables.push_back({0, {{true, type, 0, start, count}}});
  layout.volumes.push_back({'C', start, count, type, start, false});
  return true;
}

bool PLANDOS3(const Geometry& g, DriveLayout& layout) {
  if (!PLANWHOLEDRIVE(g, layout)) return false;
  if (layout.volumes[0].count <= DOS3LARGEST) return true;

  // The primary partition: as many whole cylinders as fit, less the first track.
  const std::uint32_t per = CYLINDERSFOR(g, DOS3LARGEST);
  const std::uint32_t start = g.track();
  const std::uint32_t count = per * g.cylinder() - start;
  layout = DriveLayout{};
  layout.volumes.push_back({'C', start, count, PARTITIONTYPE(count), start, false});
  TableSector first{0, {{true, PARTITIONTYPE(count), 0, start, count}}};

  // Logical drives of whole cylinders, as few as cover the rest; a rest too small for a file
  // system is left out, so that the extended partition ends with its last drive.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> drives;  // first cylinder, cylinders
  for (std::uint32_t c = per; c < g.cylinders; c += per) {
    const std::uint32_t n = std::min(per, g.cylinders - c);
    if (n * g.cylinder() - g.track() < SMALLESTVOLUME) break;
    drives.emplace_back(c, n);
  }
  if (drives.empty()) {
    layout.tables.push_back(first);
    return true;
  }
  const std::uint32_t extstart = drives.front().first * g.cylinder();
  const std::uint32_t extend = (drives.back().first + drives.back().second) * g.cylinder();
  layout.extendedstart = extstart;
  layout.extendedcount = extend - extstart;
  first.entries.push_back({false, TYPEEXTENDED, 0, extstart, extend - extstart});
  layout.tables.push_back(first);

  // Each logical drive: its table at its first sector, the volume a track later. The volume
  // counts from its own table; the link to the next table counts from the extended start.
  char letter = 'D';
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const std::uint32_t table = drives[i].first * g.cylinder();
    const std::uint32_t volcount = drives[i].second * g.cylinder() - g.track();
    const std::uint8_t type = PARTITIONTYPE(volcount);
    TableSector ebr{table, {{false, type, table, g.track(), volcount}}};
    if (i + 1 < drives.size()) {
      const std::uint32_t next = drives[i + 1].first * g.cylinder();
      ebr.entries.push_back(
          {false, TYPEEXTENDED, extstart, next - extstart, drives[i + 1].second * g.cylinder()});
    }
    layout.tables.push_back(ebr);
    layout.volumes.push_back({letter++, table + g.track(), volcount, type, g.track(), true});
  }
  return true;
}

void PACKCHS(const Geometry& g, std::uint32_t sector, std::uint8_t out[3]) {
  std::uint32_t cylinder = sector / g.cylinder();
  const std::uint32_t head = (sector / g.track()) % g.heads;
  const std::uint32_t inside = sector % g.track() + 1;
  // Ten bits of cylinder: a sector beyond them is given as the last cylinder they reach.
  if (cylinder > 1023) cylinder = 1023;
  out[0] = static_cast<std::uint8_t>(head);
  out[1] = static_cast<std::uint8_t>(inside | ((cylinder >> 2) & 0xC0));
  out[2] = static_cast<std::uint8_t>(cylinder & 0xFF);
}

void TABLEBYTES(const Geometry& g, const TableSector& table, const std::uint8_t* code,
                std::uint8_t out[512]) {
  std::memset(out, 0, 512);
  if (code != nullptr) std::memcpy(out, code, TABLEOFFSET);
  for (std::size_t i = 0; i < table.entries.size() && i < 4; ++i) {
    const PartitionEntry& e = table.entries[i];
    std::uint8_t* at = out + TABLEOFFSET + i * ENTRYSIZE;
    at[0] = e.active ? 0x80 : 0x00;
    PACKCHS(g, e.base + e.start, at + 1);
    at[4] = e.type;
    PACKCHS(g, e.base + e.start + e.count - 1, at + 5);
    PUT32(at + 8, e.start);
    PUT32(at + 12, e.count);
  }
  out[510] = 0x55;
  out[511] = 0xAA;
}

}  // namespace quarnel
