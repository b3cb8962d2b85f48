// Reading a DOS drive that anyone made: partition tables, boot sectors, FATs and folders.
#include "dos/fat.h"

#include <algorithm>
#include <ctime>

#include "dos/names.h"

namespace quarnel {
namespace {

constexpr std::uint32_t SECTOR = 512;
// Logical drives in one extended partition: as many as letters are left, and a guard
// against a chain of tables that loops.
constexpr int MOSTLOGICAL = 23;
// A folder holds at most 65536 entries; a chain longer than that is no folder's.
constexpr std::uint32_t MOSTFOLDERBYTES = 65536 * 32;

std::uint16_t LE16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
std::uint32_t LE32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

bool FATTYPE(std::uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
}
bool EXTENDEDTYPE(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

bool SIGNED(const std::uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// The four entries of the table in `sector`, whose starts count from `base`.
void READTABLE(const std::uint8_t* sector, std::uint32_t at, std::uint32_t base, Drive& drive,
               std::vector<TableEntry>& out) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = sector + 446 + std::ptrdiff_t{16} * i;
    TableEntry entry;
    entry.table = at;
    entry.slot = i;
    entry.active = e[0] == 0x80;
    entry.type = e[4];
    entry.start = base + LE32(e + 8);
    entry.count = LE32(e + 12);
    std::copy(e + 1, e + 4, entry.firstchs.begin());
    std::copy(e + 5, e + 8, entry.lastchs.begin());
    if (entry.type == 0) continue;
    if (e[0] != 0 && e[0] != 0x80) {
      drive.tableproblems.push_back("the entry " + std::to_string(i + 1) +
                                    " of the table in sector " + std::to_string(at) +
                                    " has a status byte that is neither 00h nor 80h");
    }
    out.push_back(entry);
  }
}

VolumeSpot SPOT(const TableEntry& entry, std::uint32_t hidden, bool logical) {
  VolumeSpot spot;
  spot.start = entry.start;
  spot.count = entry.count;
  spot.type = entry.type;
  spot.hidden = hidden;
  spot.logical = logical;
  return spot;
}

// The logical drives of the extended partition at `entry`, following its chain of tables.
int READLOGICAL(const Store& store, const TableEntry& extended, Drive& drive,
                std::vector<VolumeSpot>& logical) {
  std::uint32_t at = extended.start;
  std::vector<std::uint32_t> seen;
  for (int n = 0; n < MOSTLOGICAL; ++n) {
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) {
      drive.tableproblems.push_back("the chain of logical drives loops at sector " +
                                    std::to_string(at));
      return 0;
    }
    seen.push_back(at);
    if (at >= drive.geometry.total()) {
      drive.tableproblems.push_back("a logical drive's table lies past the drive's end (sector " +
                                    std::to_string(at) + ")");
      return 0;
    }
    std::uint8_t sector[SECTOR];
    if (int e = STOREREAD(store, std::uint64_t{at} * SECTOR, sector, SECTOR)) return e;
    if (!SIGNED(sector)) {
      drive.tableproblems.push_back("the table of logical drives in sector " + std::to_string(at) +
                                    " has no 55AAh signature");
      return 0;
    }
    std::vector<TableEntry> entries;
    READTABLE(sector, at, at, drive, entries);
    const TableEntry* next = nullptr;
    for (TableEntry& e : entries) {
      if (EXTENDEDTYPE(e.type)) {
        e.start = e.start - at + extended.start;  // the link counts from the extended start
        if (next == nullptr) next = &e;
      } else if (FATTYPE(e.type) && e.count > 0) {
        logical.push_back(SPOT(e, e.start - at, true));
      }
      drive.entries.push_back(e);
    }
    if (next == nullptr) return 0;
    at = next->start;
  }
  drive.tableproblems.push_back("more logical drives than there are letters");
  return 0;
}

void DECODEFAT(Volume& v) {
  v.fat.assign(std::size_t{v.clusters} + 2, 0);
  for (std::uint32_t n = 0; n < v.clusters + 2; ++n) {
    if (v.fatbits == 16) {
      v.fat[n] = LE16(&v.fatbytes[std::size_t{n} * 2]);
    } else {
      const std::size_t o = std::size_t{n} * 3 / 2;
      const unsigned pair = v.fatbytes[o] | v.fatbytes[o + 1] << 8;
      v.fat[n] = static_cast<std::uint16_t>(n % 2 == 0 ? pair & 0xFFF : pair >> 4);
    }
  }
}

std::string UTF8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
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

char UPPER(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SAMETEXT(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UPPER(a[i]) != UPPER(b[i])) return false;
  }
  return true;
}

