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

}  // namespace

void FILLABOOTSECTOR(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors) {
  std::memcpy(sector + SIGNATUREOFFSET, ABOOTSIGNATURE, sizeof ABOOTSIGNATURE);
  PUTBIGENDIAN16(sector, CYLINDERSOFFSET, cylinders);
  PUTBIGENDIAN16(sector, HEADSOFFSET, heads);
  PUTBIGENDIAN16(sector, SECTORSOFFSET, sectors);
}

}  // namespace quarnel
