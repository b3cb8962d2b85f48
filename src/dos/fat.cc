// Reading a DOS drive that anyone made: partition tables, boot sectors, FATs and folders.
#include "dos/fat.h"

#include <algorithm>
#include <ctime>

#include "base/byte_order.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// Reads the partition tables, FAT volumes and folders of a drive held in a Store, and writes
// nothing back. ReadDrive turns sector 0 and the chain of extended tables into drive.spots, in
// letter order; Mount takes one spot, checks its boot sector, works out where its parts lie and
// unpacks its first FAT into v.fat. ReadFolder needs that mounted Volume to fetch a folder's
// bytes, Entries turns those into names, and SlotOffset leads from a slot back to its place on the
// drive. Odd tables are noted in drive.table_problems and don't fail the call; a failed read or a
// volume that can't be mounted does.
constexpr std::uint32_t kSector = 512;
// Logical drives in one extended partition: as many as letters are left, and a guard
// against a chain of tables that loops.
constexpr int kMostLogical = 23;
// A folder holds at most 65536 entries; a chain longer than that is no folder's.
constexpr std::uint32_t kMostFolderBytes = 65536 * 32;

// FAT12 (01h) and the FAT16 types. FAT32 types are left out, so such a partition is still listed
// in drive.entries but gets no spot and no letter.
bool FatType(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
}
bool ExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

// `sector` must hold all 512 bytes. Both the first sector and each table in the extended chain are
// tested with this before ReadTable looks at them.
bool HasBootSignature(const std::uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// The four entries of the table in `sector`, whose starts count from `base`.
void ReadTable(const std::uint8_t* sector, std::uint32_t at, std::uint32_t base, Drive& drive,
               std::vector<TableEntry>& out) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = sector + 446 + std::ptrdiff_t{16} * i;
    TableEntry entry;
    entry.table = at;
    entry.slot = i;
    entry.active = e[0] == 0x80;
    entry.type = e[4];
    // The sum is 32-bit and may wrap on a wild start. ReadLogical takes the base off again for
    // links, which gives the stored number back even then.
    entry.start = base + LoadLe32(e + 8);
    entry.count = LoadLe32(e + 12);
    std::copy(e + 1, e + 4, entry.first_chs.begin());
    std::copy(e + 5, e + 8, entry.last_chs.begin());
    // Unused entries are dropped before the status byte is looked at, so leftovers in them raise
    // no complaint. `slot` keeps the place in the table, since the index in `out` no longer tells
    // it.
    if (entry.type == 0) continue;
    if (e[0] != 0 && e[0] != 0x80) {
      drive.table_problems.push_back("the entry " + std::to_string(i + 1) +
                                     " of the table in sector " + std::to_string(at) +
                                     " has a status byte that is neither 00h nor 80h");
    }
    out.push_back(entry);
  }
}

