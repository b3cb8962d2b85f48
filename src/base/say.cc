// Messages of the DOS front ends.
#include "base/say.h"

#include <cstdlib>
#include <ctime>

#include "base/system.h"

namespace quarnel {

bool Emit(int fd, std::string_view text) {
  while (!text.empty()) {
    SysResult r = Uninterrupted([&] { return SysWrite(fd, text.data(), text.size()); });
    // The descriptor is full for the moment: `text` is untouched, so the same bytes are offered
    // again after the wait.
    if (r.error == EAGAIN) {
      WaitReady(fd, true);
      continue;
    }
    // A write that takes 0 bytes counts as failed, since retrying it could loop forever.
    if (r.error != 0 || r.value <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(r.value));
  }
  return true;
}

int SayAs(std::string_view program, std::string_view text, int status) {
  std::string line(program);
  line.append(": ").append(text).append("\n");
  (void)Emit(kStderr, line);  // nowhere left to report a failure of this write
  return status;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only 1 takes `one`; 0 gives "0 files".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool Now(std::int64_t& seconds, bool& utc) {
  const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
  if (fixed == nullptr || *fixed == '\0') {
    seconds = static_cast<std::int64_t>(std::time(nullptr));
    utc = false;
    return true;
  }
  seconds = 0;
  for (const char* p = fixed; *p != '\0'; ++p) {
    // Checked before multiplying, so the next digit, even a 9, cannot overflow. Signs and spaces
    // are refused too; `seconds` then holds a partial value and `utc` is unset.
    if (*p < '0' || *p > '9' || seconds > (INT64_MAX - 9) / 10) return false;
    seconds = seconds * 10 + (*p - '0');
  }
  utc = true;
  return true;
}

}  // namespace quarnel
