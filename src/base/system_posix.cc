// The platform seam on POSIX systems (Linux, macOS and the BSDs).
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include "base/shortstring.h"
#include "base/system.h"

namespace quarnel {
namespace {

// Linux and the BSD family (macOS included) release the descriptor even when close reports an
// interruption; closing it again would fail on a closed descriptor, or worse, close a
// descriptor reused in between. Elsewhere an interrupted close leaves it open to be closed again.
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__)
constexpr bool CLOSERELEASESONINTERRUPT = true;
#else
constexpr bool CLOSERELEASESONINTERRUPT = false;
#endif

SysResult RESULT(std::int64_t value) {
  if (value < 0) return {0, errno};
  return {value, 0};
}

}  // namespace

void SYSSTART() {
  // A console write into a closed pipe then fails with EPIPE, and a length change past the size
  // limit with EFBIG. Setting the disposition of a valid signal cannot fail.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

SysResult SYSOPEN(std::string_view name) {
  char path[SHORTSTRING::CAPACITY + 1];
  if (name.size() > SHORTSTRING::CAPACITY) return {0, ENAMETOOLONG};
  name.copy(path, name.size());
  path[name.size()] = '\0';
  return RESULT(::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666));
}

SysResult SYSPOSITION(int fd) { return RESULT(::lseek(fd, 0, SEEK_CUR)); }

SysResult SYSSEEK(int fd, std::int64_t position) {
  return RESULT(::lseek(fd, static_cast<off_t>(position), SEEK_SET));
}

SysResult SETLENGTH(int fd, std::int64_t length) {
  if (::ftruncate(fd, static_cast<off_t>(length)) < 0) return {0, errno};
  return {length, 0};
}

SysResult SYSWRITE(int fd, const void* bytes, std::size_t count) {
  return RESULT(::write(fd, bytes, count));
}

SysResult SYSREAD(int fd, void* bytes, std::size_t count) {
  return RESULT(::read(fd, bytes, count));
}

SysResult SYSCLOSE(int fd) {
  if (::close(fd) == 0) return {};
  if (errno == EINTR && CLOSERELEASESONINTERRUPT) return {};
  return {0, errno};
}

bool ISTERMINAL(int fd) { return ::isatty(fd) == 1; }

void WAITREADY(int fd, bool output) {
  pollfd p{fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace quarnel
