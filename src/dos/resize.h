// A drive given a new geometry: its tables and volumes laid out anew as quarnel-format lays out
// that size, and each volume's tree copied into the new volume of the same letter, entry for
// entry (short and long names, attributes, every time and date, case flags, the order DIR
// shows), its files byte for byte, the label, and a system that booted placed first as SYS
// places it, under our loader for that DOS.
//
// Everything is read and judged before the first write. The new image is made beside the old
// one, its drive read once in the order of its trees and written once in order, only what is
// not zero, with no host file in between; it takes the old one's place only once it is whole
// and flushed, so a run cut at any point leaves the old image as it was, or the new one whole.
// Memory stays small whatever the drive holds: the FATs, and the folders on the path being
// copied, never the files' data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dos/check.h"
#include "dos/layout.h"
#include "dos/partition.h"
#include "dos/system.h"
#include "dos/transfer.h"

namespace quarnel {

/// What a resize is asked.
struct ResizeRequest {
  std::string image;
  Geometry geometry;     // the new one, within what a bridgeboard addresses
  bool dos3 = false;     // the layout DOS 3.3 can use whole (kept anyway where the drive has it)
  std::int64_t now = 0;  // the moment: the serial of a volume whose boot sector has none
  bool utc = false;
};

/// One volume of the new drive.
struct ResizedVolume {
  VolumeSpot spot;
  VolumeShape shape;
  bool carried = false;             // the old drive's volume of its letter went onto it
  DosKind system = DosKind::kNone;  // the DOS it boots
  bool room_kept = false;           // the room for SYS stays free: the first data clusters
  bool room_given_up = false;       // the files take some of it: only the free clusters are left
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
  std::uint64_t free_bytes = 0;
};

/// What a run did, for the words its caller finds for it.
struct ResizeRun {
  Geometry old_geometry;
  bool dos3 = false;  // the new drive has the DOS 3.3 layout
  DriveLayout layout;
  std::vector<ResizedVolume> volumes;
  std::vector<char> dropped;  // the old drive's letters, empty, that the new layout lacks
  Checked checked;            // a volume damaged or holding a cut move: what its check found
  bool writing = false;       // the new image was begun
};

/// Resizes the drive of `request.image` (see the top of this file). Refused before anything
/// is written, the image untouched: a drive with no DOS volume or tables that cannot be read,
/// a partition that is no FAT volume, a damaged volume (its damage in `run.checked`), a volume
/// holding a file or folder under two names, which a cut move leaves (those in `run.checked`
/// too), a letter holding files or folders that the new layout lacks, a volume whose tree
/// does not fit its new one (saying how much it needs), a drive too small for a file system.
/// `progress` is told the bytes of the clusters to write, and as they are written.
Error ResizeDrive(const ResizeRequest& request, ResizeRun& run, const CopyProgress& progress = {});

}  // namespace quarnel
