// Files that close themselves.
#include "base/file.h"

#include <type_traits>

#include "base/system.h"

namespace quarnel {
namespace {

// One loop for both directions: a const Bytes makes the cursor const as well, so reads and writes
// share the counting. After 4 of 10 bytes the cursor and the offset are 4 further on and 6 remain.
template <class Bytes, class Call>
int Transfer(int fd, Bytes* bytes, std::size_t count, std::int64_t offset, bool output, Call call) {
  auto* at =
      static_cast<std::conditional_t<std::is_const_v<Bytes>, const std::uint8_t, std::uint8_t>*>(
          bytes);
  while (count > 0) {
    SysResult r = Uninterrupted([&] { return call(fd, at, count, offset); });
    // A descriptor that is not ready is waited for, then the same bytes are tried again.
    if (r.error == EAGAIN) {
      WaitReady(fd, output);
      continue;
    }
    if (r.error != 0) return r.error;
    // Without this a transfer of nothing would repeat forever, as count would not shrink.
    if (r.value == 0) return EIO;
    at += r.value;
    offset += r.value;
    count -= static_cast<std::size_t>(r.value);
  }
  return 0;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close("");
    fd_ = other.Release();
  }
  return *this;
}

File::~File() { (void)Close(""); }

Error File::Close(const std::string& path) {
  if (fd_ < 0) return {};
  SysResult r = Uninterrupted([&] { return SysClose(fd_); });
  // Cleared before the error is looked at, so a failed close is not tried again by the destructor.
  fd_ = -1;
  if (r.error != 0) return Error::System(r.error, path, "closing failed");
  return {};
}

int ReadExactly(int fd, void* bytes, std::size_t count, std::int64_t offset) {
  return Transfer(fd, bytes, count, offset, false, SysReadAt);
}

int WriteExactly(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  return Transfer(fd, bytes, count, offset, true, SysWriteAt);
}

// The offset that Transfer counts is dropped here; the descriptor's own position moves on instead.
int WriteInOrder(int fd, const void* bytes, std::size_t count) {
  return Transfer(
      fd, bytes, count, 0, true,
      [](int to, const void* b, std::size_t n, std::int64_t) { return SysWrite(to, b, n); });
}

}  // namespace quarnel
