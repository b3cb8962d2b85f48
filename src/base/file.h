// An open file that its owner closes: when the owner is done with it, or earlier through
// Close() where the owner must know whether the close worked (a file written to the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace quarnel {

class File {
 public:
  File() = default;
  /// Takes over the open descriptor `fd` (-1: none).
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.Release()) {}
  File& operator=(File&& other) noexcept;
  /// Closes the file if it is still open; a failure then has nobody left to hear of it.
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  /// Closes the file now; a failed close is an Error naming `path`. The descriptor is given
  /// back to the system either way.
  Error Close(const std::string& path);

  /// Hands the descriptor over to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// Moves all of `count` bytes at `offset` of the file `fd` in or out, continuing after a
/// partial transfer; the error, or 0. A transfer of nothing is EIO: a file that ends early,
/// or a disk that takes no more.
int ReadExactly(int fd, void* bytes, std::size_t count, std::int64_t offset);
int WriteExactly(int fd, const void* bytes, std::size_t count, std::int64_t offset);

/// Writes all of `count` bytes at the current position of `fd` (a pipe, a FIFO, a device),
/// continuing after a partial write; the error, or 0 (EIO where the system takes nothing).
int WriteInOrder(int fd, const void* bytes, std::size_t count);

}  // namespace quarnel
