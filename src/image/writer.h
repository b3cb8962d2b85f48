// The file writer: create or empty a file, put the sector at its start, set its length.
#pragma once

#include <cstdint>

#include "base/shortstring.h"
#include "image/sector.h"

namespace quarnel {

/// An output file for the time of one WriteImageFile call. Positions and counts are bytes.
struct ImageFile {
  ShortString
      name;         // passed to the system unchanged: relative names start at the current directory
  int handle = -1;  // the system's descriptor while open
  bool open = false;
  bool in_use = false;  // another program holds the file: it is left as it was
};

/// Creates or opens the file `name`, locks it as a change of the drive programs locks an image,
/// empties it, writes `sector` at its start and makes the file exactly `length` bytes long
/// (length >= 512). Returns true on success, the close included; false when any step failed,
/// with `in_use` set where another program (an emulator, a change of ours) holds the file,
/// which is then left as it was. Prints nothing: the caller reports.
bool WriteImageFile(const ShortString& name, std::int64_t length, const ABootSector& sector,
                    bool& in_use);

/// Moves the position of the open `file` to `length` and cuts the file there, so a shorter file
/// grows with zero bytes. A failure shows only as the pending I/O error.
void VSetFileSize(ImageFile& file, std::int64_t length);

}  // namespace quarnel
