// The AutoBoot sector: the 512-byte record at the start of both output files.
#include "image/sector.h"

#include <cstring>

namespace quarnel {
namespace {

// High byte first, whatever the host's own byte order.
void PutBigEndian16(ABootSector& sector, int offset, std::uint16_t value) {
  sector[offset] = static_cast<std::uint8_t>(value >> 8);
  sector[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t GetBigEndian16(const ABootSector& sector, int offset) {
  return static_cast<std::uint16_t>(sector[offset] << 8 | sector[offset + 1]);
}

}  // namespace

void FillAbootSector(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors) {
  std::memcpy(sector + kSignatureOffset, kAbootSignature, sizeof kAbootSignature);
  PutBigEndian16(sector, kCylindersOffset, cylinders);
  PutBigEndian16(sector, kHeadsOffset, heads);
  PutBigEndian16(sector, kSectorsOffset, sectors);
}

bool ReadAbootSector(const ABootSector& sector, std::uint16_t& cylinders, std::uint16_t& heads,
                     std::uint16_t& sectors) {
  if (std::memcmp(sector + kSignatureOffset, kAbootSignature, sizeof kAbootSignature) != 0) {
    return false;
  }
  cylinders = GetBigEndian16(sector, kCylindersOffset);
  heads = GetBigEndian16(sector, kHeadsOffset);
  sectors = GetBigEndian16(sector, kSectorsOffset);
  return true;
}

}  // namespace quarnel
