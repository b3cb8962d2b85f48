// The geometry a drive was laid out for, read back from its first sector's partition table
// and its first volume's boot sector.
#include "dos/geometry.h"

#include <cstddef>

#include "base/say.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr int kTableOffset = 446;
constexpr int kEntrySize = 16;
constexpr std::uint32_t kMostHeadField = 256;  // a head field is one byte
constexpr std::uint32_t kMostSectorField = 63;

std::uint32_t Little(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

bool HasBootSignature(const std::uint8_t sector[512]) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// One CHS field of an entry and the sector it should address.
struct Address {
  std::uint32_t cylinder = 0;
  std::uint32_t head = 0;
  std::uint32_t sector = 0;  // from 1
  std::uint32_t lba = 0;
};

Address Field(const std::uint8_t* chs, std::uint32_t lba) {
  Address a;
  a.head = chs[0];
  a.sector = chs[1] & 0x3Fu;
  a.cylinder = (chs[1] & 0xC0u) << 2 | chs[2];
  a.lba = lba;
  return a;
}

// The fields of every used entry: at most four entries, two fields each. A table whose entries
// hold nonsense (a start of 0, a sector field of 0) has no usable fields.
int Fields(const std::uint8_t first[512], Address out[8]) {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = first + kTableOffset + static_cast<std::ptrdiff_t>(i) * kEntrySize;
    const std::uint32_t start = Little(e + 8, 4);
    const std::uint32_t count = Little(e + 12, 4);
    if (e[4] == 0 || count == 0) continue;
    const Address a = Field(e + 1, start);
    const Address b = Field(e + 5, start + count - 1);
    // A field of all ones stands for "past what CHS can say": the address is then unknown.
    if (a.sector != 0 && !(a.cylinder == 1023 && a.head >= 254)) out[n++] = a;
    if (b.sector != 0 && !(b.cylinder == 1023 && b.head >= 254)) out[n++] = b;
  }
  return n;
}

bool Fits(const Address* fields, int n, std::uint32_t heads, std::uint32_t sectors) {
  for (int i = 0; i < n; ++i) {
    const Address& a = fields[i];
    if (a.head >= heads || a.sector > sectors) return false;
    if ((a.cylinder * heads + a.head) * sectors + a.sector - 1 != a.lba) return false;
  }
  return true;
}

// A table whose entries are all well-formed: a boot flag of 00 or 80 and a type where a
// count is given. Boot sectors of volumes without a table fail this on their code bytes.
bool HasWellFormedTable(const std::uint8_t first[512]) {
  if (!HasBootSignature(first)) return false;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = first + kTableOffset + static_cast<std::ptrdiff_t>(i) * kEntrySize;
    if (e[0] != 0 && e[0] != 0x80) return false;
    if (e[4] == 0 && Little(e + 12, 4) != 0) return false;
  }
  return true;
}

std::string GuessText(GeometryFound f) {
  return f == GeometryFound::kTable ? "the partition table" : "the first volume's boot sector";
}

}  // namespace

bool FatBootSector(const std::uint8_t boot[512]) {
  return HasBootSignature(boot) && (boot[0] == 0xEB || boot[0] == 0xE9) &&
         Little(boot + 11, 2) == 512;
}

std::uint32_t FirstVolumeStart(const std::uint8_t first[512]) {
  if (FatBootSector(first) || !HasWellFormedTable(first)) return 0;
  std::uint32_t lowest = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = first + kTableOffset + static_cast<std::ptrdiff_t>(i) * kEntrySize;
    const std::uint32_t start = Little(e + 8, 4);
    const bool extended = e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85;
    if (e[4] != 0 && !extended && start != 0 && (lowest == 0 || start < lowest)) lowest = start;
  }
  return lowest;
}

std::uint64_t TableEnd(const std::uint8_t first[512]) {
  if (FatBootSector(first) || !HasWellFormedTable(first)) return 0;
  std::uint64_t end = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* e = first + kTableOffset + static_cast<std::ptrdiff_t>(i) * kEntrySize;
    const std::uint64_t reach = std::uint64_t{Little(e + 8, 4)} + Little(e + 12, 4);
    if (e[4] != 0 && Little(e + 12, 4) != 0 && reach > end) end = reach;
  }
  return end;
}

