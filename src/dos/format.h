// Preparing the drive area of an AutoBoot image for DOS in one step: everything checked
// before the first write, then the volumes, a flush, and the partition table last.
//
// Everything is checked before the first write: the image, its geometry and length, every
// name and the room. Then the volumes go in (tables of logical drives, boot sectors, FATs,
// folders, files), everything is flushed to the disk, and only then the drive's first sector
// with the partition table: a run that fails before that leaves the first sector zero, so the
// drive still counts as empty and the same command can be repeated. Over a drive in use
// (`force`), its first sector is cleared and flushed before anything else, so that an old
// table never stands over a half-made volume.
//
// Only what is not zero is written. Where the new volumes must read as zero (their boot
// sectors, FATs and root folders, and the clusters the files take), a hole is punched first;
// where the platform cannot punch one, zeros are written over whatever is not zero there.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "dos/drive.h"
#include "dos/image.h"
#include "dos/system_read.h"

namespace quarnel {

/// What quarnel-format is asked to do.
struct FormatRequest {
  bool force = false;  // format a drive whose first sector is not empty
  DriveOptions options;
  std::string image;
  std::vector<std::string> files;  // copied onto C:
  // The system put onto C: once the drive is made (see PutSystem): its names and its room
  // are checked with everything else, before the first write.
  const SystemSource* system = nullptr;
};

/// What a run did, for the words its caller finds for it.
struct FormatRun {
  DrivePlan plan;
  std::vector<Error> tree_problems;  // each file that cannot be copied, and why
  bool writing = false;              // the writing began: a failure leaves the drive empty...
  bool table_written = false;        // ...unless the drive's first sector holds the new table
};

/// Opens the image into `image`, checks it and everything to copy, and prepares the drive;
/// the image is closed at the end, and a failed close is the error. The first failure ends
/// the run; where the files to copy fail their check, `run.tree_problems` says of each why
/// (and the Error is a refusal with no words of its own): among them a file that would stand
/// in C:'s root under the name of a file of `request.system`. A system that would not fit on
/// the drive as planned is refused as sys refuses it, before anything is written.
Error FormatDrive(const FormatRequest& request, AutoBootImage& image, FormatRun& run);

/// What was made: the drive, each volume, what went onto C:, and (unless a system follows,
/// `system`) how the drive comes to boot.
std::string FormatReport(const std::string& image, const Geometry& geometry, const DrivePlan& plan,
                         bool system = false);

}  // namespace quarnel