// The letter stays unset here, because it depends on the order of all spots, which ReadDrive knows
// only at the end. `hidden` is the distance from the table that names the volume: the full start
// for a primary, but 63 for a logical drive at sector 25063 whose table is in sector 25000.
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
int ReadLogical(const Store& store, const TableEntry& extended, Drive& drive,
                std::vector<VolumeSpot>& logical) {
  std::uint32_t at = extended.start;
  std::vector<std::uint32_t> seen;
  for (int n = 0; n < kMostLogical; ++n) {
    // Stopping at the first repeat keeps the drives in the loop from being listed again, each time
    // under a new letter.
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) {
      drive.table_problems.push_back("the chain of logical drives loops at sector " +
                                     std::to_string(at));
      return 0;
    }
    seen.push_back(at);
    // Checked before the read, so that a bad link counts as a table problem and not as a read
    // failure that would make ReadDrive give up the whole drive.
    if (at >= drive.geometry.Total()) {
      drive.table_problems.push_back("a logical drive's table lies past the drive's end (sector " +
                                     std::to_string(at) + ")");
      return 0;
    }
    std::uint8_t sector[kSector];
    if (int e = StoreRead(store, std::uint64_t{at} * kSector, sector, kSector)) return e;
    if (!HasBootSignature(sector)) {
      drive.table_problems.push_back("the table of logical drives in sector " + std::to_string(at) +
                                     " has no 55AAh signature");
      return 0;
    }
    std::vector<TableEntry> entries;
    // Volumes count from their own table, so the base is `at`. Links don't, and are moved below.
    ReadTable(sector, at, at, drive, entries);
    const TableEntry* next = nullptr;
    for (TableEntry& e : entries) {
      if (ExtendedType(e.type)) {
        // With the extended partition at 20000 and this table at 22000, a stored link of 5000
        // comes out of ReadTable as 27000; less 22000 and plus 20000 it is 25000, the next table's
        // sector.
        e.start = e.start - at + extended.start;  // the link counts from the extended start
        // The first link alone is followed; a second one in the same table is recorded in
        // drive.entries and goes no further.
        if (next == nullptr) next = &e;
      } else if (FatType(e.type) && e.count > 0) {
        logical.push_back(VolumeSpotOf(e, e.start - at, true));
      }
      drive.entries.push_back(e);
    }
    if (next == nullptr) return 0;
    at = next->start;
  }
  drive.table_problems.push_back("more logical drives than there are letters");
  return 0;
}

// Needs v.clusters, v.fat_bits and v.fat_bytes set. Entries 0 and 1 belong to no cluster, hence
// the + 2: v.fat can then be indexed by cluster number directly.
void DecodeFat(Volume& v) {
  v.fat.assign(std::size_t{v.clusters} + 2, 0);
  for (std::uint32_t n = 0; n < v.clusters + 2; ++n) {
    if (v.fat_bits == 16) {
      v.fat[n] = LoadLe16(&v.fat_bytes[std::size_t{n} * 2]);
    } else {
      // FAT12 bytes 03 40 00 at offset 3 hold entries 2 and 3: entry 2 reads the pair 4003h and
      // keeps the low 003h, entry 3 starts at byte 4, reads 0040h and shifts it down to 004h. The
      // values stay twelve bits wide, so end marks must be judged by fat_bits.
      const std::size_t o = std::size_t{n} * 3 / 2;
      const unsigned pair = v.fat_bytes[o] | v.fat_bytes[o + 1] << 8;
      v.fat[n] = static_cast<std::uint16_t>(n % 2 == 0 ? pair & 0xFFF : pair >> 4);
    }
  }
}

std::string Utf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // D83Dh DE00h gives 10000h + F400h + 200h = 1F600h, written as F0 9F 98 80. The ++i uses up
      // the second half, so it isn't seen again as a character of its own.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      // Half a pair has no UTF-8 form; the replacement character keeps the output valid however
      // damaged the name is.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Folds ASCII letters only and ignores the locale. Bytes from 80h up pass unchanged, so accented
// letters match only in the same case.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Fills one field of an 11-byte pattern from `part`: * makes the rest of the field ?.
void Field(std::string_view part, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < part.size() && i < size; ++i) {
    if (part[i] == '*') {
      for (std::size_t j = i; j < size; ++j) out[j] = '?';
      return;
    }
    out[i] = Upper(part[i]);
  }
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t Days(int year, int month, int day) {
  // The year is counted from March, so that the leap day comes last and needs no special case.
  // 1970-01-01 becomes year 1969, day 306: era 4 and day 135080 of that era, 584388 + 135080 -
  // 719468 = 0. A day past the month's end runs on into the next month.
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

}  // namespace

