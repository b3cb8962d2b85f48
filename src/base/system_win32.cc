// The platform seam on Windows: the C runtime's descriptors, with the Win32 calls that it lacks.
//
// Names and arguments travel as UTF-8 inside the program and as UTF-16 to and from the system,
// so a name with characters outside ASCII names the same file that the user typed.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/shortstring.h"
#include "base/system.h"

namespace quarnel {
namespace {

SysResult ResultOf(std::int64_t value) {
  if (value < 0) return {0, errno != 0 ? errno : EIO};
  return {value, 0};
}

// The runtime hands the system's handle over as an integer.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The C runtime would otherwise end the process, with a message box, on a closed standard
// handle; the call then simply fails with EBADF, as it does on POSIX.
void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// Marks the file sparse, so that the part a length change adds takes no disk space. A file
// system without sparse files refuses; the file is then still correct, only not sparse.
void MarkSparse(HANDLE h) {
  DWORD returned = 0;
  (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// A UTF-8 name as the system's UTF-16, terminated; empty when the bytes are no UTF-8.
std::wstring Wide(std::string_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), units);
  return wide;
}

std::string Narrow(const wchar_t* wide) {
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string narrow(static_cast<std::size_t>(bytes - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    default:
      return EIO;
  }
}

// Seconds since 1970 from the system's 100-nanosecond steps since 1601.
std::int64_t UnixTime(FILETIME t) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

FileInfo Info(HANDLE h) {
  FileInfo info;
  // A device (NUL, a console, a port) answers no questions about files: it is simply none.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    info.kind = FileKind::kOther;
    return info;
  }
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(h, &about)) {
    info.kind = FileKind::kUnreadable;
    info.error = ErrnoOf(::GetLastError());
    return info;
  }
  const bool folder = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.kind = folder ? FileKind::kFolder : FileKind::kFile;
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) |
                                        about.nFileSizeLow);
  info.modified = UnixTime(about.ftLastWriteTime);
  info.volume = about.dwVolumeSerialNumber;
  info.index = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  return info;
}

// Moves `fd` to `offset` for one transfer; the runtime keeps no separate position per call.
bool MoveTo(int fd, std::int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }

}  // namespace

void SysStart() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  (void)::_set_invalid_parameter_handler(IgnoreInvalidParameter);
  // Bytes in, bytes out: no carriage return added before a line feed, none taken away.
  (void)::_setmode(kStdin, _O_BINARY);
  (void)::_setmode(kStdout, _O_BINARY);
  (void)::_setmode(kStderr, _O_BINARY);
}

SysResult SysOpen(std::string_view name) {
  wchar_t path[ShortString::kCapacity + 1];  // UTF-8 never needs more UTF-16 units than bytes
  int units = name.empty() ? 0
                           : ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                                   static_cast<int>(name.size()), path,
                                                   ShortString::kCapacity);
  if (units <= 0) return {0, EINVAL};
  path[units] = L'\0';
  // Shared with nobody, as a change of the drive programs opens an image (see SysLock): a file
  // another program has open is refused before anything of it is emptied.
  int fd = -1;
  const errno_t e =
      ::_wsopen_s(&fd, path, _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
  if (e != 0) return {0, e == EACCES && _doserrno == ERROR_SHARING_VIOLATION ? EAGAIN : e};
  return {fd, 0};
}

SysResult SysPosition(int fd) {
  errno = 0;
  return ResultOf(::_lseeki64(fd, 0, SEEK_CUR));
}

SysResult SysSeek(int fd, std::int64_t position) {
  errno = 0;
  return ResultOf(::_lseeki64(fd, position, SEEK_SET));
}

