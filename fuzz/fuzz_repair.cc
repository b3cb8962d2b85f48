// Fuzzes the repair over damaged drives, as fuzz_check damages them: each volume mounted is
// repaired, then mounted and checked again. Nothing may crash, hang or fail to read or write
// inside the image; what the check finds afterwards is only what repair cannot mend (or what
// it said it could not, for want of room); and a second repair changes nothing.
#include <unistd.h>

#include <string>
#include <vector>

#include "damaged_drive.h"
#include "dos/check.h"
#include "dos/drive.h"
#include "dos/partition.h"
#include "dos/repair.h"
#include "dos/volume.h"
#include "fuzz_support.h"

namespace {

using damaged_drive::Base;
using damaged_drive::Bases;
using damaged_drive::ImageFd;
using damaged_drive::Put;
using fuzz_support::Require;
using namespace quarnel;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Base& base = Bases()[data[0] % Bases().size()];
  const int fd = ImageFd();
  // A repair writes anywhere in the volume: every input starts from the whole drive.
  Require(::ftruncate(fd, 0) == 0);
  Put(fd, base.bytes, 0, base.bytes.size());
  (void)damaged_drive::Damage(fd, base, data, size);
  Store store = damaged_drive::StoreOf(fd, base, data[1]);
  Drive drive;
  if (ReadDrive(store, base.geometry, drive)) return 0;
  for (const VolumeSpot& spot : drive.spots) {
    Volume v;
    if (Mount(store, spot, v)) continue;
    Repaired r;
    Require(!RepairVolume(store, v, DosTime{}, r).failed());
    Volume again;
    Require(!Mount(store, spot, again).failed());
    Checked checked;
    Require(!CheckVolume(store, again, checked).failed());
    for (const Problem& p : checked.problems) {
      Require(p.fix.kind == FixKind::kNone || !r.failed.empty());
    }
    // What the repair saw at its end is what a fresh check sees.
    Require(checked.problems.size() == r.after.problems.size());
    Repaired second;
    Require(!RepairVolume(store, again, DosTime{}, second).failed());
    Require(second.mended.empty() || !r.failed.empty());
  }
  return 0;
}
