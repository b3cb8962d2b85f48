// The run settings: the program's whole state for one run, in one static instance.
#pragma once

#include <cstdint>

#include "base/shortstring.h"
#include "image/sector.h"

namespace quarnel {

struct RunSettings {
  std::uint16_t CYLINDERS;  // geometry as given on the command line
  std::uint16_t HEADS;
  std::uint16_t SECTORS;      // sectors per track
  std::int32_t SECTORSIZE;    // bytes per sector; always 512
  std::int32_t TOTALSECTORS;  // HEADS x SECTORS x CYLINDERS
  std::int64_t DRIVESIZE;     // bytes in the drive area of the image
  std::int64_t FILESIZE;      // bytes in the image file: the sector plus the drive area
  SHORTSTRING ABOOTNAME;      // name of the AutoBoot sector file
  SHORTSTRING IMAGENAME;      // name of the HDD image file
  bool ALWAYSYES;             // answer every question yes without asking
  bool ALWAYSNO;              // answer every question no without asking; wins over ALWAYSYES
  ABootSector ABOOTSECTOR;    // the record written at the start of both files
};

/// The one instance, zero before the defaults are set.
extern RunSettings SETTINGS;

/// The defaults that a run starts from and the help text shows.
inline constexpr std::uint16_t DEFAULTCYLINDERS = 128;
inline constexpr std::uint16_t DEFAULTHEADS = 16;
inline constexpr std::uint16_t DEFAULTSECTORS = 63;
inline constexpr std::string_view DEFAULTABOOTNAME = "absector.bin";
inline constexpr std::string_view DEFAULTIMAGENAME = "hardfile.aboot";

/// Empties the sector and puts the defaults into the run settings.
void SETDEFAULTS();

/// Computes TOTALSECTORS, DRIVESIZE and FILESIZE from the geometry.
void COMPUTESIZES();

}  // namespace quarnel