// Fills one field of an 11-byte pattern from `part`: * makes the rest of the field ?.
void FIELD(std::string_view part, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < part.size() && i < size; ++i) {
    if (part[i] == '*') {
      for (std::size_t j = i; j < size; ++j) out[j] = '?';
      return;
    }
    out[i] = UPPER(part[i]);
  }
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t DAYS(int year, int month, int day) {
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

}  // namespace

bool READDRIVE(const Store& store, const Geometry& geometry, Drive& drive, std::string& problem) {
  drive = Drive{};
  drive.geometry = geometry;
  std::uint8_t first[SECTOR];
  if (int e = STOREREAD(store, 0, first, SECTOR)) {
    problem = std::string("reading failed: ") + std::to_string(e);
    return false;
  }
  drive.firstzero = std::all_of(first, first + SECTOR, [](std::uint8_t b) { return b == 0; });
  drive.firstcode = !std::all_of(first, first + 446, [](std::uint8_t b) { return b == 0; });
  if (!SIGNED(first)) {
    drive.tableproblems.push_back(
        drive.firstzero ? "the drive's first sector is empty: it holds no partitions yet"
                        : "the drive's first sector has no 55AAh signature: no partition table");
    return true;
  }
  std::vector<TableEntry> primary;
  READTABLE(first, 0, 0, drive, primary);
  drive.entries = primary;
  std::vector<VolumeSpot> primaries;
  std::vector<VolumeSpot> logical;
  for (const TableEntry& e : primary) {
    if (FATTYPE(e.type) && e.count > 0) {
      primaries.push_back(SPOT(e, e.start, false));
    } else if (EXTENDEDTYPE(e.type) && logical.empty()) {
      if (int err = READLOGICAL(store, e, drive, logical)) {
        problem = "reading failed: " + std::to_string(err);
        return false;
      }
    }
  }
  // DOS letters the first primary partition C:, then the logical drives, then the rest.
  if (!primaries.empty()) drive.spots.push_back(primaries.front());
  drive.spots.insert(drive.spots.end(), logical.begin(), logical.end());
  if (primaries.size() > 1)
    drive.spots.insert(drive.spots.end(), primaries.begin() + 1, primaries.end());
  char letter = 'C';
  for (VolumeSpot& spot : drive.spots) spot.letter = letter++;
  return true;
}