// False means a read failed. A drive without a partition table is a good result: true, with no
// spots and the reason in drive.table_problems.
bool ReadDrive(const Store& store, const Geometry& geometry, Drive& drive, std::string& problem) {
  drive = Drive{};
  drive.geometry = geometry;
  std::uint8_t first[kSector];
  if (int e = StoreRead(store, 0, first, kSector)) {
    problem = std::string("reading failed: ") + std::to_string(e);
    return false;
  }
  drive.first_zero = std::all_of(first, first + kSector, [](std::uint8_t b) { return b == 0; });
  // Looks only at the 446 bytes in front of the table, so a table without boot code gives false.
  drive.first_code = !std::all_of(first, first + 446, [](std::uint8_t b) { return b == 0; });
  if (!HasBootSignature(first)) {
    drive.table_problems.push_back(
        drive.first_zero ? "the drive's first sector is empty: it holds no partitions yet"
                         : "the drive's first sector has no 55AAh signature: no partition table");
    return true;
  }
  std::vector<TableEntry> primary;
  ReadTable(first, 0, 0, drive, primary);
  // Set before the chain is followed, as ReadLogical appends its own entries behind these.
  drive.entries = primary;
  std::vector<VolumeSpot> primaries;
  std::vector<VolumeSpot> logical;
  for (const TableEntry& e : primary) {
    if (FatType(e.type) && e.count > 0) {
      // The table is in sector 0, so the start is also the number of hidden sectors.
      primaries.push_back(VolumeSpotOf(e, e.start, false));
    } else if (ExtendedType(e.type) && logical.empty()) {
      if (int err = ReadLogical(store, e, drive, logical)) {
        problem = "reading failed: " + std::to_string(err);
        return false;
      }
    }
  }
  // DOS letters the first primary partition C:, then the logical drives, then the rest.
  if (!primaries.empty()) drive.spots.push_back(primaries.front());
  // Primaries P1 and P2 with logical drives L1 and L2 become C: P1, D: L1, E: L2, F: P2. Without a
  // primary the first logical drive is C:.
  drive.spots.insert(drive.spots.end(), logical.begin(), logical.end());
  // With no primaries at all, begin() + 1 would be past the end, so the test is needed.
  if (primaries.size() > 1)
    drive.spots.insert(drive.spots.end(), primaries.begin() + 1, primaries.end());
  char letter = 'C';
  for (VolumeSpot& spot : drive.spots) spot.letter = letter++;
  return true;
}

