// The drive area of an open image, read and written with care.
#include "dos/store.h"

#include <cstring>
#include <type_traits>

#include "base/system.h"

namespace quarnel {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;
constexpr std::size_t kSector = 512;

// A chunk of zeros: what holes read as, and what is written where no hole can be made.
constexpr std::uint8_t kZeros[kChunk] = {};

template <class Bytes, class Call>
int Transfer(int fd, Bytes* bytes, std::size_t count, std::int64_t offset, bool output, Call call) {
  auto* at =
      static_cast<std::conditional_t<std::is_const_v<Bytes>, const std::uint8_t, std::uint8_t>*>(
          bytes);
  while (count > 0) {
    SysResult r = Uninterrupted([&] { return call(fd, at, count, offset); });
    if (r.error == EAGAIN) {
      WaitReady(fd, output);
      continue;
    }
    if (r.error != 0) return r.error;
    if (r.value == 0) return EIO;
    at += r.value;
    offset += r.value;
    count -= static_cast<std::size_t>(r.value);
  }
  return 0;
}

bool Inside(const Store& store, std::uint64_t offset, std::uint64_t count) {
  const auto length = static_cast<std::uint64_t>(store.length);
  return offset <= length && count <= length - offset;
}

std::int64_t At(const Store& store, std::uint64_t offset) {
  return store.base + static_cast<std::int64_t>(offset);
}

// Reads the range and writes zeros over what is not zero yet.
int ZeroWhereNeeded(Store& store, std::uint64_t offset, std::uint64_t length) {
  static std::uint8_t chunk[kChunk];
  while (length > 0) {
    const std::size_t n = length < kChunk ? static_cast<std::size_t>(length) : kChunk;
    if (int e = StoreRead(store, offset, chunk, n)) return e;
    if (!AllZero(chunk, n)) {
      if (int e = StoreWrite(store, offset, kZeros, n)) return e;
    }
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace

int ReadExactly(int fd, void* bytes, std::size_t count, std::int64_t offset) {
  return Transfer(fd, bytes, count, offset, false, SysReadAt);
}

int WriteExactly(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  return Transfer(fd, bytes, count, offset, true, SysWriteAt);
}

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  for (; count >= kChunk; bytes += kChunk, count -= kChunk) {
    if (std::memcmp(bytes, kZeros, kChunk) != 0) return false;
  }
  return std::memcmp(bytes, kZeros, count) == 0;
}

int StoreRead(const Store& store, std::uint64_t offset, void* bytes, std::size_t count) {
  if (!Inside(store, offset, count)) return EIO;
  return ReadExactly(store.fd, bytes, count, At(store, offset));
}

int StoreWrite(Store& store, std::uint64_t offset, const void* bytes, std::size_t count) {
  if (!Inside(store, offset, count)) return EIO;
  return WriteExactly(store.fd, bytes, count, At(store, offset));
}

int StoreWriteNonZero(Store& store, std::uint64_t offset, const std::uint8_t* bytes,
                      std::size_t count) {
  const std::size_t sectors = count / kSector;
  for (std::size_t s = 0; s < sectors;) {
    if (AllZero(bytes + s * kSector, kSector)) {
      ++s;
      continue;
    }
    std::size_t end = s + 1;
    while (end < sectors && !AllZero(bytes + end * kSector, kSector)) ++end;
    if (int e = StoreWrite(store, offset + s * kSector, bytes + s * kSector, (end - s) * kSector)) {
      return e;
    }
    s = end;
  }
  const std::size_t tail = count % kSector;
  if (tail != 0 && !AllZero(bytes + sectors * kSector, tail)) {
    return StoreWrite(store, offset + sectors * kSector, bytes + sectors * kSector, tail);
  }
  return 0;
}

int StorePut(Store& store, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t s = 0; s < count;) {
    const std::size_t n = count - s < kSector ? count - s : kSector;
    const bool zero = AllZero(bytes + s, n);
    std::size_t end = s + n;
    while (end < count) {
      const std::size_t m = count - end < kSector ? count - end : kSector;
      if (AllZero(bytes + end, m) != zero) break;
      end += m;
    }
    const int e = zero ? ZeroWhereNeeded(store, offset + s, end - s)
                       : StoreWrite(store, offset + s, bytes + s, end - s);
    if (e != 0) return e;
    s = end;
  }
  return 0;
}

int StoreClear(Store& store, std::uint64_t offset, std::uint64_t length) {
  if (!Inside(store, offset, length)) return EIO;
  SysResult r = Uninterrupted(
      [&] { return SysPunch(store.fd, At(store, offset), static_cast<std::int64_t>(length)); });
  if (r.error == 0) return 0;
  if (r.error != EOPNOTSUPP) return r.error;
  return ZeroWhereNeeded(store, offset, length);
}

int StoreGather(Store& store, Gather& gather, std::uint64_t offset, const std::uint8_t* bytes,
                std::size_t count, std::uint64_t room) {
  constexpr std::uint64_t kBlock = 4096;
  constexpr std::size_t kMost = std::size_t{1} << 20;  // bytes in one call at most
  const std::uint64_t end = gather.offset + gather.bytes.size();
  const auto file_byte = [&](std::uint64_t at) {
    return at + static_cast<std::uint64_t>(store.base);
  };
  const bool joins =
      !gather.bytes.empty() && offset >= end &&
      gather.bytes.size() + (offset - end) + count <= kMost &&
      (offset == end || (offset == gather.room &&
                         file_byte(offset) < (file_byte(end) + kBlock - 1) / kBlock * kBlock));
  if (!joins) {
    if (int e = StoreGathered(store, gather)) return e;
    gather.offset = offset;
  }
  gather.bytes.resize(static_cast<std::size_t>(offset - gather.offset), 0);
  gather.bytes.insert(gather.bytes.end(), bytes, bytes + count);
  gather.room = room;
  return 0;
}

int StoreGathered(Store& store, Gather& gather) {
  if (gather.bytes.empty()) return 0;
  const int e = StoreWrite(store, gather.offset, gather.bytes.data(), gather.bytes.size());
  gather.bytes.clear();
  return e;
}

int StoreFlush(Store& store) {
  SysResult r = Uninterrupted([&] { return SysFlush(store.fd); });
  if (r.error != 0) return r.error;
  ++store.flushes;
  return 0;
}

}  // namespace quarnel
