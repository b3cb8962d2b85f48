// The VHD container: the 512-byte footer that ends every VHD, and the header and block table
// of a dynamic one. Every field is big-endian, on any host.
#include "image/vhd.h"

#include <cstring>

namespace quarnel {
namespace {

constexpr std::uint8_t FOOTERCOOKIE[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
constexpr std::uint8_t HEADERCOOKIE[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};
constexpr std::uint8_t CREATOR[4] = {'q', 'r', 'n', 'l'};
constexpr std::uint8_t HOSTWINDOWS[4] = {'W', 'i', '2', 'k'};  // what every reader expects
constexpr std::uint32_t FEATURES = 2;                          // always set
constexpr std::uint32_t VERSION = 0x00010000;
constexpr int FOOTERCHECKSUM = 64;
constexpr int HEADERCHECKSUM = 36;

void PUT(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

std::uint64_t GET(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// The ones' complement of the sum of every byte but the checksum's own four.
std::uint32_t CHECKSUM(const std::uint8_t* bytes, int count, int skip) {
  std::uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (i < skip || i >= skip + 4) sum += bytes[i];
  }
  return ~sum;
}

}  // namespace

void VHDFOOTERBYTES(const VhdFooter& footer, std::uint8_t out[VHDFOOTERSIZE]) {
  std::memset(out, 0, VHDFOOTERSIZE);
  std::memcpy(out, FOOTERCOOKIE, 8);
  PUT(out + 8, FEATURES, 4);
  PUT(out + 12, VERSION, 4);
  PUT(out + 16, footer.dataoffset, 8);
  PUT(out + 24, footer.timestamp, 4);
  std::memcpy(out + 28, CREATOR, 4);
  PUT(out + 32, VERSION, 4);  // the creator's version
  std::memcpy(out + 36, HOSTWINDOWS, 4);
  PUT(out + 40, footer.originalsize, 8);
  PUT(out + 48, footer.currentsize, 8);
  PUT(out + 56, footer.cylinders, 2);
  out[58] = footer.heads;
  out[59] = footer.sectors;
  PUT(out + 60, footer.type, 4);
  std::memcpy(out + 68, footer.identifier, 16);
  // Byte 84, the saved state, and the reserved rest stay zero.
  PUT(out + FOOTERCHECKSUM, CHECKSUM(out, VHDFOOTERSIZE, FOOTERCHECKSUM), 4);
}

bool READVHDFOOTER(const std::uint8_t in[VHDFOOTERSIZE], VhdFooter& footer) {
  if (std::memcmp(in, FOOTERCOOKIE, 8) != 0) return false;
  if (GET(in + FOOTERCHECKSUM, 4) != CHECKSUM(in, VHDFOOTERSIZE, FOOTERCHECKSUM)) return false;
  footer.dataoffset = GET(in + 16, 8);
  footer.timestamp = static_cast<std::uint32_t>(GET(in + 24, 4));
  footer.originalsize = GET(in + 40, 8);
  footer.currentsize = GET(in + 48, 8);
  footer.cylinders = static_cast<std::uint16_t>(GET(in + 56, 2));
  footer.heads = in[58];
  footer.sectors = in[59];
  footer.type = static_cast<std::uint32_t>(GET(in + 60, 4));
  std::memcpy(footer.identifier, in + 68, 16);
  return true;
}

void VHDHEADERBYTES(const VhdHeader& header, std::uint8_t out[VHDHEADERSIZE]) {
  std::memset(out, 0, VHDHEADERSIZE);
  std::memcpy(out, HEADERCOOKIE, 8);
  PUT(out + 8, ~std::uint64_t{0}, 8);  // the next structure: none
  PUT(out + 16, header.tableoffset, 8);
  PUT(out + 24, VERSION, 4);
  PUT(out + 28, header.entries, 4);
  PUT(out + 32, header.blocksize, 4);
  PUT(out + HEADERCHECKSUM, CHECKSUM(out, VHDHEADERSIZE, HEADERCHECKSUM), 4);
}

bool READVHDHEADER(const std::uint8_t in[VHDHEADERSIZE], VhdHeader& header) {
  if (std::memcmp(in, HEADERCOOKIE, 8) != 0) return false;
  if (GET(in + HEADERCHECKSUM, 4) != CHECKSUM(in, VHDHEADERSIZE, HEADERCHECKSUM)) return false;
  header.tableoffset = GET(in + 16, 8);
  header.entries = static_cast<std::uint32_t>(GET(in + 28, 4));
  header.blocksize = static_cast<std::uint32_t>(GET(in + 32, 4));
  const std::uint32_t size = header.blocksize;
  return size >= VHDSECTOR && (size & (size - 1)) == 0;
}

// The rule tries 17 sectors per track with as few heads as hold the size (at least 4), then 31
// and 63 sectors with 16 heads, and past what 63 sectors can hold 255.
void VHDSIZEGEOMETRY(std::uint64_t sectors, std::uint16_t& cylinders, std::uint8_t& heads,
                     std::uint8_t& track) {
  constexpr std::uint64_t MOST = 65535ull * 16 * 255;
  if (sectors > MOST) sectors = MOST;
  std::uint64_t h = 16;
  std::uint64_t t = 255;
  std::uint64_t trackheads = sectors / t;  // cylinders times heads
  if (sectors < 65535ull * 16 * 63) {
    t = 17;
    trackheads = sectors / t;
    h = (trackheads + 1023) / 1024;
    if (h < 4) h = 4;
    if (trackheads >= h * 1024 || h > 16) {
      t = 31;
      h = 16;
      trackheads = sectors / t;
    }
    if (trackheads >= h * 1024) {
      t = 63;
      h = 16;
      trackheads = sectors / t;
    }
  }
  cylinders = static_cast<std::uint16_t>(trackheads / h);
  heads = static_cast<std::uint8_t>(h);
  track = static_cast<std::uint8_t>(t);
}

std::uint32_t VHDBITMAPBYTES(std::uint32_t blocksize) {
  const std::uint32_t bytes = (blocksize / VHDSECTOR + 7) / 8;
  return (bytes + VHDSECTOR - 1) / VHDSECTOR * VHDSECTOR;
}

std::uint32_t VHDBLOCKENTRY(const std::uint8_t* table, std::uint32_t index) {
  return static_cast<std::uint32_t>(GET(table + std::size_t{index} * 4, 4));
}

// The first sector is the highest bit of the first byte.
bool VHDSECTORPRESENT(const std::uint8_t* bitmap, std::uint32_t sector) {
  return (bitmap[sector / 8] >> (7 - sector % 8) & 1) != 0;
}

}  // namespace quarnel
