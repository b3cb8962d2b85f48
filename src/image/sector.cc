// The AutoBoot sector: the 512-byte record at the start of both output files.
#include "image/sector.h"

#include <cstring>

namespace quarnel {
namespace {

// High byte first, whatever the host's own byte order.
void PUTBIGENDIAN16(ABootSector& sector, int offset, std::uint16_t value) {
  sector[offset] = static_cast<std::uint8_t>(value >> 8);
  sector[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t GETBIGENDIAN16(const ABootSector& sector, int offset) {
  return static_cast<std::uint16_t>(sector[offset] << 8 | sector[offset + 1]);
}

}  // namespace

void FILLABOOTSECTOR(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors) {
  std::memcpy(sector + SIGNATUREOFFSET, ABOOTSIGNATURE, sizeof ABOOTSIGNATURE);
  PUTBIGENDIAN16(sector, CYLINDERSOFFSET, cylinders);
  PUTBIGENDIAN16(sector, HEADSOFFSET, heads);
  PUTBIGENDIAN16(sector, SECTORSOFFSET, sectors);
}

bool READABOOTSECTOR(const ABootSector& sector, std::uint16_t& cylinders, std::uint16_t& heads,
                     std::uint16_t& sectors) {
  if (std::memcmp(sector + SIGNATUREOFFSET, ABOOTSIGNATURE, sizeof ABOOTSIGNATURE) != 0) {
    return false;
  }
  cylinders = GETBIGENDIAN16(sector, CYLINDERSOFFSET);
  heads = GETBIGENDIAN16(sector, HEADSOFFSET);
  sectors = GETBIGENDIAN16(sector, SECTORSOFFSET);
  return true;
}

}  // namespace quarnel