// The runtime's own length change fills a grown part with written zeros; moving the end of
// the file makes it in one step. The position is kept, as a length change on POSIX keeps it.
SysResult SetLength(int fd, std::int64_t length) {
  HANDLE h = OsHandle(fd);
  LARGE_INTEGER size{};
  LARGE_INTEGER here{};
  LARGE_INTEGER target{};
  target.QuadPart = length;
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size) ||
      !::SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
    return {0, EBADF};
  }
  if (length > size.QuadPart) MarkSparse(h);
  bool ok = ::SetFilePointerEx(h, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  bool back = ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!ok) return {0, ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO};
  if (!back) return {0, EIO};
  return {length, 0};
}

bool SysWritesLeaveHoles() { return false; }

unsigned SysProcessors() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<unsigned>(info.dwNumberOfProcessors);
}

namespace {

DWORD WINAPI RunWork(LPVOID work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

void SysTogether(unsigned count, const std::function<void()>& work) {
  constexpr SIZE_T kStack = SIZE_T{256} * 1024;  // the work copies through buffers on the heap
  std::vector<HANDLE> started;
  void* shared = const_cast<std::function<void()>*>(&work);
  for (unsigned n = 1; n < count; ++n) {
    HANDLE thread = ::CreateThread(nullptr, kStack, RunWork, shared,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) break;
    started.push_back(thread);
  }
  work();
  for (HANDLE thread : started) {
    (void)::WaitForSingleObject(thread, INFINITE);
    (void)::CloseHandle(thread);
  }
}

// Text for the console goes out through the wide call, so that the UTF-8 of names shows as
// the characters it stands for whatever code page the console is set to. Bytes that are no
// UTF-8 (a file that type writes, say) and every other descriptor get the bytes unchanged.
SysResult SysWrite(int fd, const void* bytes, std::size_t count) {
  errno = 0;
  HANDLE h = OsHandle(fd);
  DWORD mode = 0;
  if (count > 0 && count < 0x10000000 && h != INVALID_HANDLE_VALUE &&
      ::GetConsoleMode(h, &mode) != 0) {
    const char* text = static_cast<const char*>(bytes);
    const int size = static_cast<int>(count);
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, nullptr, 0);
    if (units > 0) {
      std::wstring wide(static_cast<std::size_t>(units), L'\0');
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, wide.data(), units);
      DWORD written = 0;
      if (::WriteConsoleW(h, wide.data(), static_cast<DWORD>(units), &written, nullptr) != 0 &&
          written == static_cast<DWORD>(units)) {
        return {static_cast<std::int64_t>(count), 0};
      }
      return {0, EIO};
    }
  }
  _doserrno = 0;
  SysResult r = ResultOf(::_write(fd, bytes, static_cast<unsigned>(count)));
  // A pipe whose reader has gone: the runtime calls that an invalid argument; POSIX, and so
  // every message, a broken pipe.
  const unsigned long why = _doserrno;
  if (r.error != 0 &&
      (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE || why == ERROR_PIPE_NOT_CONNECTED)) {
    return {0, EPIPE};
  }
  return r;
}

SysResult SysRead(int fd, void* bytes, std::size_t count) {
  errno = 0;
  SysResult r = ResultOf(::_read(fd, bytes, static_cast<unsigned>(count)));
  // A pipe whose writer has gone reads as its end, as on POSIX.
  if (r.error == EPIPE) return {0, 0};
  return r;
}

SysResult SysClose(int fd) {
  errno = 0;
  return ResultOf(::_close(fd));
}

// Opened for writing, the file is shared for reading only: an image that another program
// holds open for writing is refused, and none can start writing it while it is changed here.
SysResult SysOpenExisting(std::string_view path, bool write) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  errno = 0;
  if (!write) {
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0 && errno == EACCES && _doserrno == ERROR_SHARING_VIOLATION) return {0, EAGAIN};
    return ResultOf(fd);
  }
  // A writer lets nobody else open the file, and is refused where another has it open: the
  // share modes are what keeps a change and another program apart here (see SysLock).
  int fd = -1;
  const errno_t e = ::_wsopen_s(&fd, wide.c_str(), _O_RDWR | _O_BINARY, _SH_DENYRW, 0);
  if (e != 0) return {0, e == EACCES && _doserrno == ERROR_SHARING_VIOLATION ? EAGAIN : e};
  return {fd, 0};
}

