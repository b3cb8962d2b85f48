// The run settings: the program's whole state for one run, in one static instance.
#include "cli/quarnel/settings.h"

#include <cstring>

namespace quarnel {

RunSettings settings;

void SetDefaults() {
  std::memset(settings.aboot_sector, 0, sizeof settings.aboot_sector);
  settings.sector_size = 512;
  settings.aboot_name = kDefaultAbootName;
  settings.image_name = kDefaultImageName;
  settings.cylinders = kDefaultCylinders;
  settings.heads = kDefaultHeads;
  settings.sectors = kDefaultSectors;
  settings.always_yes = false;
  settings.always_no = false;
}

void ComputeSizes() {
  // 32-bit arithmetic is enough: within the geometry limits the product is at most 1032192.
  std::uint32_t sectors = std::uint32_t{settings.heads} * settings.sectors;
  sectors *= settings.cylinders;
  settings.total_sectors = static_cast<std::int32_t>(sectors);
  settings.drive_size = std::int64_t{settings.total_sectors} * std::int64_t{settings.sector_size};
  settings.file_size = settings.drive_size + kAbootSectorSize;
}

}  // namespace quarnel
