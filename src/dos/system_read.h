// A DOS system as the host holds it: told by its files in a boot floppy image or a host
// folder, and read whole into memory before anything is written anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dos/folder_entry.h"
#include "dos/system_loader.h"

namespace quarnel {

/// One file of a system as the source holds it: its 8.3 name, attributes, time and bytes.
struct SystemFile {
  std::array<char, 11> name{};
  std::uint8_t attributes = 0;
  DosTime written;
  std::vector<std::uint8_t> bytes;
};

/// A system read from a boot floppy image or a folder: which DOS it is and its files, the
/// kernel's first (IO.SYS and MSDOS.SYS, IBMBIO.COM and IBMDOS.COM, or KERNEL.SYS), then
/// COMMAND.COM.
struct SystemSource {
  std::string name;  // as messages name it
  bool floppy = false;
  DosKind kind = DosKind::kNone;
  std::vector<SystemFile> files;
};

/// Reads the system of `path`: a raw PC floppy image (told by its boot sector, whatever its
/// name or size) or a host folder; times from a folder's files are local time (UTC with `utc`).
/// Refused, naming `path`: neither a floppy image nor a folder (and why), an AutoBoot image, a
/// source with no system it knows (naming what it holds), a system without COMMAND.COM, a file
/// whose chain is damaged; a read that fails is the system's error.
Error ReadSystemSource(const std::string& path, bool utc, SystemSource& source);

}  // namespace quarnel