// The share modes SysOpenExisting asks for already exclude a writer from every other open of
// the file, and a reader from a writer; there is nothing more to take once the file is open.
SysResult SysLock(int fd, bool exclusive) {
  (void)exclusive;
  if (OsHandle(fd) == INVALID_HANDLE_VALUE) return {0, EBADF};
  return {};
}

bool SysLocksPerOpen() { return true; }

// The offset goes with the read itself, not through the file's position, so that threads
// reading one file at once each get what they asked for.
SysResult SysReadAt(int fd, void* bytes, std::size_t count, std::int64_t offset) {
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return {0, EBADF};
  if (offset < 0) return {0, EINVAL};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  constexpr std::size_t kMost = std::size_t{1} << 30;  // a call reads at most 1 GiB
  DWORD got = 0;
  if (!::ReadFile(h, bytes, static_cast<DWORD>(count < kMost ? count : kMost), &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return {0, 0};
    return {0, ErrnoOf(error)};
  }
  return {static_cast<std::int64_t>(got), 0};
}

SysResult SysWriteAt(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  errno = 0;
  if (!MoveTo(fd, offset)) return {0, errno != 0 ? errno : EIO};
  return ResultOf(::_write(fd, bytes, static_cast<unsigned>(count)));
}

SysResult SysFlush(int fd) {
  errno = 0;
  return ResultOf(::_commit(fd));
}

// Zeroing a range of a sparse file frees it; the file is made sparse first, as the image
// writer makes it when the file grows.
SysResult SysPunch(int fd, std::int64_t offset, std::int64_t length) {
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return {0, EBADF};
  MarkSparse(h);
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = offset;
  range.BeyondFinalZero.QuadPart = offset + length;
  DWORD returned = 0;
  if (!::DeviceIoControl(h, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned,
                         nullptr)) {
    const int error = ErrnoOf(::GetLastError());
    return {0, error == EIO ? EOPNOTSUPP : error};
  }
  return {length, 0};
}

namespace {

// What the file or folder at the UTF-16 path `wide` is, links followed.
FileInfo InfoOfPath(const std::wstring& wide) {
  FileInfo info;
  if (wide.empty()) return info;
  // Backup semantics let a folder be opened like a file; links are followed.
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    info = Info(h);
    ::CloseHandle(h);
    return info;
  }
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  info.error = ErrnoOf(error);
  if (error == ERROR_CANT_RESOLVE_FILENAME) {
    info.kind = FileKind::kLinkLoop;
  } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    info.kind = attributes != INVALID_FILE_ATTRIBUTES ? FileKind::kBrokenLink : FileKind::kMissing;
  } else {
    info.kind = FileKind::kUnreadable;
  }
  return info;
}

// Nothing opens a folder as a descriptor of the runtime: an open folder is its UTF-16 path,
// kept here under a number from kFirstFolder on, which no descriptor of the runtime reaches.
constexpr int kFirstFolder = 1 << 20;
std::vector<std::wstring> open_folders;  // by number less kFirstFolder; empty where closed

const std::wstring* FolderPath(int folder) {
  if (folder < kFirstFolder) return nullptr;
  const auto at = static_cast<std::size_t>(folder - kFirstFolder);
  return at < open_folders.size() && !open_folders[at].empty() ? &open_folders[at] : nullptr;
}

// The UTF-16 path of `name` inside the open `folder` (-1: the path as it stands); empty where
// the folder is not open or the name is no UTF-8.
std::wstring Within(int folder, std::string_view name) {
  std::wstring wide = Wide(name);
  if (folder < 0 || wide.empty()) return wide;
  const std::wstring* base = FolderPath(folder);
  if (base == nullptr) return {};
  return *base + L"\\" + wide;
}

}  // namespace

