// An exact reference for the unit texts, in 128-bit arithmetic, written apart from the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace reference {

/// round(size / divisor, 2 decimals), halves up, with the unit of the first divisor below size.
inline std::string UNITTEXT(std::uint64_t size, bool binary) {
  static constexpr std::uint64_t BIN[] = {1u << 30, 1u << 20, 1u << 10, 1};
  static constexpr std::uint64_t DEC[] = {1000000000, 1000000, 1000, 1};
  static const char* const BINSUFFIX[] = {" GiB", " MiB", " KiB", " bytes"};
  static const char* const DECSUFFIX[] = {" GB", " MB", " KB", " bytes"};
  for (int r = 0; r < 4; ++r) {
    std::uint64_t d = binary ? BIN[r] : DEC[r];
    if (d >= size) continue;
    unsigned __int128 scaled = static_cast<unsigned __int128>(size) * 100 * 2 + d;
    unsigned __int128 hundredths = scaled / (2 * static_cast<unsigned __int128>(d));
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%02u%s",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned>(hundredths % 100), binary ? BINSUFFIX[r] : DECSUFFIX[r]);
    return text;
  }
  return "";
}

}  // namespace reference
