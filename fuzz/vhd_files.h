// VHDs that our own writer makes of a drive: what the VHD fuzz target reads back and what its
// seeds (fuzz/vhd_seeds.cc) are made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/vhd.h"

namespace fuzz_vhd {

using quarnel::kVhdFooterSize;
using quarnel::kVhdHeaderSize;
using quarnel::kVhdSector;

/// The drive (whole sectors) followed by the footer of a fixed VHD of it.
inline std::vector<std::uint8_t> FixedVhdOf(const std::vector<std::uint8_t>& drive) {
  quarnel::VhdIdentifier identifier;
  identifier.Mix(drive.data(), drive.size(), 0);
  const quarnel::VhdFooter footer = quarnel::FixedVhdFooter(1, 1, 1, drive.size(), 0, identifier);
  std::vector<std::uint8_t> file = drive;
  file.resize(drive.size() + kVhdFooterSize);
  quarnel::VhdFooterBytes(footer, file.data() + drive.size());
  return file;
}

/// A dynamic VHD of the drive (whole sectors) in blocks of four sectors, laid out by our header
/// and footer writers: a block of zeros left out of the table, each zero sector left out of its
/// block's bitmap (its bytes in the file made non-zero, which must not show when read).
inline std::vector<std::uint8_t> DynamicVhdOf(const std::vector<std::uint8_t>& drive) {
  constexpr std::uint32_t kBlock = 4 * kVhdSector;
  const auto blocks = static_cast<std::uint32_t>((drive.size() + kBlock - 1) / kBlock);
  const std::size_t table_at = 512 + kVhdHeaderSize;
  const std::size_t table_bytes = (std::size_t{blocks} * 4 + 511) / 512 * 512;
  std::vector<std::uint8_t> file(table_at + table_bytes, 0xFF);
  quarnel::VhdFooter footer;
  footer.type = quarnel::kVhdDynamic;
  footer.data_offset = 512;
  footer.current_size = footer.original_size = drive.size();
  std::uint8_t footer_bytes[kVhdFooterSize];
  quarnel::VhdFooterBytes(footer, footer_bytes);
  std::memcpy(file.data(), footer_bytes, sizeof footer_bytes);
  quarnel::VhdHeader header;
  header.table_offset = table_at;
  header.entries = blocks;
  header.block_size = kBlock;
  quarnel::VhdHeaderBytes(header, file.data() + 512);
  const std::uint32_t bitmap = quarnel::VhdBitmapBytes(kBlock);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::size_t from = std::size_t{b} * kBlock;
    const std::size_t part = drive.size() - from < kBlock ? drive.size() - from : kBlock;
    bool zero = true;
    for (std::size_t i = 0; i < part; ++i) zero = zero && drive[from + i] == 0;
    if (zero) continue;
    const auto entry = static_cast<std::uint32_t>(file.size() / kVhdSector);
    for (std::size_t i = 0; i < 4; ++i) {
      file[table_at + std::size_t{b} * 4 + i] = static_cast<std::uint8_t>(entry >> (24 - 8 * i));
    }
    const std::size_t at = file.size();
    file.resize(at + bitmap + kBlock, 0xA5);
    std::memset(file.data() + at, 0, bitmap);
    for (std::size_t s = 0; s * kVhdSector < part; ++s) {
      const std::uint8_t* sector = drive.data() + from + s * kVhdSector;
      bool empty = true;
      for (int i = 0; i < kVhdSector; ++i) empty = empty && sector[i] == 0;
      if (empty) continue;
      file[at + s / 8] |= static_cast<std::uint8_t>(0x80 >> (s % 8));
      std::memcpy(file.data() + at + bitmap + s * kVhdSector, sector, kVhdSector);
    }
  }
  file.insert(file.end(), footer_bytes, footer_bytes + sizeof footer_bytes);
  return file;
}

}  // namespace fuzz_vhd
