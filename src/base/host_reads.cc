// Host files read in order for their copy, small neighbours read ahead together on threads.
#include "base/host_reads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/system.h"

namespace quarnel {
namespace {

// A round: neighbouring files of at most a piece each, read on threads into one buffer of at
// most this many bytes before any of them is handed over.
constexpr std::size_t kRoundBytes = std::size_t{1} << 20;
constexpr std::size_t kRoundFiles = 1024;
// The first round is a small one: its reading is not shared with handing over files.
constexpr std::size_t kFirstRoundFiles = 64;
// Threads for a round: a thread for each so many files to read, four at most. Beyond four the
// system's own work on the files (in one folder, under its lock) gains little more.
constexpr std::size_t kFilesPerThread = 16;
constexpr unsigned kMostThreads = 4;

Error ReadFailed(int e, const std::string& path) {
  return e == EIO ? Error::Because(Cause::kDamaged, path,
                                   "shorter than it was; it changed while being copied")
                  : Error::System(e, path, "reading failed");
}

// The open descriptor of `source`, opened now where it is not open yet; -1 with `failed` set.
int Opened(const HostSource& source, Error& failed) {
  const int fd = source.file == nullptr ? -1 : source.file->Release();
  if (fd >= 0) return fd;
  const SysResult r = Uninterrupted([&] { return SysOpenExisting(*source.path, false); });
  if (r.error != 0) {
    failed = Error::System(r.error, *source.path, "");
    return -1;
  }
  return static_cast<int>(r.value);
}

Error Closed(int fd, const std::string& path) {
  const SysResult r = Uninterrupted([&] { return SysClose(fd); });
  return r.error == 0 ? Error() : Error::System(r.error, path, "closing failed");
}

// One file, a piece at a time through `piece`.
Error ReadInPieces(std::size_t index, const HostSource& source, std::uint8_t* piece,
                   const HostBytesTaker& take) {
  const auto size_of = [&](std::int64_t at) {
    const std::int64_t left = source.size - at;
    return left < std::int64_t{kHostPiece} ? static_cast<std::size_t>(left) : kHostPiece;
  };
  if (source.path == nullptr) {
    for (std::int64_t at = 0; at < source.size; at += std::int64_t{kHostPiece}) {
      if (Error e = take(index, source.held + at, at, size_of(at))) return e;
    }
    return {};
  }
  Error failed;
  const int fd = Opened(source, failed);
  if (fd < 0) return failed;
  for (std::int64_t at = 0; at < source.size && !failed;) {
    const std::size_t n = size_of(at);
    if (int e = ReadExactly(fd, piece, n, at)) {
      failed = ReadFailed(e, *source.path);
    } else {
      failed = take(index, piece, at, n);
    }
    at += static_cast<std::int64_t>(n);
  }
  Error closed = Closed(fd, *source.path);
  return failed ? failed : closed;
}

// A file of a round, read whole to `at` in the round's buffer.
struct Whole {
  HostSource source;
  std::size_t at = 0;
  Error failed;  // opening or reading
  Error closed;
};

void ReadWhole(Whole& whole, std::uint8_t* buffer) {
  const HostSource& source = whole.source;
  const int fd = Opened(source, whole.failed);
  if (fd < 0) return;
  if (source.size > 0) {
    if (int e = ReadExactly(fd, buffer + whole.at, static_cast<std::size_t>(source.size), 0)) {
      whole.failed = ReadFailed(e, *source.path);
    }
  }
  whole.closed = Closed(fd, *source.path);
}

// A round: its first file's index, its files, and the buffer they are read into.
struct Round {
  std::size_t first = 0;
  std::vector<Whole> files;
  std::unique_ptr<std::uint8_t[]> buffer;
};

// Hands the files of a round over in order, as they were read.
Error HandOver(Round& round, const HostBytesTaker& take) {
  for (std::size_t k = 0; k < round.files.size(); ++k) {
    Whole& whole = round.files[k];
    if (whole.failed) return std::move(whole.failed);
    const HostSource& source = whole.source;
    if (source.size > 0) {
      const std::uint8_t* bytes =
          source.path == nullptr ? source.held : round.buffer.get() + whole.at;
      if (Error e = take(round.first + k, bytes, 0, static_cast<std::size_t>(source.size))) {
        return e;
      }
    }
    if (whole.closed) return std::move(whole.closed);
  }
  round.files.clear();
  return {};
}

// Hands `ready` over while the files of `next` are read, on `threads` threads at once: one
// hands over, the others read, and it reads too once it is done.
Error ReadWhileHanding(Round& ready, Round& next, unsigned threads, const HostBytesTaker& take) {
  std::atomic<bool> handing{false};
  std::atomic<std::size_t> unread{0};
  Error handed;
  SysTogether(threads, [&] {
    if (!handing.exchange(true)) handed = HandOver(ready, take);
    for (std::size_t k = unread++; k < next.files.size(); k = unread++) {
      if (next.files[k].source.path != nullptr) ReadWhole(next.files[k], next.buffer.get());
    }
  });
  return handed;
}

// The files from `first` on for a round: files of at most a piece, as many as fit; `reads` gets
// how many of them are to be read.
void PlanRound(std::size_t first, std::size_t count, const HostSourceAt& source, std::size_t most,
               Round& round, std::size_t& reads) {
  round.first = first;
  round.files.clear();
  std::size_t bytes = 0;
  reads = 0;
  for (std::size_t j = first; j < count && round.files.size() < most; ++j) {
    HostSource s = source(j);
    if (s.size > std::int64_t{kHostPiece}) break;
    const std::size_t size = static_cast<std::size_t>(s.size);
    const bool read = s.path != nullptr;
    if (read && bytes + size > kRoundBytes) break;
    round.files.push_back({s, read ? bytes : 0, {}, {}});
    if (read) {
      bytes += size;
      ++reads;
    }
  }
}

}  // namespace

Error ReadHostFiles(std::size_t count, const HostSourceAt& source, const HostBytesTaker& take) {
  // Two rounds: one read and waiting to be handed over, the next being read meanwhile.
  Round ready;
  Round next;
  std::unique_ptr<std::uint8_t[]> piece;
  for (std::size_t i = 0; i < count;) {
    std::size_t reads = 0;
    PlanRound(i, count, source, i == 0 ? kFirstRoundFiles : kRoundFiles, next, reads);
    const unsigned threads = ThreadsFor(reads, kFilesPerThread, kMostThreads);
    if (threads >= 2) {
      // Not cleared: only the bytes read are ever handed over.
      if (!next.buffer) next.buffer.reset(new std::uint8_t[kRoundBytes]);
      if (Error e = ReadWhileHanding(ready, next, threads, take)) return e;
      i += next.files.size();
      std::swap(ready, next);
      continue;
    }
    // Too few small files to share out, or a big one: one at a time, in pieces, once the files
    // before them are handed over.
    if (Error e = HandOver(ready, take)) return e;
    if (!piece) piece.reset(new std::uint8_t[kHostPiece]);
    const std::size_t end = i + std::max<std::size_t>(next.files.size(), 1);
    for (; i < end; ++i) {
      if (Error e = ReadInPieces(i, source(i), piece.get(), take)) return e;
    }
  }
  return HandOver(ready, take);
}

}  // namespace quarnel
