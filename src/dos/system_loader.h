// What each DOS's system is and what its loader needs: the names of its files, where a boot
// sector's loader wants them, telling the system on a volume and whether its boot sector loads
// it, and our loader for it put into a boot sector.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dos/folder_entry.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// The systems that SYS knows, each told by its files.
enum class DosKind { kNone, kMsDos, kPcDos, kFreeDos };

/// "MS-DOS", "PC-DOS", "FreeDOS" ("no DOS" for kNone).
std::string_view DosKindName(DosKind kind);

/// A DOS and the 8.3 names of its system files, in the order SYS places them.
struct KnownSystem {
  DosKind kind;
  const char* first;
  const char* second;  // nullptr where the DOS has one file
};

/// Every DOS that SYS knows, in the order a volume's root is searched for one.
inline constexpr KnownSystem kKnownSystems[] = {
    {DosKind::kMsDos, "IO      SYS", "MSDOS   SYS"},
    {DosKind::kPcDos, "IBMBIO  COM", "IBMDOS  COM"},
    {DosKind::kFreeDos, "KERNEL  SYS", nullptr},
};

/// The shell that goes with every system.
inline constexpr char kCommandCom[] = "COMMAND COM";

/// The most that our FreeDOS loader reads: whole clusters from 0060:0000 up to 27000h.
inline constexpr std::uint32_t kMostKernelBytes = 0x27000 - 0x600;

/// Whether the DOS's kernel is a pair of files that its loader wants as root entries 0 and 1,
/// the first in one piece from the first data cluster (MS-DOS and PC-DOS).
bool IsPair(DosKind kind);

/// Whether the 11 bytes of `name` are `text`.
bool SameName(const std::array<char, 11>& name, const char* text);

/// Whether `name` is the name of a system file of any DOS that SYS knows, or COMMAND.COM.
bool IsSystemName(const std::array<char, 11>& name);

/// The clusters of `cluster_bytes` that `bytes` take.
std::uint32_t ClustersFor(std::uint64_t bytes, std::uint32_t cluster_bytes);

/// Whether `chain` runs from `first` on without a gap.
bool Contiguous(const std::vector<std::uint16_t>& chain, std::uint32_t first);

/// Puts our loader for `kind` into the boot sector `boot`: the jump in front of the BPB and
/// the code behind it, the BPB and the signature as they are.
void PutLoader(DosKind kind, std::uint8_t* boot);

/// The volume's boot sector `boot` with our loader for `kind` behind the jump: the BPB and
/// everything else as it is, and the 55AA signature.
std::array<std::uint8_t, 512> BootWithLoader(DosKind kind, const std::uint8_t* boot);

/// The system found in a volume's root, and whether its boot sector can load it.
struct SystemFound {
  DosKind kind = DosKind::kNone;
  std::vector<Entry> files;  // its system files among the root's entries (COMMAND.COM not)
  bool ours = false;         // the boot sector holds our loader for it
  bool loads = false;        // the boot sector is a loader of that DOS, and the files lie
                             // where that loader wants them
};

/// Tells the system among the entries of a volume's root (`root`) and judges its boot sector
/// `boot` (the volume's first 512 bytes). A DOS's files are a system where the boot sector
/// loads them or they are marked as system files; files that merely bear its names are none.
SystemFound FindSystem(const Volume& volume, const std::vector<Entry>& root,
                       const std::uint8_t* boot);

/// Reads the root and the boot sector of `volume` and tells its system (see FindSystem).
Error ReadSystem(const Store& store, const Volume& volume, SystemFound& found);

}  // namespace quarnel
