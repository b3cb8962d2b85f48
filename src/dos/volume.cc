// A FAT volume as DOS's FORMAT lays it out on a hard disk: its BPB, FATs and folders.
#include "dos/volume.h"

#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "base/system.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kMib = 1024 * 1024 / kSectorBytes;  // sectors in a MiB

// Sectors per cluster by the size of a FAT16 volume, as DOS's FORMAT picks them.
struct ClusterStep {
  std::uint32_t below;  // volumes of fewer sectors than this
  std::uint32_t cluster_sectors;
};
constexpr ClusterStep kFat16Steps[] = {{128 * kMib, 4}, {256 * kMib, 8}, {512 * kMib, 16}};
constexpr std::uint32_t kFat12Cluster = 8;
constexpr std::uint32_t kFat12Below = 32680;  // sectors; from here on a volume is FAT16

constexpr char kOemName[8] = {'Q', 'U', 'A', 'R', 'N', 'E', 'L', ' '};
// The file system's name in the boot sector, eight blank-padded bytes without an end.
constexpr char kFat12Name[8] = {'F', 'A', 'T', '1', '2', ' ', ' ', ' '};
constexpr char kFat16Name[8] = {'F', 'A', 'T', '1', '6', ' ', ' ', ' '};
constexpr std::uint8_t kMediaHardDisk = 0xF8;
constexpr std::uint8_t kBiosHardDisk = 0x80;
constexpr std::uint8_t kExtendedSignature = 0x29;
constexpr std::size_t kCodeStart = 62;  // behind the extended BPB

// The sectors one FAT needs to hold an entry for each of `clusters` and the two reserved.
std::uint32_t FatSectorsFor(int fat_bits, std::uint32_t clusters) {
  const std::uint32_t bytes = ((clusters + 2) * static_cast<std::uint32_t>(fat_bits) + 7) / 8;
  return (bytes + kSectorBytes - 1) / kSectorBytes;
}

// The calendar and clock of `seconds`; false where the system cannot tell.
bool Civil(std::int64_t seconds, bool utc, std::tm& out) { return SysCivilTime(seconds, utc, out); }

}  // namespace

DosTime ToDosTime(std::int64_t seconds, bool utc) {
  std::tm t{};
  if (!Civil(seconds, utc, t) || t.tm_year < 80) return DosTime{};  // 1980-01-01 00:00:00
  if (t.tm_year > 207) return DosTime{0xFF9F, 0xBF7D};              // 2107-12-31 23:59:58
  DosTime d;
  d.date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  d.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return d;
}

std::uint32_t VolumeSerial(std::int64_t seconds, bool utc) {
  std::tm t{};
  if (!Civil(seconds, utc, t)) t = std::tm{};
  // Date and time words added pairwise, so that volumes made a second apart differ.
  const std::uint32_t high =
      static_cast<std::uint32_t>(((t.tm_mon + 1) << 8 | t.tm_mday) + (t.tm_sec << 8));
  const std::uint32_t low =
      static_cast<std::uint32_t>((t.tm_hour << 8 | t.tm_min) + t.tm_year + 1900);
  return (high & 0xFFFF) << 16 | (low & 0xFFFF);
}

VolumeShape ShapeVolume(std::uint32_t sectors) {
  VolumeShape shape;
  shape.sectors = sectors;
  shape.fat_bits = sectors < kFat12Below ? 12 : 16;
  shape.cluster_sectors = kFat12Cluster;
  if (shape.fat_bits == 16) {
    shape.cluster_sectors = kFat16Steps[2].cluster_sectors;
    for (const ClusterStep& step : kFat16Steps) {
      if (sectors < step.below) {
        shape.cluster_sectors = step.cluster_sectors;
        break;
      }
    }
  }
  // Each sector more of FAT leaves fewer clusters; the first size that covers its own
  // clusters is the smallest that does.
  for (std::uint32_t fat = 1;; ++fat) {
    const std::uint32_t overhead = 1 + 2 * fat + kRootSectors;
    const std::uint32_t clusters =
        sectors > overhead ? (sectors - overhead) / shape.cluster_sectors : 0;
    if (FatSectorsFor(shape.fat_bits, clusters) <= fat) {
      shape.fat_sectors = fat;
      shape.clusters = clusters;
      return shape;
    }
  }
}