FileInfo SysFileInfo(std::string_view path) { return InfoOfPath(Wide(path)); }

FileInfo SysFileInfoIn(int folder, std::string_view name) {
  return InfoOfPath(Within(folder, name));
}

FileInfo SysFolderInfo(int folder) {
  const std::wstring* path = FolderPath(folder);
  if (path == nullptr) {
    FileInfo info;
    info.kind = FileKind::kUnreadable;
    info.error = EBADF;
    return info;
  }
  return InfoOfPath(*path);
}

SysResult SysOpenFolder(int folder, std::string_view path) {
  std::wstring wide = Within(folder, path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {0, ErrnoOf(::GetLastError())};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {0, ENOTDIR};
  std::size_t at = 0;
  while (at < open_folders.size() && !open_folders[at].empty()) ++at;
  if (at == open_folders.size()) open_folders.emplace_back();
  open_folders[at] = std::move(wide);
  return {kFirstFolder + static_cast<std::int64_t>(at), 0};
}

SysResult SysOpenFileIn(int folder, std::string_view name) {
  const std::wstring wide = Within(folder, name);
  if (wide.empty()) return {0, name.empty() ? ENOENT : EINVAL};
  errno = 0;
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0 && errno == EACCES && _doserrno == ERROR_SHARING_VIOLATION) return {0, EAGAIN};
  return ResultOf(fd);
}

SysResult SysListOpenFolder(int folder, ListedVisitor visit, void* context) {
  const std::wstring* path = FolderPath(folder);
  if (path == nullptr) return {0, EBADF};
  const std::wstring pattern = *path + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {0, ErrnoOf(::GetLastError())};
  std::int64_t count = 0;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    // A link (a reparse point) is looked at apart, followed; a listing shows no devices.
    const DWORD a = found.dwFileAttributes;
    const ListedKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? ListedKind::kUnknown
                            : (a & FILE_ATTRIBUTE_DIRECTORY)   ? ListedKind::kFolder
                                                               : ListedKind::kFile;
    visit(context, Narrow(found.cFileName), kind);
    ++count;
  } while (::FindNextFileW(h, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) return {0, ErrnoOf(error)};
  return {count, 0};
}

SysResult SysCloseFolder(int folder) {
  if (FolderPath(folder) == nullptr) return {0, EBADF};
  open_folders[static_cast<std::size_t>(folder - kFirstFolder)].clear();
  return {};
}

// A symbolic link and a junction are both reparse points that lead on.
bool SysIsLink(std::string_view path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileInfo SysFdInfo(int fd) {
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    FileInfo info;
    info.kind = FileKind::kUnreadable;
    info.error = EBADF;
    return info;
  }
  return Info(h);
}

SysResult SysListFolder(std::string_view path, FolderVisitor visit, void* context) {
  std::wstring pattern = Wide(path);
  if (pattern.empty()) return {0, ENOENT};
  pattern += L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return {0, ErrnoOf(::GetLastError())};
  std::int64_t count = 0;
  do {
    if (std::wstring_view(found.cFileName) != L"." && std::wstring_view(found.cFileName) != L"..") {
      visit(context, Narrow(found.cFileName));
      ++count;
    }
  } while (::FindNextFileW(h, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) return {0, ErrnoOf(error)};
  return {count, 0};
}

// A console, not merely a character device: the null device is one too, and output to it
// should be buffered like output to a file.
SysResult SysCreate(std::string_view path, bool replace) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  errno = 0;
  return ResultOf(::_wopen(wide.c_str(),
                           _O_WRONLY | _O_BINARY | _O_CREAT | (replace ? _O_TRUNC : _O_EXCL),
                           _S_IREAD | _S_IWRITE));
}

// A file without a name is not made here: the output is made under a name of its own.
SysResult SysCreateUnnamed(std::string_view) { return {0, ENOTSUP}; }

