// A DOS system placed onto a volume: its placement planned as that DOS's own SYS places it
// (everything refused before the first write), and carried out in the safe order of every
// change, the boot sector with our loader for that DOS last.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

/// A planned placement, in two changes: the first (the one PlanSystem is given) takes the old
/// system away where the new one needs its room (`clears_first`); the second, `place`, over
/// the volume as the first leaves it (`after`), holds the new system's files, FAT and entries.
/// `boot` is the volume's new boot sector; `lines` says what is done, one line each.
struct SystemPlan {
  DosKind kind = DosKind::kNone;
  bool clears_first = false;
  std::unique_ptr<Volume> after;
  std::unique_ptr<Change> place;
  std::array<std::uint8_t, 512> boot{};
  std::vector<std::string> lines;
};

/// Plans the placement of `source` on the volume that `changing` holds open and checked, in
/// `change` and `plan`. The system there (told by FindSystem, and counted as one where its
/// boot sector loads it or its files are marked as a system's) is replaced: by the same DOS
/// always, by another with `overwrite`; its clusters and root entries are free for the new
/// one. Refused, before anything is written, with the reason and what to do: a volume the
/// drive does not boot from (without `any_volume`), a boot sector whose BPB a loader cannot
/// use, files of the user's that hold the names of the system's files (without `overwrite`,
/// naming them), root entries 0 and 1 or the first clusters taken by other files (naming
/// them), too little room or a full root, a system of another DOS (without `overwrite`).
Error PlanSystem(Changing& changing, const SystemSource& source, const SystemRequest& request,
                 Change& change, SystemPlan& plan);

/// PlanSystem without the checks of the drive around the volume: the placement on the volume
/// that `change` holds as it stands in memory (its folders through FolderAt), `boot` being its
/// boot sector. quarnel-format plans a system with it on a volume not yet written.
Error PlanPlacement(Change& change, const std::uint8_t* boot, const SystemSource& source,
                    const SystemRequest& request, SystemPlan& plan);

/// Writes the planned system out: where the old system goes first, its entries and then its
/// chains freed, each flushed; then the new system's data, FAT and entries (each flushed, as
/// Commit does) and only then the boot sector, flushed. A cut leaves at worst lost clusters,
/// and a volume with the old system whole, with the new one whole (the old boot sector before
/// it), or with none, every other file whole: never half a system. `clearing` says whether the
/// old system's removal began, so that a failure from there on can say that it may be gone.
Error PutSystem(Change& change, const SystemPlan& plan, bool& clearing);

}  // namespace quarnel
