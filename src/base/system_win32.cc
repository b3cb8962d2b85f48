// The platform seam on Windows: the C runtime's descriptors, with the Win32 calls that it lacks.
//
// Names and arguments travel as UTF-8 inside the program and as UTF-16 to and from the system,
// so a name with characters outside ASCII names the same file that the user typed.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>

#include "base/shortstring.h"
#include "base/system.h"

namespace quarnel {
namespace {

SysResult RESULT(std::int64_t value) {
  if (value < 0) return {0, errno != 0 ? errno : EIO};
  return {value, 0};
}

HANDLE OSHANDLE(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The C runtime would otherwise end the process, with a message box, on a closed standard
// handle; the call then simply fails with EBADF, as it does on POSIX.
void IGNOREINVALIDPARAMETER(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// Marks the file sparse, so that the part a length change adds takes no disk space. A file
// system without sparse files refuses; the file is then still correct, only not sparse.
void MARKSPARSE(HANDLE h) {
  DWORD returned = 0;
  (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

}  // namespace

void SYSSTART() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  (void)::_set_invalid_parameter_handler(IGNOREINVALIDPARAMETER);
  // Bytes in, bytes out: no carriage return added before a line feed, none taken away.
  (void)::_setmode(STDIN, _O_BINARY);
  (void)::_setmode(STDOUT, _O_BINARY);
}

SysResult SYSOPEN(std::string_view name) {
  wchar_t path[SHORTSTRING::CAPACITY + 1];  // UTF-8 never needs more UTF-16 units than bytes
  int units = name.empty() ? 0
                           : ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                                   static_cast<int>(name.size()), path,
                                                   SHORTSTRING::CAPACITY);
  if (units <= 0) return {0, EINVAL};
  path[units] = L'\0';
  errno = 0;
  return RESULT(::_wopen(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE));
}

SysResult SYSPOSITION(int fd) {
  errno = 0;
  return RESULT(::_lseeki64(fd, 0, SEEK_CUR));
}

SysResult SYSSEEK(int fd, std::int64_t position) {
  errno = 0;
  return RESULT(::_lseeki64(fd, position, SEEK_SET));
}

// The runtime's own length change fills a grown part with written zeros; moving the end of
// the file makes it in one step. The position is kept, as a length change on POSIX keeps it.
SysResult SETLENGTH(int fd, std::int64_t length) {
  HANDLE h = OSHANDLE(fd);
  LARGE_INTEGER size{};
  LARGE_INTEGER here{};
  LARGE_INTEGER target{};
  target.QuadPart = length;
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size) ||
      !::SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
    return {0, EBADF};
  }
  if (length > size.QuadPart) MARKSPARSE(h);
  bool ok = ::SetFilePointerEx(h, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  bool back = ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!ok) return {0, ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO};
  if (!back) return {0, EIO};
  return {length, 0};
}

SysResult SYSWRITE(int fd, const void* bytes, std::size_t count) {
  errno = 0;
  return RESULT(::_write(fd, bytes, static_cast<unsigned>(count)));
}

SysResult SYSREAD(int fd, void* bytes, std::size_t count) {
  errno = 0;
  SysResult r = RESULT(::_read(fd, bytes, static_cast<unsigned>(count)));
  // A pipe whose writer has gone reads as its end, as on POSIX.
  if (r.error == EPIPE) return {0, 0};
  return r;
}

SysResult SYSCLOSE(int fd) {
  errno = 0;
  return RESULT(::_close(fd));
}

// A console, not merely a character device: the null device is one too, and output to it
// should be buffered like output to a file.
bool ISTERMINAL(int fd) {
  DWORD mode = 0;
  HANDLE h = OSHANDLE(fd);
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Descriptors of the C runtime do not refuse transfers for the moment; should one ever do so,
// waiting a little before the next try keeps the loop from spinning.
void WAITREADY(int, bool) { ::Sleep(1); }

char** UTF8ARGUMENTS(int argc, wchar_t** wide) {
  // At most 32767 UTF-16 units on a command line; each becomes at most three bytes.
  static char bytes[3 * 32768 + 32768];
  static char* argv[32768 + 1];
  std::size_t used = 0;
  int count = argc < 32768 ? argc : 32768;
  for (int i = 0; i < count; ++i) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, bytes + used,
                                  static_cast<int>(sizeof bytes - used), nullptr, nullptr);
    if (n <= 0) {
      bytes[used] = '\0';
      n = 1;
    }
    argv[i] = bytes + used;
    used += static_cast<std::size_t>(n);
  }
  argv[count] = nullptr;
  return argv;
}

}  // namespace quarnel
