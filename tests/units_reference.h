// An exact reference for the unit texts, in exact 128-bit arithmetic, written apart from the
// program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace reference {

/// (size × 200 + d) ÷ (2 × d) worked out exactly in 128 bits, by long division one bit at a
/// time, so that it needs no 128-bit type: 32-bit targets have none. The quotient fits in 64
/// bits for every size and divisor the ladders hold.
inline std::uint64_t Hundredths(std::uint64_t size, std::uint64_t d) {
  // size × 200 + d as two 64-bit halves: size = high × 2^32 + low.
  const std::uint64_t low = (size & 0xFFFFFFFFu) * 200;
  const std::uint64_t high = (size >> 32) * 200;
  std::uint64_t lo = low + (high << 32);
  std::uint64_t hi = (high >> 32) + (lo < low ? 1 : 0);
  lo += d;
  if (lo < d) ++hi;
  const std::uint64_t divisor = 2 * d;  // at most 2^31
  std::uint64_t remainder = 0;
  std::uint64_t quotient = 0;
  for (int bit = 127; bit >= 0; --bit) {
    std::uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1;
    remainder = remainder << 1 | next;
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  return quotient;
}

/// round(size / divisor, 2 decimals), halves up, with the unit of the first divisor below size.
inline std::string UnitText(std::uint64_t size, bool binary) {
  static constexpr std::uint64_t kBin[] = {1u << 30, 1u << 20, 1u << 10, 1};
  static constexpr std::uint64_t kDec[] = {1000000000, 1000000, 1000, 1};
  static const char* const kBinSuffix[] = {" GiB", " MiB", " KiB", " bytes"};
  static const char* const kDecSuffix[] = {" GB", " MB", " KB", " bytes"};
  for (int r = 0; r < 4; ++r) {
    std::uint64_t d = binary ? kBin[r] : kDec[r];
    if (d >= size) continue;
    std::uint64_t hundredths = Hundredths(size, d);
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%02u%s",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned>(hundredths % 100), binary ? kBinSuffix[r] : kDecSuffix[r]);
    return text;
  }
  return "";
}

}  // namespace reference