void BootSectorBytes(const VolumeShape& shape, const BootFields& fields, const std::uint8_t* code,
                     std::uint8_t out[512]) {
  std::memset(out, 0, 512);
  std::memcpy(out, code, 3);  // the jump over the BPB
  std::memcpy(out + 3, kOemName, sizeof kOemName);
  StoreLe16(out + 11, kSectorBytes);
  out[13] = static_cast<std::uint8_t>(shape.cluster_sectors);
  StoreLe16(out + 14, 1);  // reserved sectors: the boot sector alone
  out[16] = 2;             // FATs
  StoreLe16(out + 17, kRootEntries);
  StoreLe16(out + 19, static_cast<std::uint16_t>(shape.sectors < 65536 ? shape.sectors : 0));
  out[21] = kMediaHardDisk;
  StoreLe16(out + 22, static_cast<std::uint16_t>(shape.fat_sectors));
  StoreLe16(out + 24, fields.track_sectors);
  StoreLe16(out + 26, fields.heads);
  StoreLe32(out + 28, fields.hidden);
  StoreLe32(out + 32, shape.sectors < 65536 ? 0 : shape.sectors);
  out[36] = kBiosHardDisk;  // DOS's boot code reads the drive it boots from here
  out[38] = kExtendedSignature;
  StoreLe32(out + 39, fields.serial);
  std::memcpy(out + 43, fields.label.data(), 11);
  std::memcpy(out + 54, shape.fat_bits == 12 ? kFat12Name : kFat16Name, sizeof kFat12Name);
  std::memcpy(out + kCodeStart, code + kCodeStart, 510 - kCodeStart);
  out[510] = 0x55;
  out[511] = 0xAA;
}

Fat NewFat(const VolumeShape& shape) {
  Fat fat;
  fat.entries.assign(shape.clusters + 2, 0);
  const std::uint16_t mask = shape.fat_bits == 12 ? 0x0FFF : 0xFFFF;
  fat.entries[0] = static_cast<std::uint16_t>(0xFF00 | kMediaHardDisk) & mask;
  fat.entries[1] = mask;
  return fat;
}

void Chain(Fat& fat, int fat_bits, std::uint32_t first, std::uint32_t count) {
  const std::uint16_t end = fat_bits == 12 ? 0x0FFF : 0xFFFF;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t cluster = first + i;
    fat.entries[cluster] = i + 1 < count ? static_cast<std::uint16_t>(cluster + 1) : end;
  }
}

std::vector<std::uint8_t> FatBytes(const VolumeShape& shape, const Fat& fat) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(shape.fat_sectors) * kSectorBytes, 0);
  // Free clusters are zero entries: packing stops behind the last one in use.
  std::size_t used = fat.entries.size();
  while (used > 2 && fat.entries[used - 1] == 0) --used;
  for (std::size_t n = 0; n < used; ++n) {
    const std::uint16_t v = fat.entries[n];
    if (shape.fat_bits == 16) {
      StoreLe16(&bytes[2 * n], v);
    } else if (n % 2 == 0) {  // the low byte, then the high nibble in the next byte's low half
      const std::size_t at = n / 2 * 3;
      bytes[at] = static_cast<std::uint8_t>(v);
      bytes[at + 1] = static_cast<std::uint8_t>((bytes[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
    } else {  // the low nibble in the previous byte's high half, then the high byte
      const std::size_t at = n / 2 * 3 + 1;
      bytes[at] = static_cast<std::uint8_t>((bytes[at] & 0x0F) | ((v & 0x0F) << 4));
      bytes[at + 1] = static_cast<std::uint8_t>(v >> 4);
    }
  }
  return bytes;
}

void PutEntry(const FolderEntry& entry, std::uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, entry.name.data(), 11);
  out[11] = entry.attributes;
  StoreLe16(out + 22, entry.written.time);
  StoreLe16(out + 24, entry.written.date);
  StoreLe16(out + 26, entry.cluster);
  StoreLe32(out + 28, entry.size);
}

void FreeEntryBytes(std::uint8_t out[32]) {
  std::memset(out, 0, 32);
  out[0] = 0xE5;
}

}  // namespace quarnel
