// Messages of the DOS front ends.
#include "front/say.h"

#include <cstring>

#include "base/system.h"

namespace quarnel {

bool EMIT(int fd, std::string_view text) {
  while (!text.empty()) {
    SysResult r = UNINTERRUPTED([&] { return SYSWRITE(fd, text.data(), text.size()); });
    if (r.error == EAGAIN) {
      WAITREADY(fd, true);
      continue;
    }
    if (r.error != 0 || r.value <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(r.value));
  }
  return true;
}

int SAYAS(std::string_view program, std::string_view text, int status) {
  std::string line(program);
  line.append(": ").append(text).append("\n");
  (void)EMIT(STDERR, line);  // nowhere left to report a failure of this write
  return status;
}

std::string ERRORTEXT(std::string_view doing, int error) {
  return std::string(doing) + ": " + std::strerror(error);
}

}  // namespace quarnel
