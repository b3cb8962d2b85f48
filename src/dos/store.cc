// The drive area of an open image, read and written with care.
#include "dos/store.h"

#include <cstring>
#include <type_traits>

#include "base/system.h"

namespace quarnel {
namespace {

constexpr std::size_t CHUNK = std::size_t{64} * 1024;
constexpr std::size_t SECTOR = 512;

// A chunk of zeros: what holes read as, and what is written where no hole can be made.
constexpr std::uint8_t ZEROS[CHUNK] = {};

template <class Bytes, class Call>
int TRANSFER(int fd, Bytes* bytes, std::size_t count, std::int64_t offset, bool output, Call call) {
  auto* at =
      static_cast<std::conditional_t<std::is_const_v<Bytes>, const std::uint8_t, std::uint8_t>*>(
          bytes);
  while (count > 0) {
    SysResult r = UNINTERRUPTED([&] { return call(fd, at, count, offset); });
    if (r.error == EAGAIN) {
      WAITREADY(fd, output);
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

bool INSIDE(const Store& store, std::uint64_t offset, std::uint64_t count) {
  const auto length = static_cast<std::uint64_t>(store.length);
  return offset <= length && count <= length - offset;
}

std::int64_t AT(const Store& store, std::uint64_t offset) {
  return store.base + static_cast<std::int64_t>(offset);
}

// Reads the range and writes zeros over what is not zero yet.
int ZEROWHERENEEDED(Store& store, std::uint64_t offset, std::uint64_t length) {
  static std::uint8_t chunk[CHUNK];
  while (length > 0) {
    const std::size_t n = length < CHUNK ? static_cast<std::size_t>(length) : CHUNK;
    if (int e = STOREREAD(store, offset, chunk, n)) return e;
    if (!ALLZERO(chunk, n)) {
      if (int e = STOREWRITE(store, offset, ZEROS, n)) return e;
    }
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace

int READEXACTLY(int fd, void* bytes, std::size_t count, std::int64_t offset) {
  return TRANSFER(fd, bytes, count, offset, false, SYSREADAT);
}

int WRITEEXACTLY(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  return TRANSFER(fd, bytes, count, offset, true, SYSWRITEAT);
}

bool ALLZERO(const std::uint8_t* bytes, std::size_t count) {
  for (; count >= CHUNK; bytes += CHUNK, count -= CHUNK) {
    if (std::memcmp(bytes, ZEROS, CHUNK) != 0) return false;
  }
  return std::memcmp(bytes, ZEROS, count) == 0;
}

int STOREREAD(const Store& store, std::uint64_t offset, void* bytes, std::size_t count) {
  if (!INSIDE(store, offset, count)) return EIO;
  return READEXACTLY(store.fd, bytes, count, AT(store, offset));
}

int STOREWRITE(Store& store, std::uint64_t offset, const void* bytes, std::size_t count) {
  if (!INSIDE(store, offset, count)) return EIO;
  return WRITEEXACTLY(store.fd, bytes, count, AT(store, offset));
}

int STOREWRITENONZERO(Store& store, std::uint64_t offset, const std::uint8_t* bytes,
                      std::size_t count) {
  const std::size_t sectors = count / SECTOR;
  for (std::size_t s = 0; s < sectors;) {
    if (ALLZERO(bytes + s * SECTOR, SECTOR)) {
      ++s;
      continue;
    }
    std::size_t end = s + 1;
    while (end < sectors && !ALLZERO(bytes + end * SECTOR, SECTOR)) ++end;
    if (int e = STOREWRITE(store, offset + s * SECTOR, bytes + s * SECTOR, (end - s) * SECTOR)) {
      return e;
    }
    s = end;
  }
  const std::size_t tail = count % SECTOR;
  if (tail != 0 && !ALLZERO(bytes + sectors * SECTOR, tail)) {
    return STOREWRITE(store, offset + sectors * SECTOR, bytes + sectors * SECTOR, tail);
  }
  return 0;
}

int STOREPUT(Store& store, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t s = 0; s < count;) {
    const std::size_t n = count - s < SECTOR ? count - s : SECTOR;
    const bool zero = ALLZERO(bytes + s, n);
    std::size_t end = s + n;
    while (end < count) {
      const std::size_t m = count - end < SECTOR ? count - end : SECTOR;
      if (ALLZERO(bytes + end, m) != zero) break;
      end += m;
    }
    const int e = zero ? ZEROWHERENEEDED(store, offset + s, end - s)
                       : STOREWRITE(store, offset + s, bytes + s, end - s);
    if (e != 0) return e;
    s = end;
  }
  return 0;
}

int STORECLEAR(Store& store, std::uint64_t offset, std::uint64_t length) {
  if (!INSIDE(store, offset, length)) return EIO;
  SysResult r = UNINTERRUPTED(
      [&] { return SYSPUNCH(store.fd, AT(store, offset), static_cast<std::int64_t>(length)); });
  if (r.error == 0) return 0;
  if (r.error != EOPNOTSUPP) return r.error;
  return ZEROWHERENEEDED(store, offset, length);
}

int STOREGATHER(Store& store, Gather& gather, std::uint64_t offset, const std::uint8_t* bytes,
                std::size_t count, std::uint64_t room) {
  constexpr std::uint64_t BLOCK = 4096;
  constexpr std::size_t MOST = std::size_t{1} << 20;  // bytes in one call at most
  const std::uint64_t end = gather.offset + gather.bytes.size();
  const auto filebyte = [&](std::uint64_t at) {
    return at + static_cast<std::uint64_t>(store.base);
  };
  const bool joins =
      !gather.bytes.empty() && offset >= end &&
      gather.bytes.size() + (offset - end) + count <= MOST &&
      (offset == end ||
       (offset == gather.room && filebyte(offset) < (filebyte(end) + BLOCK - 1) / BLOCK * BLOCK));
  if (!joins) {
    if (int e = STOREGATHERED(store, gather)) return e;
    gather.offset = offset;
  }
  gather.bytes.resize(static_cast<std::size_t>(offset - gather.offset), 0);
  gather.bytes.insert(gather.bytes.end(), bytes, bytes + count);
  gather.room = room;
  return 0;
}

int STOREGATHERED(Store& store, Gather& gather) {
  if (gather.bytes.empty()) return 0;
  const int e = STOREWRITE(store, gather.offset, gather.bytes.data(), gather.bytes.size());
  gather.bytes.clear();
  return e;
}

int STOREFLUSH(Store& store) {
  SysResult r = UNINTERRUPTED([&] { return SYSFLUSH(store.fd); });
  if (r.error != 0) return r.error;
  ++store.flushes;
  return 0;
}

}  // namespace quarnel
