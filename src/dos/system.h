// A DOS system put onto a volume from the host: the system told by its files in a boot floppy
// image or a host folder, its placement on the volume planned as that DOS's own SYS places it
// (everything refused before the first write), and carried out in the safe order of every
// change, the boot sector with our loader for that DOS last.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dos/change.h"
#include "dos/folder_entry.h"
#include "dos/mounted.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// The systems that SYS knows, each told by its files.
enum class DosKind { kNone, kMsDos, kPcDos, kFreeDos };

/// "MS-DOS", "PC-DOS", "FreeDOS" ("no DOS" for kNone).
std::string_view DosKindName(DosKind kind);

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

/// The system found in a volume's root, and whether its boot sector can load it.
struct SystemFound {
  DosKind kind = DosKind::kNone;
  std::vector<Entry> files;  // its system files among the root's entries (COMMAND.COM not)
  bool ours = false;         // the boot sector holds our loader for it
  bool loads = false;        // the boot sector is a loader of that DOS, and the files lie
                             // where that loader wants them
};

/// Tells the system among the entries of a volume's root (`root`) and judges its boot sector
/// `boot` (the volume's first 512 bytes).
SystemFound FindSystem(const Volume& volume, const std::vector<Entry>& root,
                       const std::uint8_t* boot);

/// Reads the root and the boot sector of `volume` and tells its system (see FindSystem).
Error ReadSystem(const Store& store, const Volume& volume, SystemFound& found);

/// What the command asks beyond the source.
struct SystemRequest {
  char letter = 0;          // the volume (0: C:)
  bool any_volume = false;  // a volume the drive does not boot from is allowed
  bool overwrite = false;   // a system of another DOS may be replaced
};

/// A planned placement: the change holds the files, the FAT and the entries, `boot` the
/// volume's new boot sector; `lines` says what is done, one line each.
struct SystemPlan {
  DosKind kind = DosKind::kNone;
  std::array<std::uint8_t, 512> boot{};
  std::vector<std::string> lines;
};

/// Plans the placement of `source` on the volume that `changing` holds open and checked, in
/// `change`. Refused, before anything is written, with the reason and what to do: a volume the
/// drive does not boot from (without `any_volume`), a boot sector whose BPB a loader cannot
/// use, root entries 0 and 1 or the first clusters taken by other files (naming them), too
/// little room or a full root, a system of another DOS (without `overwrite`).
Error PlanSystem(Changing& changing, const SystemSource& source, const SystemRequest& request,
                 Change& change, SystemPlan& plan);

/// Writes the planned system out: the files' data, the FAT, the entries (each flushed, as
/// Commit does) and only then the boot sector, flushed. A cut before the boot sector leaves the
/// old one, which finds a whole system (the old or, of the same DOS, the new) or none (where
/// --overwrite took the old away): never half a system.
Error PutSystem(Change& change, const SystemPlan& plan);

}  // namespace quarnel
