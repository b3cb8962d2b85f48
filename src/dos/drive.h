// A whole DOS drive planned in memory: tables, volumes, folders and what each file fills.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dos/partition.h"
#include "dos/tree.h"
#include "dos/volume.h"

namespace quarnel {

/// The choices of one run.
struct DriveOptions {
  bool dos3 = false;      // the layout DOS 3.3 can use whole
  bool labelled = false;  // C: gets `label` and an entry for it
  std::array<char, 11> label{};
  std::int64_t made = 0;  // the moment of formatting: serials, label and folder times
  bool made_utc = false;  // `made` is shown in UTC (a fixed moment), not in local time
  // The sizes of the two files that the system put on next needs in one piece from C:'s first
  // data cluster on (MS-DOS's and PC-DOS's pair): the room kept for them, where that is more
  // than kSystemRoom.
  std::array<std::uint64_t, 2> system_pair{};
};

/// Bytes to put at `offset`, counted in bytes from the start of the drive area.
struct Piece {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

/// A range that must read as zero before the pieces go in: what the volume relies on (boot
/// sector, FATs, root folder) and the clusters that folders and files fill.
struct ClearRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

/// A file's contents: `size` bytes of `source` to `offset`.
struct FileCopy {
  std::string source;
  std::uint64_t offset = 0;
  std::int64_t size = 0;
  std::uint64_t room = 0;  // the bytes its clusters take, from `offset` on
};

/// One volume as formatted.
struct VolumeReport {
  VolumeSpot spot;
  VolumeShape shape;
  std::uint64_t free_bytes = 0;
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
};

struct DrivePlan {
  DriveLayout layout;
  std::vector<std::uint8_t> first_sector;  // the drive's first sector, written last
  std::vector<ClearRange> clears;
  std::vector<Piece> pieces;  // every other table sector, boot sectors, FATs, folders
  std::vector<FileCopy> copies;
  std::vector<VolumeReport> volumes;
};

/// Plans the drive: its layout, every volume formatted, `files` on C:. Refuses a drive too
/// small for a file system and content that does not fit; the refusal names no file, for the
/// caller knows which drive it planned.
Error PlanDrive(const Geometry& geometry, const DriveOptions& options,
                const std::vector<TreeNode>& files, DrivePlan& plan);

}  // namespace quarnel
