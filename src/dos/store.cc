// The drive area of an open image, read and written with care.
#include "dos/store.h"

#include <algorithm>
#include <cstring>

#include "base/system.h"

namespace quarnel {
namespace {

// Every transfer passes through ReadAt or WriteAt, which hold it inside the drive area and turn
// its offset into a file position; errors stay plain numbers until Failed makes an Error of them.
// Zeros are treated in three ways: skipped, written only where the disk is not zero yet, or
// punched as holes. Gathered writes sit in memory until a piece that does not join, or a call of
// StoreGathered, sends them out. Holes have to be listed before a change writes into them, since
// afterwards the system no longer reports them.
constexpr std::size_t kChunk = std::size_t{64} * 1024;
constexpr std::size_t kSector = 512;

// A chunk of zeros: what holes read as, and what is written where no hole can be made.
constexpr std::uint8_t kZeros[kChunk] = {};

// Compares `count` with what is left behind `offset` instead of adding the two, so a huge offset
// cannot wrap around and pass. An empty range right at the end counts as inside.
bool Inside(const Store& store, std::uint64_t offset, std::uint64_t count) {
  const auto length = static_cast<std::uint64_t>(store.length);
  return offset <= length && count <= length - offset;
}

std::int64_t At(const Store& store, std::uint64_t offset) {
  return store.base + static_cast<std::int64_t>(offset);
}

// The error of a read or write of the drive area at `offset`, or 0. Past the end is EIO.
int ReadAt(const Store& store, std::uint64_t offset, void* bytes, std::size_t count) {
  if (!Inside(store, offset, count)) return EIO;
  return ReadExactly(store.fd, bytes, count, At(store, offset));
}

int WriteAt(Store& store, std::uint64_t offset, const void* bytes, std::size_t count) {
  if (!Inside(store, offset, count)) return EIO;
  return WriteExactly(store.fd, bytes, count, At(store, offset));
}

Error Failed(const Store& store, const char* doing, int error) {
  if (error == 0) return {};
  return Error::System(error, store.name, doing);
}

// Reads the range and writes zeros over what is not zero yet; the error, or 0.
int ZeroWhereNeeded(Store& store, std::uint64_t offset, std::uint64_t length) {
  // One static buffer serves every call, which keeps 64 KiB off the stack; two threads must not be
  // in here at once.
  static std::uint8_t chunk[kChunk];
  while (length > 0) {
    const std::size_t n = length < kChunk ? static_cast<std::size_t>(length) : kChunk;
    if (int e = ReadAt(store, offset, chunk, n)) return e;
    // One byte that is not zero gets its whole chunk written, while a chunk that reads as zero is
    // left alone and so stays a hole. A range of 100 KiB is judged as 64 KiB and then 36 KiB.
    if (!AllZero(chunk, n)) {
      if (int e = WriteAt(store, offset, kZeros, n)) return e;
    }
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  // The zeros to compare with are only one chunk long, so longer input goes chunk by chunk. With
  // `count` 0 the answer is true.
  for (; count >= kChunk; bytes += kChunk, count -= kChunk) {
    if (std::memcmp(bytes, kZeros, kChunk) != 0) return false;
  }
  return std::memcmp(bytes, kZeros, count) == 0;
}

Error StoreRead(const Store& store, std::uint64_t offset, void* bytes, std::size_t count) {
  return Failed(store, "reading failed", ReadAt(store, offset, bytes, count));
}

Error StoreWrite(Store& store, std::uint64_t offset, const void* bytes, std::size_t count) {
  return Failed(store, "writing failed", WriteAt(store, offset, bytes, count));
}

Error StoreWriteNonZero(Store& store, std::uint64_t offset, const std::uint8_t* bytes,
                        std::size_t count) {
  const std::size_t sectors = count / kSector;
  for (std::size_t s = 0; s < sectors;) {
    if (AllZero(bytes + s * kSector, kSector)) {
      ++s;
      continue;
    }
    // Neighbouring sectors with data go out in one call: of zero, data, data, zero, only 1024
    // bytes are written, at `offset` + 512.
    std::size_t end = s + 1;
    while (end < sectors && !AllZero(bytes + end * kSector, kSector)) ++end;
    if (Error e =
            StoreWrite(store, offset + s * kSector, bytes + s * kSector, (end - s) * kSector)) {
      return e;
    }
    s = end;
  }
  // Bytes behind the last whole sector are judged and written on their own, so `count` need not be
  // a multiple of 512.
  const std::size_t tail = count % kSector;
  if (tail != 0 && !AllZero(bytes + sectors * kSector, tail)) {
    return StoreWrite(store, offset + sectors * kSector, bytes + sectors * kSector, tail);
  }
  return {};
}

Error StorePut(Store& store, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t s = 0; s < count;) {
    const std::size_t n = count - s < kSector ? count - s : kSector;
    // The first sector sets the kind of the run, zero or not, and the run grows while its
    // neighbours are of the same kind. The last piece may be shorter than a sector.
    const bool zero = AllZero(bytes + s, n);
    std::size_t end = s + n;
    while (end < count) {
      const std::size_t m = count - end < kSector ? count - end : kSector;
      if (AllZero(bytes + end, m) != zero) break;
      end += m;
    }
    const int e = zero ? ZeroWhereNeeded(store, offset + s, end - s)
                       : WriteAt(store, offset + s, bytes + s, end - s);
    if (e != 0) return Failed(store, "writing failed", e);
    s = end;
  }
  return {};
}

Error StoreClear(Store& store, std::uint64_t offset, std::uint64_t length) {
  constexpr const char* kClearing = "clearing failed";
  // The punch goes straight to the file without ReadAt or WriteAt, so the range has to be checked
  // here.
  if (!Inside(store, offset, length)) return Failed(store, kClearing, EIO);
  SysResult r = Uninterrupted(
      [&] { return SysPunch(store.fd, At(store, offset), static_cast<std::int64_t>(length)); });
  if (r.error == 0) return {};
  // Only a system that cannot punch holes leads to writing zeros; another error is reported as it
  // is.
  if (r.error != EOPNOTSUPP) return Failed(store, kClearing, r.error);
  return Failed(store, kClearing, ZeroWhereNeeded(store, offset, length));
}

Error StoreGather(Store& store, Gather& gather, std::uint64_t offset, const std::uint8_t* bytes,
                  std::size_t count, std::uint64_t room) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::size_t kMost = std::size_t{1} << 20;  // bytes in one call at most
  const std::uint64_t end = gather.offset + gather.bytes.size();
  const auto file_byte = [&](std::uint64_t at) {
    return at + static_cast<std::uint64_t>(store.base);
  };
  // `offset >= end` comes before the subtraction, which would wrap otherwise. With base 512, data
  // ending at 1000 and room ending at 2048, the next piece starts at file byte 2560, below the
  // block end 4096, so it joins over a gap of 1048 zeros. Data that ends exactly on a block
  // boundary has no such gap to fill.
  const bool joins =
      !gather.bytes.empty() && offset >= end &&
      gather.bytes.size() + (offset - end) + count <= kMost &&
      (offset == end || (offset == gather.room &&
                         file_byte(offset) < (file_byte(end) + kBlock - 1) / kBlock * kBlock));
  if (!joins) {
    if (Error e = StoreGathered(store, gather)) return e;
    gather.offset = offset;
  }
  // Fills the gap with zeros when the piece joins; for a new run both offsets are equal and the
  // size stays 0.
  gather.bytes.resize(static_cast<std::size_t>(offset - gather.offset), 0);
  gather.bytes.insert(gather.bytes.end(), bytes, bytes + count);
  gather.room = room;
  return {};
}

Error StoreGathered(Store& store, Gather& gather) {
  if (gather.bytes.empty()) return {};
  Error e = StoreWrite(store, gather.offset, gather.bytes.data(), gather.bytes.size());
  // Cleared after a failed write too, so the run is not tried again and the returned error is the
  // only sign of it.
  gather.bytes.clear();
  return e;
}

Error StoreHoles(const Store& store, const std::vector<StoreRange>& ranges,
                 std::vector<StoreRange>& holes) {
  constexpr std::int64_t kBlock = 4096;  // a host file system's block, the least hole it keeps
  constexpr const char* kFinding = "finding its holes failed";
  holes.clear();
  const std::int64_t end_of_drive = store.base + store.length;
  for (const StoreRange& range : ranges) {
    if (!Inside(store, range.offset, range.length)) return Failed(store, kFinding, EIO);
    // Widened to whole blocks of the file, then held within the drive area: with base 512, 100
    // bytes at offset 4000 are file bytes 4512 to 4611, searched as 4096 to 8192.
    const std::int64_t from = std::max(store.base, At(store, range.offset) / kBlock * kBlock);
    const std::int64_t to = std::min(
        end_of_drive, (At(store, range.offset + range.length) + kBlock - 1) / kBlock * kBlock);
    for (std::int64_t at = from; at < to;) {
      const SysResult hole = Uninterrupted([&] { return SysNextHole(store.fd, at); });
      const SysResult data = hole.error != 0 || hole.value >= to
                                 ? SysResult{}
                                 : Uninterrupted([&] { return SysNextData(store.fd, hole.value); });
      // A system that cannot tell (or tells no hole that data ends) has no holes to give back.
      const bool untold =
          hole.error == EOPNOTSUPP || data.error == EOPNOTSUPP ||
          (hole.error == 0 && data.error == 0 && hole.value < to && data.value <= hole.value);
      if (untold) {
        // Drops the holes of earlier ranges too: the caller gets a complete list or none.
        holes.clear();
        return {};
      }
      if (hole.error != 0) return Failed(store, kFinding, hole.error);
      if (data.error != 0) return Failed(store, kFinding, data.error);
      if (hole.value >= to) break;
      const std::int64_t end = std::min(data.value, to);
      holes.push_back({static_cast<std::uint64_t>(hole.value - store.base),
                       static_cast<std::uint64_t>(end - hole.value)});
      at = end;
    }
  }
  return {};
}

void StoreGiveBack(Store& store, const std::vector<StoreRange>& holes) {
  for (const StoreRange& hole : holes) {
    const SysResult r = Uninterrupted([&] {
      return SysPunch(store.fd, At(store, hole.offset), static_cast<std::int64_t>(hole.length));
    });
    // The other holes would meet the same answer, so the loop ends; after a different error the
    // next hole is still tried.
    if (r.error == EOPNOTSUPP) return;
  }
}

Error StoreFlush(Store& store) {
  SysResult r = Uninterrupted([&] { return SysFlush(store.fd); });
  if (r.error != 0) return Failed(store, "flushing to the disk failed", r.error);
  // Counts only flushes that succeeded.
  ++store.flushes;
  return {};
}

}  // namespace quarnel
