// A drive taken out of an AutoBoot image as a raw drive or a fixed VHD, and a raw drive or VHD
// made an AutoBoot image: the runs themselves, which the drive program's front end words.
//
// An output file is made under a name of its own beside its final one, only its non-zero
// blocks written (so a hole stays a hole), flushed, and renamed into place: a failed or cut run
// leaves nothing under the final name, and the input is only read. Standard output and a FIFO
// get the bytes in order, zeros included; a block device, where allowed, is written in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/output.h"
#include "base/system.h"
#include "dos/image.h"
#include "dos/partition.h"
#include "image/vhd.h"

namespace quarnel {

/// How a long copy is shown as it goes.
struct CopyProgress {
  std::function<void(std::int64_t total)> start;  // before the first block is read
  std::function<void(std::int64_t done)> update;  // after each block
  std::function<void()> end;                      // once the last block is out
};

/// What an export holds until its words are out: the run's owner tells a failure before the
/// new file is removed and the image closed.
struct ExportRun {
  AutoBootImage image;
  DriveOutput out;
  bool device = false;     // a block device may be written onto
  Geometry geometry;       // the image's, once it is open
  std::int64_t drive = 0;  // the bytes of drive that went out
  // With a VHD, the bytes of drive its footer says it holds: the drive's, or onto a larger
  // block device, the device's less the footer in its last sector (zeros behind the drive).
  std::int64_t vhd_size = 0;

  explicit ExportRun(std::string dest) : out(std::move(dest)) {}
};

/// Exports the drive of the AutoBoot image `name` to `run.out`, raw or (with `vhd`) as a fixed
/// VHD; onto a block device larger than the VHD of the drive, a fixed VHD of the device's
/// size, its footer in the device's last sector where readers look for it and zeros from the
/// drive's end up to it. The image must hold its whole drive and only zeros behind it. The errors
/// name the image or the output: "cannot open: ...", "cannot read: ...", "not an AutoBoot image",
/// "an AutoBoot sector of geometry C,H,S, beyond 1024,16,63", "shorter than its geometry C,H,S
/// needs", "holds data behind the drive its geometry C,H,S gives; nothing of it would go out", and
/// those of DriveOutput (what the destination is) and the output.
Error ExportDrive(const std::string& name, bool vhd, ExportRun& run, const CopyProgress& progress);

/// What an import is told on the command line.
struct ImportRequest {
  bool has_chs = false;    // -chs was given
  bool chs_valid = false;  // and is three decimal numbers
  Geometry chs;            // its numbers, not yet checked
  bool force = false;      // an existing output may be replaced
  bool device = false;     // the output may be a block device, written onto
};

/// The source of an import, open for reading and told by its contents.
struct ImportSource {
  std::string name;
  File file;
  FileInfo info;
  VhdReader reader;
  std::uint64_t table_end = 0;  // the sector past the partition table's farthest entry, or 0
};

/// What an import holds until its words are out, and what its front end words.
struct ImportRun {
  ImportSource source;
  DriveOutput out;
  Geometry geometry;       // the one chosen
  std::string from;        // where it came from ("-chs", "the VHD's footer", ...)
  std::int64_t drive = 0;  // the bytes of drive the image holds

  ImportRun(std::string source_name, std::string dest) : out(std::move(dest)) {
    source.name = std::move(source_name);
  }
};

/// The words for the kind of drive `kind` is: "raw drive", "fixed VHD", "dynamic VHD".
std::string_view DriveKindText(VhdReader::Kind kind);

/// Imports the raw drive or VHD `run.source.name` into the AutoBoot image `run.out`, of the
/// geometry the request, the VHD's footer or the drive's own sectors give. A -chs that is no
/// C,H,S is an error of Cause::kUsage, told where the source has been judged. The other
/// errors name the source or the output: "cannot open: ...", "cannot read: ...", "not a regular
/// file", "an AutoBoot image already; copy it as it is", "N sectors (B bytes), shorter than
/// the M its partition table needs" (or "that C,H,S (from ...) needs"), "its partition table
/// needs N sectors, more than the M of C,H,S (from ...)", "not whole cylinders of C,H,S: N
/// sectors past them hold data", those of VhdReader::Open, LayoutProblem, ChooseGeometry,
/// DriveOutput (what the destination is) and the output.
Error ImportDrive(const ImportRequest& request, ImportRun& run, const CopyProgress& progress);

}  // namespace quarnel
