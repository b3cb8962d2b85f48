// The run settings: the program's whole state for one run, in one static instance.
#include "front/settings.h"

#include <cstring>

namespace quarnel {

RunSettings SETTINGS;

void SETDEFAULTS() {
  std::memset(SETTINGS.ABOOTSECTOR, 0, sizeof SETTINGS.ABOOTSECTOR);
  SETTINGS.SECTORSIZE = 512;
  SETTINGS.ABOOTNAME = DEFAULTABOOTNAME;
  SETTINGS.IMAGENAME = DEFAULTIMAGENAME;
  SETTINGS.CYLINDERS = DEFAULTCYLINDERS;
  SETTINGS.HEADS = DEFAULTHEADS;
  SETTINGS.SECTORS = DEFAULTSECTORS;
  SETTINGS.ALWAYSYES = false;
  SETTINGS.ALWAYSNO = false;
}

void COMPUTESIZES() {
  // 32-bit arithmetic is enough: within the geometry limits the product is at most 1032192.
  std::uint32_t sectors = std::uint32_t{SETTINGS.HEADS} * SETTINGS.SECTORS;
  sectors *= SETTINGS.CYLINDERS;
  SETTINGS.TOTALSECTORS = static_cast<std::int32_t>(sectors);
  SETTINGS.DRIVESIZE = std::int64_t{SETTINGS.TOTALSECTORS} * std::int64_t{SETTINGS.SECTORSIZE};
  SETTINGS.FILESIZE = SETTINGS.DRIVESIZE + ABOOTSECTORSIZE;
}

}  // namespace quarnel
