// A FAT volume's boot sector, read and written.
#include "dos/boot_sector.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "base/system.h"

namespace quarnel {
namespace {

constexpr char kOemName[8] = {'Q', 'U', 'A', 'R', 'N', 'E', 'L', ' '};
// The file system's name in the boot sector, eight blank-padded bytes without an end.
constexpr char kFat12Name[8] = {'F', 'A', 'T', '1', '2', ' ', ' ', ' '};
constexpr char kFat16Name[8] = {'F', 'A', 'T', '1', '6', ' ', ' ', ' '};
constexpr std::uint8_t kMediaHardDisk = 0xF8;
constexpr std::uint8_t kBiosHardDisk = 0x80;
constexpr std::uint8_t kExtendedSignature = 0x29;
constexpr std::size_t kCodeStart = 62;  // behind the extended BPB

}  // namespace

Bpb ReadBpb(const std::uint8_t* b) {
  Bpb p;
  p.sector_bytes = LoadLe16(b + 11);
  p.cluster_sectors = b[13];
  p.reserved = LoadLe16(b + 14);
  p.fats = b[16];
  p.root_entries = LoadLe16(b + 17);
  p.sectors = LoadLe16(b + 19) != 0 ? LoadLe16(b + 19) : LoadLe32(b + 32);
  p.media = b[21];
  p.fat_sectors = LoadLe16(b + 22);
  p.track_sectors = LoadLe16(b + 24);
  p.heads = LoadLe16(b + 26);
  p.hidden = LoadLe32(b + 28);
  p.extended = b[38] == kExtendedSignature;
  if (p.extended) {
    p.serial = LoadLe32(b + 39);
    std::copy(b + 43, b + 54, p.label.begin());
    std::copy(b + 54, b + 62, p.fs_type.begin());
  }
  return p;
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

BootFields NewBootFields(const Geometry& g, const VolumeSpot& spot, std::uint32_t serial) {
  BootFields fields;
  fields.heads = static_cast<std::uint16_t>(g.heads);
  fields.track_sectors = static_cast<std::uint16_t>(g.sectors);
  fields.hidden = spot.hidden;
  fields.serial = serial;
  std::memcpy(fields.label.data(), "NO NAME    ", 11);
  return fields;
}

std::uint32_t VolumeSerial(std::int64_t seconds, bool utc) {
  std::tm t{};
  if (!SysCivilTime(seconds, utc, t)) t = std::tm{};
  // Date and time words added pairwise, so that volumes made a second apart differ.
  const std::uint32_t high =
      static_cast<std::uint32_t>(((t.tm_mon + 1) << 8 | t.tm_mday) + (t.tm_sec << 8));
  const std::uint32_t low =
      static_cast<std::uint32_t>((t.tm_hour << 8 | t.tm_min) + t.tm_year + 1900);
  return (high & 0xFFFF) << 16 | (low & 0xFFFF);
}

}  // namespace quarnel
