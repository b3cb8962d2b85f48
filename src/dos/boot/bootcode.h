// The boot code of our own that a prepared drive carries, as assembled bytes.
#pragma once

#include <cstdint>

namespace quarnel {

/// The drive's first sector up to its partition table: finds the active partition and starts
/// its boot sector.
extern const std::uint8_t kDriveCode[446];

/// A volume's boot sector without its BPB and 55AA: says the drive holds no system yet and
/// how to make it bootable, then waits for a key and boots again.
extern const std::uint8_t kVolumeCode[510];

}  // namespace quarnel