bool MOUNT(const Store& store, const VolumeSpot& spot, Volume& v, std::string& problem) {
  v = Volume{};
  v.spot = spot;
  std::uint8_t b[SECTOR];
  if (std::uint64_t{spot.start} + 1 > static_cast<std::uint64_t>(store.length) / SECTOR) {
    problem = "its partition starts past the drive's end";
    return false;
  }
  if (int e = STOREREAD(store, v.offset(), b, SECTOR)) {
    problem = "its boot sector cannot be read (" + std::to_string(e) + ")";
    return false;
  }
  if (std::all_of(b, b + SECTOR, [](std::uint8_t x) { return x == 0; })) {
    problem = "no file system: its boot sector is empty";
    return false;
  }
  Bpb& p = v.bpb;
  p.sectorbytes = LE16(b + 11);
  p.clustersectors = b[13];
  p.reserved = LE16(b + 14);
  p.fats = b[16];
  p.rootentries = LE16(b + 17);
  p.sectors = LE16(b + 19) != 0 ? LE16(b + 19) : LE32(b + 32);
  p.media = b[21];
  p.fatsectors = LE16(b + 22);
  p.tracksectors = LE16(b + 24);
  p.heads = LE16(b + 26);
  p.hidden = LE32(b + 28);
  p.extended = b[38] == 0x29;
  if (p.extended) {
    p.serial = LE32(b + 39);
    std::copy(b + 43, b + 54, p.label.begin());
    std::copy(b + 54, b + 62, p.fstype.begin());
  }
  const std::uint8_t spc = p.clustersectors;
  if (p.sectorbytes != SECTOR) {
    problem =
        "its boot sector gives sectors of " + std::to_string(p.sectorbytes) + " bytes, not 512";
  } else if (spc == 0 || (spc & (spc - 1)) != 0) {
    problem = "its boot sector gives " + std::to_string(spc) + " sectors per cluster";
  } else if (p.fatsectors == 0 || p.rootentries == 0) {
    problem = "FAT32 or no FAT file system at all (no FAT size or root folder in its boot sector)";
  } else if (p.reserved == 0) {
    problem = "its boot sector reserves no sector for itself";
  } else if (p.fats == 0 || p.fats > 2) {
    problem = "its boot sector gives " + std::to_string(p.fats) + " FATs";
  } else if (p.sectors == 0) {
    problem = "its boot sector gives no size";
  }
  if (!problem.empty()) return false;
  v.fatstart = p.reserved;
  v.rootstart = v.fatstart + std::uint32_t{p.fats} * p.fatsectors;
  v.rootsectors = (std::uint32_t{p.rootentries} * 32 + SECTOR - 1) / SECTOR;
  v.datastart = v.rootstart + v.rootsectors;
  if (v.datastart >= p.sectors) {
    problem = "its boot sector leaves no room for data";
    return false;
  }
  v.clusters = (p.sectors - v.datastart) / spc;
  if (v.clusters >= 65525) {
    problem =
        "FAT32 (" + std::to_string(v.clusters) + " clusters), which DOS before 7.1 cannot read";
    return false;
  }
  if (v.clusters == 0) {
    problem = "its boot sector leaves room for no cluster";
    return false;
  }
  v.fatbits = v.clusters < 4085 ? 12 : 16;
  const std::uint64_t fatneeded = (std::uint64_t{v.clusters + 2} * v.fatbits + 7) / 8;
  if (fatneeded > std::uint64_t{p.fatsectors} * SECTOR) {
    problem = "its FAT of " + std::to_string(p.fatsectors) + " sectors is too short for its " +
              std::to_string(v.clusters) + " clusters";
    return false;
  }
  if (std::uint64_t{spot.start} + p.sectors > static_cast<std::uint64_t>(store.length) / SECTOR) {
    problem = "it reaches past the drive's end";
    return false;
  }
  const std::size_t fatread = static_cast<std::size_t>((fatneeded + SECTOR - 1) / SECTOR * SECTOR);
  v.fatbytes.assign(fatread, 0);
  if (int e = STOREREAD(store, v.offset() + std::uint64_t{v.fatstart} * SECTOR, v.fatbytes.data(),
                        fatread)) {
    problem = "its FAT cannot be read (" + std::to_string(e) + ")";
    return false;
  }
  std::vector<std::uint8_t> other(fatread);
  for (std::uint32_t copy = 1; copy < p.fats; ++copy) {
    const std::uint64_t at =
        v.offset() + (std::uint64_t{v.fatstart} + std::uint64_t{copy} * p.fatsectors) * SECTOR;
    if (int e = STOREREAD(store, at, other.data(), fatread)) {
      problem = "its FAT cannot be read (" + std::to_string(e) + ")";
      return false;
    }
    v.othersdiffer.push_back(other != v.fatbytes ? 1 : 0);
  }
  DECODEFAT(v);
  return true;
}

std::uint32_t FREECOUNT(const Volume& v) {
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c < v.clusters + 2; ++c) n += v.fat[c] == 0;
  return n;
}

std::uint64_t SLOTOFFSET(const Volume& v, const Folder& folder, std::size_t i) {
  if (folder.cluster == 0) return v.offset() + std::uint64_t{v.rootstart} * SECTOR + i * 32;
  const std::size_t perslots = folder.slotsper;
  return v.clusteroffset(folder.chain[i / perslots]) + (i % perslots) * 32;
}

std::vector<std::uint16_t> CHAINOF(const Volume& v, std::uint32_t first, std::size_t most,
                                   bool& whole) {
  std::vector<std::uint16_t> chain;
  whole = false;
  std::uint32_t c = first;
  while (v.valid(c) && chain.size() < most) {
    chain.push_back(static_cast<std::uint16_t>(c));
    const std::uint16_t e = v.fat[c];
    if (v.ends(e)) {
      whole = true;
      break;
    }
    c = e;
  }
  return chain;
}

