// Files that close themselves.
#include "base/file.h"

#include "base/system.h"

namespace quarnel {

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
  fd_ = -1;
  if (r.error != 0) return Error::System(r.error, path, "closing failed");
  return {};
}

}  // namespace quarnel
