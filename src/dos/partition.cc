// The partition tables of a DOS drive: the entries read from any drive and the extended chain
// followed, the layouts planned and their sectors written.
#include "dos/partition.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_order.h"

namespace quarnel {

std::string ChsText(const Geometry& g) {
  return std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
         std::to_string(g.sectors);
}

namespace {

constexpr std::uint32_t kSector = 512;
// The four 16-byte entries of a table sector start here, behind the boot code.
constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;
// Logical drives in one extended partition: as many as letters are left, and a guard
// against a chain of tables that loops.
constexpr int kMostLogical = 23;

// The cylinders of a volume that starts one track into its first cylinder and holds at most
// `most` sectors.
std::uint32_t CylindersFor(const Geometry& g, std::uint32_t most) {
  return (most + g.Track()) / g.Cylinder();
}

bool FatType(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
}
bool ExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

bool HasBootSignature(const std::uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// The four entries of the table in `sector`, whose starts count from `base`.
void ReadTable(const std::uint8_t* sector, std::uint32_t at, std::uint32_t base, Drive& drive,
               std::vector<TableEntry>& out) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = sector + kTableOffset + kEntrySize * i;
    TableEntry entry = ReadPartitionEntry(e, base);
    entry.table = at;
    entry.slot = i;
    if (entry.type == 0) continue;
    if (e[0] != 0 && e[0] != 0x80) {
      drive.table_problems.push_back("the entry " + std::to_string(i + 1) +
                                     " of the table in sector " + std::to_string(at) +
                                     " has a status byte that is neither 00h nor 80h");
    }
    out.push_back(entry);
  }
}

VolumeSpot VolumeSpotOf(const TableEntry& entry, std::uint32_t hidden, bool logical) {
  VolumeSpot spot;
  spot.start = entry.start;
  spot.count = entry.count;
  spot.type = entry.type;
  spot.hidden = hidden;
  spot.logical = logical;
  return spot;
}

// The logical drives of the extended partition at `entry`, following its chain of tables.
Error ReadLogical(const Store& store, const TableEntry& extended, Drive& drive,
                  std::vector<VolumeSpot>& logical) {
  std::uint32_t at = extended.start;
  std::vector<std::uint32_t> seen;
  for (int n = 0; n < kMostLogical; ++n) {
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) {
      drive.table_problems.push_back("the chain of logical drives loops at sector " +
                                     std::to_string(at));
      return {};
    }
    seen.push_back(at);
    if (at >= drive.geometry.Total()) {
      drive.table_problems.push_back("a logical drive's table lies past the drive's end (sector " +
                                     std::to_string(at) + ")");
      return {};
    }
    std::uint8_t sector[kSector];
    if (Error e = StoreRead(store, std::uint64_t{at} * kSector, sector, kSector)) return e;
    if (!HasBootSignature(sector)) {
      drive.table_problems.push_back("the table of logical drives in sector " + std::to_string(at) +
                                     " has no 55AAh signature");
      return {};
    }
    std::vector<TableEntry> entries;
    ReadTable(sector, at, at, drive, entries);
    const TableEntry* next = nullptr;
    for (TableEntry& e : entries) {
      if (ExtendedType(e.type)) {
        e.start = e.start - at + extended.start;  // the link counts from the extended start
        if (next == nullptr) next = &e;
      } else if (FatType(e.type) && e.count > 0) {
        logical.push_back(VolumeSpotOf(e, e.start - at, true));
      }
      drive.entries.push_back(e);
    }
    if (next == nullptr) return {};
    at = next->start;
  }
  drive.table_problems.push_back("more logical drives than there are letters");
  return {};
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

TableEntry ReadPartitionEntry(const std::uint8_t* e, std::uint32_t base) {
  TableEntry entry;
  entry.active = e[0] == 0x80;                       // 0: status, 80h active
  std::copy(e + 1, e + 4, entry.first_chs.begin());  // 1: CHS of the first sector
  entry.type = e[4];                                 // 4: partition type
  std::copy(e + 5, e + 8, entry.last_chs.begin());   // 5: CHS of the last sector
  entry.start = base + LoadLe32(e + 8);              // 8: first sector, from `base`
  entry.count = LoadLe32(e + 12);                    // 12: sectors
  return entry;
}

void TableBytes(const Geometry& g, const TableSector& table, const std::uint8_t* code,
                std::uint8_t out[512]) {
  std::memset(out, 0, 512);
  if (code != nullptr) std::memcpy(out, code, kTableOffset);
  for (std::size_t i = 0; i < table.entries.size() && i < 4; ++i) {
    const PartitionEntry& e = table.entries[i];
    std::uint8_t* at = out + kTableOffset + i * kEntrySize;
    at[0] = e.active ? 0x80 : 0x00;                      // 0: status
    PackChs(g, e.base + e.start, at + 1);                // 1: CHS of the first sector
    at[4] = e.type;                                      // 4: partition type
    PackChs(g, e.base + e.start + e.count - 1, at + 5);  // 5: CHS of the last sector
    StoreLe32(at + 8, e.start);                          // 8: first sector, from the table's base
    StoreLe32(at + 12, e.count);                         // 12: sectors
  }
  out[510] = 0x55;
  out[511] = 0xAA;
}

bool BootsFrom(const Drive& drive, const VolumeSpot& spot) {
  if (spot.logical) return false;
  for (const TableEntry& e : drive.entries) {
    if (e.table == 0 && e.active && e.start == spot.start) return true;
  }
  return false;
}

Error ReadDrive(const Store& store, const Geometry& geometry, Drive& drive) {
  // The tables are unreadable as a whole: said with the system's error number.
  const auto unreadable = [&](const Error& e) {
    return Error::Because(Cause::kDamaged, store.name,
                          "reading failed: " + std::to_string(e.system_error()));
  };
  drive = Drive{};
  drive.geometry = geometry;
  std::uint8_t first[kSector];
  if (Error e = StoreRead(store, 0, first, kSector)) return unreadable(e);
  drive.first_zero = std::all_of(first, first + kSector, [](std::uint8_t b) { return b == 0; });
  drive.first_code = !std::all_of(first, first + 446, [](std::uint8_t b) { return b == 0; });
  if (!HasBootSignature(first)) {
    drive.table_problems.push_back(
        drive.first_zero ? "the drive's first sector is empty: it holds no partitions yet"
                         : "the drive's first sector has no 55AAh signature: no partition table");
    return {};
  }
  std::vector<TableEntry> primary;
  ReadTable(first, 0, 0, drive, primary);
  drive.entries = primary;
  std::vector<VolumeSpot> primaries;
  std::vector<VolumeSpot> logical;
  for (const TableEntry& e : primary) {
    if (FatType(e.type) && e.count > 0) {
      primaries.push_back(VolumeSpotOf(e, e.start, false));
    } else if (ExtendedType(e.type) && logical.empty()) {
      if (Error err = ReadLogical(store, e, drive, logical)) return unreadable(err);
    }
  }
  // DOS letters the first primary partition C:, then the logical drives, then the rest.
  if (!primaries.empty()) drive.spots.push_back(primaries.front());
  drive.spots.insert(drive.spots.end(), logical.begin(), logical.end());
  if (primaries.size() > 1)
    drive.spots.insert(drive.spots.end(), primaries.begin() + 1, primaries.end());
  char letter = 'C';
  for (VolumeSpot& spot : drive.spots) spot.letter = letter++;
  return {};
}

}  // namespace quarnel
