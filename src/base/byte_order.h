// Numbers in bytes: little-endian as DOS keeps them, big-endian as the AutoBoot sector and VHDs
// keep them. Explicit shifts, never a cast onto the bytes, so every host gives the same bytes.
#pragma once

#include <cstdint>

namespace quarnel {

inline std::uint16_t LoadLe16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}
inline std::uint32_t LoadLe32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
inline void StoreLe16(std::uint8_t* b, std::uint16_t value) {
  b[0] = static_cast<std::uint8_t>(value);
  b[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreLe32(std::uint8_t* b, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t LoadBe16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
inline std::uint32_t LoadBe32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
         std::uint32_t{b[3]};
}
inline std::uint64_t LoadBe64(const std::uint8_t* b) {
  return std::uint64_t{LoadBe32(b)} << 32 | LoadBe32(b + 4);
}
inline void StoreBe16(std::uint8_t* b, std::uint16_t value) {
  b[0] = static_cast<std::uint8_t>(value >> 8);
  b[1] = static_cast<std::uint8_t>(value);
}
inline void StoreBe32(std::uint8_t* b, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
inline void StoreBe64(std::uint8_t* b, std::uint64_t value) {
  StoreBe32(b, static_cast<std::uint32_t>(value >> 32));
  StoreBe32(b + 4, static_cast<std::uint32_t>(value));
}

}  // namespace quarnel
