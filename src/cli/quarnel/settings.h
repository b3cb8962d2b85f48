// The run settings: the program's whole state for one run, in one static instance.
#pragma once

#include <cstdint>

#include "base/shortstring.h"
#include "image/sector.h"

namespace quarnel {

struct RunSettings {
  std::uint16_t cylinders;  // geometry as given on the command line
  std::uint16_t heads;
  std::uint16_t sectors;       // sectors per track
  std::int32_t sector_size;    // bytes per sector; always 512
  std::int32_t total_sectors;  // heads x sectors x cylinders
  std::int64_t drive_size;     // bytes in the drive area of the image
  std::int64_t file_size;      // bytes in the image file: the sector plus the drive area
  ShortString aboot_name;      // name of the AutoBoot sector file
  ShortString image_name;      // name of the HDD image file
  bool always_yes;             // answer every question yes without asking
  bool always_no;              // answer every question no without asking; wins over always_yes
  ABootSector aboot_sector;    // the record written at the start of both files
};

/// The one instance, zero before the defaults are set.
extern RunSettings settings;

/// The defaults that a run starts from and the help text shows.
inline constexpr std::uint16_t kDefaultCylinders = 128;
inline constexpr std::uint16_t kDefaultHeads = 16;
inline constexpr std::uint16_t kDefaultSectors = 63;
inline constexpr std::string_view kDefaultAbootName = "absector.bin";
inline constexpr std::string_view kDefaultImageName = "hardfile.aboot";

/// Empties the sector and puts the defaults into the run settings.
void SetDefaults();

/// Computes total_sectors, drive_size and file_size from the geometry.
void ComputeSizes();

}  // namespace quarnel