SysResult SysNameUnnamed(int, std::string_view) { return {0, ENOTSUP}; }

SysResult SysMakeFolder(std::string_view path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  errno = 0;
  return ResultOf(::_wmkdir(wide.c_str()));
}

SysResult SysSetModifiedOpen(int fd, std::int64_t seconds) {
  __utimbuf64 times{};
  times.actime = static_cast<__time64_t>(seconds);
  times.modtime = static_cast<__time64_t>(seconds);
  errno = 0;
  return ResultOf(::_futime64(fd, &times));
}

// A file's permissions here are its ACL, which a new file inherits from its folder as the old
// one did.
SysResult SysCopyPermissions(int, int) { return {}; }

// Windows keeps the device names whatever the extension, some characters for itself, and
// drops a trailing dot or blank, so such a file would be another or none.
std::string ShownPath(std::string_view path) {
  std::string shown(path);
  for (char& c : shown) c = c == '/' ? '\\' : c;
  return shown;
}

// Windows parts a path at either separator.
std::string HostFolderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return ".";
  return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

const char* HostFileNameProblem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "not a name a file can have";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return "a character Windows does not allow in a name";
    }
  }
  if (name.back() == '.' || name.back() == ' ')
    return "a name Windows cannot keep (it ends in a dot or blank)";
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view d : kDevices) {
    if (base == d) return "a name Windows keeps for a device";
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    return "a name Windows keeps for a device";
  }
  return nullptr;
}

// NTFS, FAT and exFAT all keep names of up to 255 UTF-16 units.
SysResult SysNameMax(std::string_view) { return {255, 0}; }

bool SysPathFits(std::string_view) { return true; }

std::int64_t SysNameUnits(std::string_view name) {
  if (name.empty()) return 0;
  const int units =
      ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  return units > 0 ? units : static_cast<std::int64_t>(name.size());
}

std::string_view SysNameUnitWord() { return "UTF-16 units"; }

// The C runtime's table grows without making its other users wait.
void SysRoomToOpen(int, std::int64_t) {}

// The C runtime's own table of descriptors holds at most 8192.
std::int64_t SysMostOpen() {
  const int most = ::_setmaxstdio(8192);
  return most > 0 ? most : ::_getmaxstdio();
}