// `problem` must be empty on entry, because the boot sector checks tell failure by its having
// text. After a false return `v` may be half filled and shouldn't be used.
bool Mount(const Store& store, const VolumeSpot& spot, Volume& v, std::string& problem) {
  v = Volume{};
  v.spot = spot;
  std::uint8_t b[kSector];
  if (std::uint64_t{spot.start} + 1 > static_cast<std::uint64_t>(store.length) / kSector) {
    problem = "its partition starts past the drive's end";
    return false;
  }
  if (int e = StoreRead(store, v.Offset(), b, kSector)) {
    problem = "its boot sector cannot be read (" + std::to_string(e) + ")";
    return false;
  }
  if (std::all_of(b, b + kSector, [](std::uint8_t x) { return x == 0; })) {
    problem = "no file system: its boot sector is empty";
    return false;
  }
  Bpb& p = v.bpb;
  p.sector_bytes = LoadLe16(b + 11);
  p.cluster_sectors = b[13];
  p.reserved = LoadLe16(b + 14);
  p.fats = b[16];
  p.root_entries = LoadLe16(b + 17);
  // The 16-bit size is zero when the volume has too many sectors for it, and the 32-bit field
  // holds the count instead.
  p.sectors = LoadLe16(b + 19) != 0 ? LoadLe16(b + 19) : LoadLe32(b + 32);
  p.media = b[21];
  p.fat_sectors = LoadLe16(b + 22);
  p.track_sectors = LoadLe16(b + 24);
  p.heads = LoadLe16(b + 26);
  p.hidden = LoadLe32(b + 28);
  // 29h says that serial number, label and type text follow; without it those bytes may be
  // anything, so the fields keep their defaults.
  p.extended = b[38] == 0x29;
  if (p.extended) {
    p.serial = LoadLe32(b + 39);
    std::copy(b + 43, b + 54, p.label.begin());
    std::copy(b + 54, b + 62, p.fs_type.begin());
  }
  // The order of these tests picks the message, and they must come before the arithmetic: a zero
  // here would divide by zero below. Only powers of two have no bit in common with the number
  // below them.
  const std::uint8_t spc = p.cluster_sectors;
  if (p.sector_bytes != kSector) {
    problem =
        "its boot sector gives sectors of " + std::to_string(p.sector_bytes) + " bytes, not 512";
  } else if (spc == 0 || (spc & (spc - 1)) != 0) {
    problem = "its boot sector gives " + std::to_string(spc) + " sectors per cluster";
  } else if (p.fat_sectors == 0 || p.root_entries == 0) {
    problem = "FAT32 or no FAT file system at all (no FAT size or root folder in its boot sector)";
  } else if (p.reserved == 0) {
    problem = "its boot sector reserves no sector for itself";
  } else if (p.fats == 0 || p.fats > 2) {
    problem = "its boot sector gives " + std::to_string(p.fats) + " FATs";
  } else if (p.sectors == 0) {
    problem = "its boot sector gives no size";
  }
  if (!problem.empty()) return false;
  v.fat_start = p.reserved;
  v.root_start = v.fat_start + std::uint32_t{p.fats} * p.fat_sectors;
  // Rounded up to whole sectors: 512 entries fill 32 sectors, and 500 need 32 as well.
  v.root_sectors = (std::uint32_t{p.root_entries} * 32 + kSector - 1) / kSector;
  v.data_start = v.root_start + v.root_sectors;
  // Unsigned subtraction would wrap to a huge cluster count if the data started behind the
  // volume's end.
  if (v.data_start >= p.sectors) {
    problem = "its boot sector leaves no room for data";
    return false;
  }
  v.clusters = (p.sectors - v.data_start) / spc;
  if (v.clusters >= 65525) {
    problem =
        "FAT32 (" + std::to_string(v.clusters) + " clusters), which DOS before 7.1 cannot read";
    return false;
  }
  if (v.clusters == 0) {
    problem = "its boot sector leaves room for no cluster";
    return false;
  }
  // The cluster count alone decides the width, as in DOS; neither the partition type nor the type
  // text in the boot sector is asked.
  v.fat_bits = v.clusters < 4085 ? 12 : 16;
  // 4084 clusters need 4086 entries of 12 bits, 6129 bytes, which is 12 sectors once rounded up
  // for reading. This check also keeps DecodeFat inside fat_bytes.
  const std::uint64_t fat_needed = (std::uint64_t{v.clusters + 2} * v.fat_bits + 7) / 8;
  if (fat_needed > std::uint64_t{p.fat_sectors} * kSector) {
    problem = "its FAT of " + std::to_string(p.fat_sectors) + " sectors is too short for its " +
              std::to_string(v.clusters) + " clusters";
    return false;
  }
  // Uses the size from the boot sector, which the FAT and folder reads rely on, and not the count
  // in the partition table.
  if (std::uint64_t{spot.start} + p.sectors > static_cast<std::uint64_t>(store.length) / kSector) {
    problem = "it reaches past the drive's end";
    return false;
  }
  const std::size_t fat_read =
      static_cast<std::size_t>((fat_needed + kSector - 1) / kSector * kSector);
  v.fat_bytes.assign(fat_read, 0);
  if (int e = StoreRead(store, v.Offset() + std::uint64_t{v.fat_start} * kSector,
                        v.fat_bytes.data(), fat_read)) {
    problem = "its FAT cannot be read (" + std::to_string(e) + ")";
    return false;
  }
  std::vector<std::uint8_t> other(fat_read);
  for (std::uint32_t copy = 1; copy < p.fats; ++copy) {
    const std::uint64_t at =
        v.Offset() + (std::uint64_t{v.fat_start} + std::uint64_t{copy} * p.fat_sectors) * kSector;
    if (int e = StoreRead(store, at, other.data(), fat_read)) {
      problem = "its FAT cannot be read (" + std::to_string(e) + ")";
      return false;
    }
    // Element 0 stands for the second FAT. Whole sectors are compared, so a difference behind the
    // last entry but in its sector counts too. Only the first FAT is decoded.
    v.others_differ.push_back(other != v.fat_bytes ? 1 : 0);
  }
  DecodeFat(v);
  return true;
}

