// The AutoBoot sector: the 512-byte record at the start of both output files.
#pragma once

#include <cstdint>

namespace quarnel {

inline constexpr int kAbootSectorSize = 512;

using ABootSector = std::uint8_t[kAbootSectorSize];

/// Byte offsets of the fields; the geometry is stored heads first, not in C,H,S order.
inline constexpr int kSignatureOffset = 0;
inline constexpr int kHeadsOffset = 8;
inline constexpr int kSectorsOffset = 10;
inline constexpr int kCylindersOffset = 12;

/// The signature: the letters "ABOOT" and three zero bytes, stored as one 8-byte piece.
inline constexpr std::uint8_t kAbootSignature[8] = {'A', 'B', 'O', 'O', 'T', 0, 0, 0};

/// The largest geometry an AutoBoot drive can have; every value starts at 1.
inline constexpr std::uint16_t kMostCylinders = 1024;
inline constexpr std::uint16_t kMostHeads = 16;
inline constexpr std::uint16_t kMostSectors = 63;

/// Puts the signature and the geometry (big-endian on any host) into `sector`; every other
/// byte keeps the value it had, which the run has already set to zero.
void FillAbootSector(ABootSector& sector, std::uint16_t cylinders, std::uint16_t heads,
                     std::uint16_t sectors);

/// Takes the geometry out of `sector`; false when it does not start with the signature.
bool ReadAbootSector(const ABootSector& sector, std::uint16_t& cylinders, std::uint16_t& heads,
                     std::uint16_t& sectors);

}  // namespace quarnel