bool SysCivilTime(std::int64_t seconds, bool utc, std::tm& out) {
  const __time64_t t = static_cast<__time64_t>(seconds);
  return (utc ? ::_gmtime64_s(&out, &t) : ::_localtime64_s(&out, &t)) == 0;
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  HANDLE h = OsHandle(fd);
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Descriptors of the C runtime do not refuse transfers for the moment; should one ever do so,
// waiting a little before the next try keeps the loop from spinning.
void WaitReady(int, bool) { ::Sleep(1); }

char** Utf8Arguments(int argc, wchar_t** wide) {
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

// Import and export: a new file (SysCreate) made under a name of its own, renamed into place
// once whole, removed when the copy fails; and the holes of the source, which need no reading.

// Windows' own rename refuses an existing target; moving with replacement is the one step.
SysResult SysRename(std::string_view from, std::string_view to) {
  std::wstring source = Wide(from);
  std::wstring target = Wide(to);
  if (source.empty() || target.empty()) return {0, EINVAL};
  if (::MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return {0, ErrnoOf(::GetLastError())};
}

SysResult SysRemove(std::string_view path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  if (::DeleteFileW(wide.c_str())) return {};
  return {0, ErrnoOf(::GetLastError())};
}

// A Windows program's open files cannot be removed from under it, and its console's Ctrl+C
// comes on a thread of its own: nothing is kept, and the file under its own name stays.
int SysRemoveIfInterrupted(std::string_view) { return -1; }

void SysForget(int) {}

namespace {

// The first allocated range of the file between `at` and its `size`, into `range`: value 1 with
// one there, 0 with none; error EOPNOTSUPP where the file system cannot say.
SysResult FirstRange(HANDLE h, std::int64_t at, std::int64_t size,
                     FILE_ALLOCATED_RANGE_BUFFER& range) {
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = at;
  query.Length.QuadPart = size - at;
  range = FILE_ALLOCATED_RANGE_BUFFER{};
  DWORD returned = 0;
  if (!::DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range,
                         sizeof range, &returned, nullptr) &&
      ::GetLastError() != ERROR_MORE_DATA) {
    return {0, EOPNOTSUPP};
  }
  return {returned < sizeof range ? 0 : 1, 0};
}

}  // namespace

// The allocated ranges of a sparse file from `offset` on: the first is where data may be.
SysResult SysNextData(int fd, std::int64_t offset) {
  HANDLE h = OsHandle(fd);
  LARGE_INTEGER size{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return {0, EBADF};
  if (offset >= size.QuadPart) return {size.QuadPart, 0};
  FILE_ALLOCATED_RANGE_BUFFER range{};
  const SysResult found = FirstRange(h, offset, size.QuadPart, range);
  if (found.error != 0) return found;
  if (found.value == 0) return {size.QuadPart, 0};  // no range: holes to the end
  const std::int64_t start = range.FileOffset.QuadPart;
  return {start > offset ? start : offset, 0};
}

// The allocated ranges from `offset` on, one after the other, up to the first gap between them.
SysResult SysNextHole(int fd, std::int64_t offset) {
  HANDLE h = OsHandle(fd);
  LARGE_INTEGER size{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return {0, EBADF};
  std::int64_t at = offset;
  while (at < size.QuadPart) {
    FILE_ALLOCATED_RANGE_BUFFER range{};
    const SysResult found = FirstRange(h, at, size.QuadPart, range);
    if (found.error != 0) return found;
    if (found.value == 0 || range.FileOffset.QuadPart > at) return {at, 0};
    at = range.FileOffset.QuadPart + range.Length.QuadPart;
  }
  return {at > offset ? at : offset, 0};
}

// Export and import stream into a named pipe as into a FIFO; a device (a name in the device
// space, \\.\PhysicalDrive0 or \\.\C:) is told as one and refused, as are NUL, CON and
// the ports, which are character devices here too.

namespace {

SpecialKind SpecialOf(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      return SpecialKind::kNone;
    case FILE_TYPE_PIPE:
      return SpecialKind::kFifo;
    case FILE_TYPE_CHAR:
      return SpecialKind::kCharacterDevice;
    default:
      return SpecialKind::kOther;
  }
}

}  // namespace

SpecialKind SysSpecialKind(std::string_view path) {
  // A named pipe is told by its name alone: opening it to ask would take its server's
  // connection.
  if (path.size() > 4 && (path.substr(0, 4) == "\\\\.\\" || path.substr(0, 4) == "//./")) {
    std::string rest(path.substr(4, 5));
    for (char& c : rest) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (rest == "pipe\\" || rest == "pipe/") return SpecialKind::kFifo;
    return SpecialKind::kBlockDevice;
  }
  std::wstring wide = Wide(path);
  if (wide.empty()) return SpecialKind::kNone;
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SpecialKind::kNone;
  const SpecialKind kind = SpecialOf(h);
  ::CloseHandle(h);
  return kind;
}

SpecialKind SysFdSpecialKind(int fd) {
  HANDLE h = OsHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return SpecialKind::kNone;
  return SpecialOf(h);
}

SysResult SysOpenForWriting(std::string_view path, bool device) {
  if (device) return {0, EOPNOTSUPP};
  std::wstring wide = Wide(path);
  if (wide.empty()) return {0, path.empty() ? ENOENT : EINVAL};
  errno = 0;
  return ResultOf(::_wopen(wide.c_str(), _O_WRONLY | _O_BINARY));
}

SysResult SysDeviceSize(int fd) {
  (void)fd;
  return {0, EOPNOTSUPP};
}

}  // namespace quarnel