GeometryGuess GuessGeometry(const std::uint8_t first[512], const std::uint8_t boot[512]) {
  GeometryGuess guess;
  if (FatBootSector(boot)) {
    guess.boot_sectors = Little(boot + 24, 2);
    guess.boot_heads = Little(boot + 26, 2);
  }
  Address fields[8];
  const int n = FatBootSector(first) || !HasWellFormedTable(first) ? 0 : Fields(first, fields);
  if (n == 0) {
    if (guess.boot_heads == 0 || guess.boot_sectors == 0) {
      guess.found = HasWellFormedTable(first) ? GeometryFound::kUnclear : GeometryFound::kNoTable;
      return guess;
    }
    guess.found = GeometryFound::kBootSector;
    guess.heads = guess.boot_heads;
    guess.sectors = guess.boot_sectors;
    return guess;
  }
  // The highest head and sector the fields use are the geometry's last ones where a volume
  // ends on a cylinder's end, as DOS lays them out; otherwise the one geometry that places
  // every field at its sector.
  std::uint32_t heads = 0;
  std::uint32_t sectors = 0;
  for (int i = 0; i < n; ++i) {
    if (fields[i].head + 1 > heads) heads = fields[i].head + 1;
    if (fields[i].sector > sectors) sectors = fields[i].sector;
  }
  if (!Fits(fields, n, heads, sectors)) {
    int fitting = 0;
    for (std::uint32_t h = 1; h <= kMostHeadField; ++h) {
      for (std::uint32_t s = 1; s <= kMostSectorField; ++s) {
        if (Fits(fields, n, h, s)) {
          ++fitting;
          heads = h;
          sectors = s;
        }
      }
    }
    if (fitting != 1) {
      guess.found = GeometryFound::kUnclear;
      return guess;
    }
  }
  guess.heads = heads;
  guess.sectors = sectors;
  const bool agrees = guess.boot_heads == 0 || guess.boot_sectors == 0 ||
                      (guess.boot_heads == heads && guess.boot_sectors == sectors);
  guess.found = agrees ? GeometryFound::kTable : GeometryFound::kContradicted;
  return guess;
}

Error LayoutProblem(const std::string& name, const GeometryGuess& guess) {
  if (guess.found == GeometryFound::kContradicted) {
    return Error::Because(
        Cause::kRefused, name,
        "its partition table is laid out for " + Plural(guess.heads, "head", "heads") + " and " +
            Plural(guess.sectors, "sector", "sectors") + " per track, its first volume for " +
            std::to_string(guess.boot_heads) + " and " + std::to_string(guess.boot_sectors) +
            "; repair the drive in the emulator first");
  }
  if (guess.found == GeometryFound::kUnclear) {
    return Error::Because(Cause::kRefused, name,
                          "its partition table's CHS fields fit no one geometry; give -chs C,H,S");
  }
  return {};
}

Error ChooseGeometry(const std::string& name, const GeometryClues& clues, Geometry& g,
                     std::string& from) {
  const GeometryGuess& guess = clues.guess;
  const bool laid_out =
      guess.found == GeometryFound::kTable || guess.found == GeometryFound::kBootSector;
  // A footer's geometry counts unless it says "go by the size": the most its fields hold, or
  // where the drive's own sectors say otherwise, the very geometry the size alone gives.
  std::uint16_t c = 0;
  std::uint8_t h = 0, t = 0;
  VhdSizeGeometry(static_cast<std::uint64_t>(clues.sectors), c, h, t);
  const VhdFooter& f = clues.footer;
  const bool by_size = (f.cylinders == kVhdSizeCylinders && f.heads == kVhdSizeHeads &&
                        f.sectors == kVhdSizeSectors) ||
                       (laid_out && f.cylinders == c && f.heads == h && f.sectors == t &&
                        (guess.heads != h || guess.sectors != t));
  const bool vhd_chs = clues.vhd && f.cylinders != 0 && f.heads != 0 && f.sectors != 0 && !by_size;
  if (clues.has_chs) {
    g = clues.chs;
    from = "-chs";
  } else if (vhd_chs) {
    g = {f.cylinders, f.heads, f.sectors};
    from = "the VHD's footer";
  } else if (laid_out) {
    g.heads = guess.heads;
    g.sectors = guess.sectors;
    g.cylinders = static_cast<std::uint32_t>(clues.sectors / (std::int64_t{g.heads} * g.sectors));
    from = GuessText(guess.found);
  } else {
    return Error::Because(Cause::kRefused, name,
                          "no partition table to read the geometry from; give -chs C,H,S");
  }
  if (g.heads > kMostHeads || g.sectors > kMostSectors || g.cylinders > kMostCylinders ||
      g.heads == 0 || g.sectors == 0 || (g.cylinders == 0 && from == "-chs")) {
    return Error::Because(Cause::kRefused, name,
                          "the geometry " + ChsText(g) + " (from " + from +
                              ") is beyond 1024,16,63, which a bridgeboard cannot address; "
                              "make the emulator's drive with a CHS of at most 1024,16,63");
  }
  if (g.cylinders == 0) {
    return Error::Because(Cause::kRefused, name,
                          "smaller than one cylinder of " + Plural(g.heads, "head", "heads") +
                              " and " + Plural(g.sectors, "sector", "sectors"));
  }
  if (laid_out && (guess.heads != g.heads || guess.sectors != g.sectors)) {
    const auto fitting =
        static_cast<std::uint32_t>(clues.sectors / (std::int64_t{guess.heads} * guess.sectors));
    return Error::Because(Cause::kRefused, name,
                          from + " says " + ChsText(g) + ", but " + GuessText(guess.found) +
                              " is laid out for " + Plural(guess.heads, "head", "heads") + " and " +
                              Plural(guess.sectors, "sector", "sectors") +
                              " per track; give -chs " + std::to_string(fitting) + "," +
                              std::to_string(guess.heads) + "," + std::to_string(guess.sectors));
  }
  return {};
}

}  // namespace quarnel
