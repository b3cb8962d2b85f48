// The AutoBoot sector: the 512-byte record at the start of both output files.
#pragma once

#include <cstdint>

namespace quarnel {

inline constexpr int ABOOTSECTORSIZE = 512;

using ABootSector = std::uint8_t[ABOOTSECTORSIZE];

/// Byte offsets of the fields; the geometry is stored heads first, not in C,H,S order.
inline constexpr int SIGNATUREOFFSET = 0;
inline constexpr int HEADSOFFSET = 8;
inline constexpr int SECTORSOFFSET = 10;
inline constexpr int CYLINDERSOFFSET = 12;

/// The signature: the letters "ABOOT" and three zero bytes, stored as one 8-byte piece.
inline constexpr std::uint8_t ABOOTSIGNATURE[8] = {'A', 'B', 'O', 'O', 'T', 0, 0, 0};

/// The largest geometry an AutoBoot drive can have; every value starts at 1.
inline constexpr std::uint16_t MOSTCYLINDERS = 1024;
inline constexpr std::uint16_t MOSTHEADS = 16;
inline constexpr std::uint16_t MOSTSECTORS = 63;

/// Puts the signature and the geometry (big-endian on any host) into `sector`; every other
/// byte keeps the value it had, which the run has already set to zero.
void FILLABOOTSECTOR(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors);

/// Takes the geometry out of `sector`; false when it does not start with the signature.
bool READABOOTSECTOR(const ABootSector& sector, std::uint16_t& cylinders, std::uint16_t& heads,
                     std::uint16_t& sectors);

}  // namespace quarnel
