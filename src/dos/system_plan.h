// A DOS system placed onto a volume: its placement planned as that DOS's own SYS places it
// (everything refused before the first write), and carried out in the safe order of every
// change, the boot sector with our loader for that DOS last.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dos/change.h"
#include "dos/mounted.h"
#include "dos/system_loader.h"
#include "dos/system_read.h"

namespace quarnel {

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
