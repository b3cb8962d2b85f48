// Host files read in order for their copy onto a drive, small neighbours read ahead together on
// a few threads: opening, reading and closing a file costs the system about as much as the
// bytes it holds, and files of a few kilobytes are most of what a tree of thousands holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/file.h"

namespace quarnel {

/// A host file to copy: `size` bytes of the file at `path`, read from `file` where it is open
/// already (it is closed once read) or opened by its path; or, where `path` is null, the
/// `size` bytes at `held`, in memory already.
struct HostSource {
  const std::string* path = nullptr;
  File* file = nullptr;
  std::int64_t size = 0;
  const std::uint8_t* held = nullptr;
};

/// The most bytes handed over at once: a file's bytes come in pieces of this size, the last
/// one shorter.
inline constexpr std::size_t kHostPiece = std::size_t{64} * 1024;

/// The file `index`, for the read.
using HostSourceAt = std::function<HostSource(std::size_t index)>;
/// Takes `count` bytes of the file `index`, those from `at` on; an error ends the run.
using HostBytesTaker = std::function<Error(std::size_t index, const std::uint8_t* bytes,
                                           std::int64_t at, std::size_t count)>;

/// Hands the bytes of the files 0 to `count` - 1 to `take`, file after file and each in order,
/// an empty file none. The first failure ends it, as the order of the files meets it: a file
/// that cannot be opened or read, or that has become shorter than `size` (damaged: it changed
/// while being copied), what `take` returns, then a file whose closing failed. Files past that
/// one may have been read, never handed over.
Error ReadHostFiles(std::size_t count, const HostSourceAt& source, const HostBytesTaker& take);

}  // namespace quarnel
