// An AutoBoot image opened by the drive programs: the file, closed by its owner, what the
// system says of it, the geometry its AutoBoot sector gives, and its drive area as a store.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/system.h"
#include "dos/partition.h"
#include "dos/store.h"

namespace quarnel {

struct AutoBootImage {
  File file;
  FileInfo info;      // what the open file is: a regular file, its length and identity
  Geometry geometry;  // from the AutoBoot sector, within what a bridgeboard addresses
  Store store;        // the drive area: what the geometry says, never more than the file holds
  bool has_signature = false;  // the first sector was read and starts with the ABOOT signature

  AutoBootImage() = default;
  AutoBootImage(AutoBootImage&&) = default;
  AutoBootImage& operator=(AutoBootImage&&) = default;

  /// The length of the whole file that the geometry asks for.
  std::int64_t ExpectedLength() const;
};

/// Opens the image `name` (for writing too with `write`), checks that it is a regular file,
/// locks it (see LockImage), checks that it has an AutoBoot sector whose geometry a
/// bridgeboard addresses, and reads that geometry. The errors name the image: "not a regular
/// file", "in use by another program", "not an AutoBoot image (too short)", "reading failed:
/// ...", "not an AutoBoot image (no ABOOT signature)", "not an AutoBoot image (geometry C,H,S
/// out of range)". A length other than the geometry's is for the caller to judge (see
/// LengthProblem). A file shorter than `shortest` bytes is "too short", unread.
Error OpenAutoBootImage(const std::string& name, bool write, AutoBootImage& image,
                        std::int64_t shortest = 1024);

/// Locks the open image `fd` for the whole run: exclusive for a change, shared for a reader.
/// Refused at once, never waited for: "NAME: in use by another program" where another holds
/// a lock that conflicts (an emulator running on it, or another change of ours).
Error LockImage(int fd, const std::string& name, bool exclusive);

/// A refusal on the image, "N bytes, but its geometry C,H,S needs M", where the file is not
/// exactly as long as its geometry asks.
Error LengthProblem(const AutoBootImage& image);

/// Closes the image; a failed close is an error naming it.
Error CloseAutoBootImage(AutoBootImage& image);

}  // namespace quarnel