// Clusters are numbered from 2 to v.clusters + 1; the two reserved entries are passed over.
std::uint32_t FreeCount(const Volume& v) {
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c < v.clusters + 2; ++c) n += v.fat[c] == 0;
  return n;
}

// `i` must be a slot that ReadFolder loaded, as the chain index isn't checked. With clusters of
// 2048 bytes there are 64 slots in each, so slot 70 is the seventh in chain[1], 192 bytes in.
std::uint64_t SlotOffset(const Volume& v, const Folder& folder, std::size_t i) {
  if (folder.cluster == 0) return v.Offset() + std::uint64_t{v.root_start} * kSector + i * 32;
  const std::size_t per_slots = folder.slots_per;
  return v.ClusterOffset(folder.chain[i / per_slots]) + (i % per_slots) * 32;
}

// `most` is what ends a chain that loops; the repeated clusters are in the result, and `whole`
// stays false. An invalid `first` gives an empty chain, also not whole.
std::vector<std::uint16_t> ChainOf(const Volume& v, std::uint32_t first, std::size_t most,
                                   bool& whole) {
  std::vector<std::uint16_t> chain;
  whole = false;
  std::uint32_t c = first;
  while (v.Valid(c) && chain.size() < most) {
    chain.push_back(static_cast<std::uint16_t>(c));
    const std::uint16_t e = v.fat[c];
    if (v.Ends(e)) {
      whole = true;
      break;
    }
    c = e;
  }
  return chain;
}

// Cluster 0 means the root folder, which lies in one piece outside the clusters and has no chain.
// On a read error the code is returned, and the bytes not yet read are zero.
int ReadFolder(const Store& store, const Volume& v, std::uint16_t cluster, Folder& folder) {
  folder = Folder{};
  folder.cluster = cluster;
  if (cluster == 0) {
    folder.slots_per = v.bpb.root_entries;
    folder.bytes.assign(std::size_t{v.bpb.root_entries} * 32, 0);
    return StoreRead(store, v.Offset() + std::uint64_t{v.root_start} * kSector, folder.bytes.data(),
                     folder.bytes.size());
  }
  bool whole = false;
  // The limit is in clusters: 2097152 bytes at 2048 each make 1024. A chain cut there is reported
  // as broken, just like one that ends badly, and the part that was found is still read.
  folder.chain =
      ChainOf(v, cluster, std::max<std::uint32_t>(1, kMostFolderBytes / v.ClusterBytes()), whole);
  folder.broken_chain = !whole;
  folder.slots_per = v.ClusterBytes() / 32;
  folder.bytes.assign(folder.chain.size() * v.ClusterBytes(), 0);
  for (std::size_t i = 0; i < folder.chain.size(); ++i) {
    if (int e = StoreRead(store, v.ClusterOffset(folder.chain[i]),
                          folder.bytes.data() + i * v.ClusterBytes(), v.ClusterBytes())) {
      return e;
    }
  }
  return 0;
}

