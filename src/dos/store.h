// The drive area of an open image, read and written with care: every call checked, only what
// is not zero written, holes where zeros go, and nothing ever past the drive's end.
//
// quarnel-format and quarnel-drive both change drives through this module, so the rules that
// keep a drive sound when a run is cut short (what is flushed before what) live in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace quarnel {

/// The drive area of an open image: `length` bytes from `base` on in the file `fd`. Every
/// offset below counts from the drive area's start.
struct Store {
  std::string name;  // the image, as messages name it
  int fd = -1;
  std::int64_t base = 512;
  std::int64_t length = 0;
  std::uint64_t flushes = 0;  // how many flushes have gone to the disk
};

/// Whether all `count` bytes are zero.
bool AllZero(const std::uint8_t* bytes, std::size_t count);

/// Reads `count` bytes at `offset` of the drive area: "reading failed" on the image where it
/// cannot. Past the end is EIO.
Error StoreRead(const Store& store, std::uint64_t offset, void* bytes, std::size_t count);

/// Writes `count` bytes at `offset`: "writing failed" on the image where it cannot. Past the
/// end is refused with EIO before anything is written: the image's length never changes.
Error StoreWrite(Store& store, std::uint64_t offset, const void* bytes, std::size_t count);

/// Writes only the sectors of `bytes` that are not zero, in runs of neighbours; the others
/// must already read as zero. Fails as StoreWrite does.
Error StoreWriteNonZero(Store& store, std::uint64_t offset, const std::uint8_t* bytes,
                        std::size_t count);

/// Writes `bytes`, but where a sector of them is zero it only makes sure the disk reads zero
/// there (nothing is written where it already does): the drive stays sparse. Any failure,
/// even of the read that looks for zeros, is "writing failed".
Error StorePut(Store& store, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

/// Makes `length` bytes at `offset` read as zero: a hole punched where the platform can,
/// otherwise zeros written over what is not zero yet. Any failure is "clearing failed".
Error StoreClear(Store& store, std::uint64_t offset, std::uint64_t length);

/// Writes of files whose clusters follow one another, gathered into one call each. Bytes join
/// the pending run where they start right behind the room of its clusters, and the gap (the
/// unused end of the run's last cluster) lies within the disk block its data ends in (a host
/// file system's block of 4 KiB): the gap is then written as zeros into a block that is
/// written anyway, so nothing else is overwritten and no block that should stay a hole is
/// filled.
struct Gather {
  std::vector<std::uint8_t> bytes;
  std::uint64_t offset = 0;  // of the pending run, on the drive
  std::uint64_t room = 0;    // where the room of the run's clusters ends
};

/// Adds `count` bytes for `offset` to the pending run, or writes that run out and starts
/// another; `room` is where the room of their clusters ends. Fails as StoreWrite does.
Error StoreGather(Store& store, Gather& gather, std::uint64_t offset, const std::uint8_t* bytes,
                  std::size_t count, std::uint64_t room);

/// Writes the pending run out; fails as StoreWrite does.
Error StoreGathered(Store& store, Gather& gather);

/// A stretch of the drive area: `length` bytes from `offset` on.
struct StoreRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

/// Puts into `holes` the holes of the image that lie in `ranges` or in the host blocks (4 KiB)
/// they touch, as the system tells them; none where it cannot tell. Taken before a change
/// writes into `ranges`, so that StoreGiveBack can make them holes again. A failure to ask is
/// "finding its holes failed".
Error StoreHoles(const Store& store, const std::vector<StoreRange>& ranges,
                 std::vector<StoreRange>& holes);

/// Punches `holes` again where the system can, giving their room back to the host's file
/// system; nothing is written where it cannot, and a failure leaves the bytes as they are.
/// Only for holes that StoreHoles found before a change that failed wrote into them, and
/// that nothing on the disk points at: they then read as zero again, as they did before.
void StoreGiveBack(Store& store, const std::vector<StoreRange>& holes);

/// Returns once everything written is on the disk: "flushing to the disk failed" where not.
Error StoreFlush(Store& store);

}  // namespace quarnel