int READFOLDER(const Store& store, const Volume& v, std::uint16_t cluster, Folder& folder) {
  folder = Folder{};
  folder.cluster = cluster;
  if (cluster == 0) {
    folder.slotsper = v.bpb.rootentries;
    folder.bytes.assign(std::size_t{v.bpb.rootentries} * 32, 0);
    return STOREREAD(store, v.offset() + std::uint64_t{v.rootstart} * SECTOR, folder.bytes.data(),
                     folder.bytes.size());
  }
  bool whole = false;
  folder.chain =
      CHAINOF(v, cluster, std::max<std::uint32_t>(1, MOSTFOLDERBYTES / v.clusterbytes()), whole);
  folder.brokenchain = !whole;
  folder.slotsper = v.clusterbytes() / 32;
  folder.bytes.assign(folder.chain.size() * v.clusterbytes(), 0);
  for (std::size_t i = 0; i < folder.chain.size(); ++i) {
    if (int e = STOREREAD(store, v.clusteroffset(folder.chain[i]),
                          folder.bytes.data() + i * v.clusterbytes(), v.clusterbytes())) {
      return e;
    }
  }
  return 0;
}

std::vector<Entry> ENTRIES(const Folder& folder) {
  std::vector<Entry> out;
  std::vector<std::uint16_t> units;  // the long name gathered so far
  int expected = 0;                  // the sequence number the next long-name slot must have
  std::uint8_t checksum = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < folder.slots(); ++i) {
    const std::uint8_t* s = folder.slotbytes(i);
    if (s[0] == 0x00) break;
    if (s[0] == 0xE5) {
      expected = 0;
      continue;
    }
    if (s[11] == 0x0F) {
      const int sequence = s[0] & 0x1F;
      if (s[0] & 0x40) {
        units.assign(std::size_t(sequence) * 13, 0xFFFF);
        expected = sequence;
        checksum = s[13];
        first = i;
      }
      if (expected == 0 || sequence != expected || sequence == 0 || s[13] != checksum) {
        expected = 0;
        continue;
      }
      constexpr int OFFSETS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int k = 0; k < 13; ++k) units[std::size_t(sequence - 1) * 13 + k] = LE16(s + OFFSETS[k]);
      --expected;
      if (expected == 0) expected = -1;  // complete: the short entry comes next
      continue;
    }
    Entry e;
    std::copy(s, s + 11, e.name.begin());
    if (static_cast<std::uint8_t>(e.name[0]) == 0x05) e.name[0] = static_cast<char>(0xE5);
    e.attributes = s[11];
    e.time = LE16(s + 22);
    e.date = LE16(s + 24);
    e.cluster = LE16(s + 26);
    e.size = LE32(s + 28);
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
        e.longname = UTF8(units);
        e.first = first;
      }
    }
    expected = 0;
    out.push_back(e);
  }
  return out;
}

std::string SHORTNAME(const std::array<char, 11>& name) {
  std::array<char, 12> text;
  return std::string(SHOWNAME(name, text));
}

DosPath SPLITPATH(std::string_view text) {
  DosPath path;
  if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) {
    path.letter = UPPER(text[0]);
    text.remove_prefix(2);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) path.parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return path;
}

bool NAMED(const Entry& entry, std::string_view part) {
  return SAMETEXT(SHORTNAME(entry.name), part) ||
         (!entry.longname.empty() && SAMETEXT(entry.longname, part));
}

bool WILD(std::string_view part) { return part.find_first_of("*?") != std::string_view::npos; }

bool MATCHES(const std::array<char, 11>& name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  char want[11];
  const std::size_t dot = pattern.rfind('.');
  FIELD(pattern.substr(0, dot), want, 8);
  FIELD(dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1), want + 8, 3);
  for (int i = 0; i < 11; ++i) {
    if (want[i] != '?' && want[i] != UPPER(name[i])) return false;
  }
  return true;
}

std::int64_t UNIXTIME(std::uint16_t date, std::uint16_t time, bool utc) {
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
    t.tm_isdst = -1;
    const std::time_t made = std::mktime(&t);
    if (made != static_cast<std::time_t>(-1)) return static_cast<std::int64_t>(made);
  }
  return DAYS(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
         second;
}

}  // namespace quarnel