// Long-name slots stand before their short entry, highest number first, so `expected` counts down
// and becomes -1 once all are in. Volume labels and the dot entries are returned like files, with
// nothing filtered out.
std::vector<Entry> Entries(const Folder& folder) {
  std::vector<Entry> out;
  std::vector<std::uint16_t> units;  // the long name gathered so far
  int expected = 0;                  // the sequence number the next long-name slot must have
  std::uint8_t checksum = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < folder.Slots(); ++i) {
    const std::uint8_t* s = folder.SlotBytes(i);
    // A zero first byte ends the folder: slots behind it were never used and may hold anything.
    if (s[0] == 0x00) break;
    if (s[0] == 0xE5) {
      expected = 0;
      continue;
    }
    if (s[11] == 0x0F) {
      const int sequence = s[0] & 0x1F;
      if (s[0] & 0x40) {
        // A name of 20 characters takes slots 42h and 01h, room for 26 units. Filling with FFFFh
        // makes the padding look as it does on the drive.
        units.assign(std::size_t(sequence) * 13, 0xFFFF);
        expected = sequence;
        checksum = s[13];
        first = i;
      }
      // Any gap, wrong number or foreign checksum drops the long name, and the short entry then
      // appears without it. A slot with 40h has already started a new count above, even in the
      // middle of another name.
      if (expected == 0 || sequence != expected || sequence == 0 || s[13] != checksum) {
        expected = 0;
        continue;
      }
      constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int k = 0; k < 13; ++k)
        units[std::size_t(sequence - 1) * 13 + k] = LoadLe16(s + kOffsets[k]);
      --expected;
      if (expected == 0) expected = -1;  // complete: the short entry comes next
      continue;
    }
    Entry e;
    std::copy(s, s + 11, e.name.begin());
    // E5h would mark the slot as deleted, so a name that truly starts with that byte is stored
    // with 05h.
    if (static_cast<std::uint8_t>(e.name[0]) == 0x05) e.name[0] = static_cast<char>(0xE5);
    e.attributes = s[11];
    e.time = LoadLe16(s + 22);
    e.date = LoadLe16(s + 24);
    e.cluster = LoadLe16(s + 26);
    e.size = LoadLe32(s + 28);
    e.slot = i;
    e.first = i;
    if (expected == -1) {
      std::uint8_t sum = 0;
      for (int k = 0; k < 11; ++k)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + s[k]);
      if (sum == checksum) {
        std::size_t n = 0;
        while (n < units.size() && units[n] != 0x0000 && units[n] != 0xFFFF) ++n;
        units.resize(n);
        e.long_name = Utf8(units);
        e.first = first;
      }
    }
    expected = 0;
    out.push_back(e);
  }
  return out;
}

std::string ShortName(const std::array<char, 11>& name) {
  std::array<char, 12> text;
  // The result is copied into a string because the buffer `text` ends with this call.
  return std::string(ShowName(name, text));
}

DosPath SplitPath(std::string_view text) {
  DosPath path;
  if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) {
    path.letter = Upper(text[0]);
    text.remove_prefix(2);
  }
  std::size_t start = 0;
  // Runs one step past the text so that the last part is taken without a closing separator. Empty
  // parts vanish: `c:\dos\\edit.com` gives C, dos and edit.com. `C:DOS` and `C:\DOS` come out
  // alike.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) path.parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return path;
}

bool Named(const Entry& entry, std::string_view part) {
  return SameText(ShortName(entry.name), part) ||
         (!entry.long_name.empty() && SameText(entry.long_name, part));
}

bool Wild(std::string_view part) { return part.find_first_of("*?") != std::string_view::npos; }

bool Matches(const std::array<char, 11>& name, std::string_view pattern) {
  // Without this, `*` would leave the extension blank and match only names that have none.
  if (pattern == "*" || pattern == "*.*") return true;
  char want[11];
  const std::size_t dot = pattern.rfind('.');
  Field(pattern.substr(0, dot), want, 8);
  Field(dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1), want + 8, 3);
  for (int i = 0; i < 11; ++i) {
    if (want[i] != '?' && want[i] != Upper(name[i])) return false;
  }
  return true;
}

std::int64_t UnixTime(std::uint16_t date, std::uint16_t time, bool utc) {
  // The date holds 7 bits of year, 4 of month and 5 of day; 5821h is 44, 1, 1, or 2024-01-01. An
  // all-zero date is clamped to 1980-01-01.
  const int year = 1980 + (date >> 9);
  const int month = std::clamp((date >> 5) & 15, 1, 12);
  const int day = std::clamp(date & 31, 1, 31);
  const int hour = std::min(time >> 11, 23);
  const int minute = std::min((time >> 5) & 63, 59);
  const int second = std::min((time & 31) * 2, 59);
  if (!utc) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime find out whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    const std::time_t made = std::mktime(&t);
    // If the local time can't be converted, the fields are taken as UTC below, so the caller still
    // gets a time.
    if (made != static_cast<std::time_t>(-1)) return static_cast<std::int64_t>(made);
  }
  return Days(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
         second;
}

}  // namespace quarnel
