// Repairing a FAT volume: what the check finds mended, keeping every byte that still belongs to
// a file, each mend a change in the order no cut can turn into damage.
//
// A repair goes in rounds, each checked first. A round copies what cross-linked files read
// into free clusters (the data, then the FAT of the new chains: still lost, were it cut
// there); then sets the entries and chains right (the FAT, then the entries, then a second
// name removed); what that cuts off a chain becomes lost, and the last round saves every lost
// chain as FILE0000.CHK onward in the root (in a new folder FOUND.000 where the root has too
// little room). Where the first FAT breaks chains that another copy keeps whole, that copy is
// taken first. A cut at any call leaves the volume no worse than before, and the repair run
// again goes on from there, to the end an uncut one reaches; a volume the check finds clean
// is not written at all.
#pragma once

#include <string>
#include <vector>

#include "dos/check.h"
#include "dos/folder_entry.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// What a repair did: a line per mend ("C:\A.TXT: its size set to 4096 bytes"), those it could
/// not do and why, and the check of the volume afterwards.
struct Repaired {
  std::vector<std::string> mended;
  std::vector<std::string> failed;  // "C:\B.TXT: no room to copy its shared clusters"
  Checked after;
};

/// Repairs the mounted `volume`; new entries get the time `made`. Fails on the image at the
/// first read or write that does, with the rounds before it on the disk.
Error RepairVolume(Store& store, Volume& volume, DosTime made, Repaired& repaired);

}  // namespace quarnel
