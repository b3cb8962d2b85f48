// The AutoBoot sector: the 512-byte record at the start of both output files.
#include "image/sector.h"

#include <cstring>

#include "base/byte_order.h"

namespace quarnel {
void FillAbootSector(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors) {
  std::memcpy(sector + kSignatureOffset, kAbootSignature, sizeof kAbootSignature);
  // The three fields do not overlap, so the order of the stores is free. 128 cylinders become the
  // bytes 0x00 0x80 at offsets 12 and 13.
  StoreBe16(sector + kCylindersOffset, cylinders);
  StoreBe16(sector + kHeadsOffset, heads);
  StoreBe16(sector + kSectorsOffset, sectors);
}

bool ReadAbootSector(const ABootSector& sector, std::uint16_t& cylinders, std::uint16_t& heads,
                     std::uint16_t& sectors) {
  // All eight bytes count, the three zeros too. The outputs are set only past this test, so on
  // false they keep their values.
  if (std::memcmp(sector + kSignatureOffset, kAbootSignature, sizeof kAbootSignature) != 0) {
    return false;
  }
  cylinders = LoadBe16(sector + kCylindersOffset);
  heads = LoadBe16(sector + kHeadsOffset);
  sectors = LoadBe16(sector + kSectorsOffset);
  return true;
}

}  // namespace quarnel
