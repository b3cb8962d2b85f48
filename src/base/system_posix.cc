// The platform seam on POSIX systems (Linux, macOS and the BSDs).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/shortstring.h"
#include "base/system.h"

namespace quarnel {
namespace {

// Linux and the BSD family (macOS included) release the descriptor even when close reports an
// interruption; closing it again would fail on a closed descriptor, or worse, close a
// descriptor reused in between. Elsewhere an interrupted close leaves it open to be closed again.
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__)
constexpr bool kCloseReleasesOnInterrupt = true;
#else
constexpr bool kCloseReleasesOnInterrupt = false;
#endif

SysResult ResultOf(std::int64_t value) {
  if (value < 0) return {0, errno};
  return {value, 0};
}

// The files an interruption removes: a slot is free (0), being filled (1) or kept (2). The
// handler only reads kept slots and unlinks them, as a signal handler may.
constexpr int kKeptMost = 64;
struct KeptPath {
  std::atomic<int> state{0};
  char path[4096];
};
KeptPath kept_paths[kKeptMost];

void RemoveKeptAndEnd(int signal) {
  for (KeptPath& k : kept_paths) {
    if (k.state.load() == 2) (void)::unlink(k.path);
  }
  struct sigaction ending = {};
  ending.sa_handler = SIG_DFL;
  (void)::sigaction(signal, &ending, nullptr);
  (void)::raise(signal);  // delivered, as the default ends it, once the handler returns
}

// Installs the handler once, for each signal that is not ignored (a run under nohup keeps
// its SIGHUP ignored).
void CatchEnding() {
  static std::atomic<bool> caught{false};
  if (caught.exchange(true)) return;
  struct sigaction handler = {};
  handler.sa_handler = RemoveKeptAndEnd;
  (void)sigemptyset(&handler.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was = {};
    if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
      (void)::sigaction(signal, &handler, nullptr);
    }
  }
}

// A name as the system wants it: terminated, in storage of its own.
struct TerminatedPath {
  char text[4096];
  bool fits;
  explicit TerminatedPath(std::string_view path) : text(), fits(path.size() < sizeof text) {
    if (fits) path.copy(text, path.size());
  }
};

FileInfo Info(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::kFile
              : S_ISDIR(st.st_mode) ? FileKind::kFolder
                                    : FileKind::kOther;
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtime);
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

}  // namespace

void SysStart() {
  // A console write into a closed pipe then fails with EPIPE, and a length change past the size
  // limit with EFBIG. Setting the disposition of a valid signal cannot fail.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

SysResult SysOpen(std::string_view name) {
  char path[ShortString::kCapacity + 1];
  if (name.size() > ShortString::kCapacity) return {0, ENAMETOOLONG};
  name.copy(path, name.size());
  path[name.size()] = '\0';
  return ResultOf(::open(path, O_RDWR | O_CREAT, 0666));
}

SysResult SysPosition(int fd) { return ResultOf(::lseek(fd, 0, SEEK_CUR)); }

SysResult SysSeek(int fd, std::int64_t position) {
  return ResultOf(::lseek(fd, static_cast<off_t>(position), SEEK_SET));
}

SysResult SetLength(int fd, std::int64_t length) {
  if (::ftruncate(fd, static_cast<off_t>(length)) < 0) return {0, errno};
  return {length, 0};
}

bool SysWritesLeaveHoles() { return true; }

SysResult SysWrite(int fd, const void* bytes, std::size_t count) {
  return ResultOf(::write(fd, bytes, count));
}

SysResult SysRead(int fd, void* bytes, std::size_t count) {
  return ResultOf(::read(fd, bytes, count));
}

SysResult SysClose(int fd) {
  if (::close(fd) == 0) return {};
  if (errno == EINTR && kCloseReleasesOnInterrupt) return {};
  return {0, errno};
}

SysResult SysOpenExisting(std::string_view path, bool write) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  return ResultOf(::open(name.text, write ? O_RDWR : O_RDONLY));
}

// Open-file-description locks, where the system has them, belong to the open file rather than
// to the process: an emulator takes them on its images, and two opens of one file in one
// process conflict as two programs would. Elsewhere the process's own locks are the nearest.
SysResult SysLock(int fd, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  if (::fcntl(fd, command, &lock) == 0) return {};
  // Both words mean that another holds a lock that conflicts.
  if (errno == EACCES || errno == EAGAIN) return {0, EAGAIN};
  return {0, errno};
}

bool SysLocksPerOpen() {
#ifdef F_OFD_SETLK
  return true;
#else
  return false;
#endif
}

SysResult SysReadAt(int fd, void* bytes, std::size_t count, std::int64_t offset) {
  return ResultOf(::pread(fd, bytes, count, static_cast<off_t>(offset)));
}

SysResult SysWriteAt(int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  return ResultOf(::pwrite(fd, bytes, count, static_cast<off_t>(offset)));
}

// The data and what is needed to read it back; the file's times may follow later.
SysResult SysFlush(int fd) {
#if defined(__linux__)
  return ResultOf(::fdatasync(fd));
#else
  return ResultOf(::fsync(fd));
#endif
}

SysResult SysPunch(int fd, std::int64_t offset, std::int64_t length) {
#if defined(__linux__)
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) == 0) {
    return {length, 0};
  }
  // Every way of saying "not on this file system" is one answer to the caller.
  if (errno == ENOSYS || errno == EOPNOTSUPP) return {0, EOPNOTSUPP};
  return {0, errno};
#else
  (void)fd;
  (void)offset;
  (void)length;
  return {0, EOPNOTSUPP};
#endif
}

FileInfo SysFileInfo(std::string_view path) { return SysFileInfoIn(-1, path); }

bool SysIsLink(std::string_view path) {
  const TerminatedPath name(path);
  struct stat st;
  return name.fits && ::lstat(name.text, &st) == 0 && S_ISLNK(st.st_mode);
}

FileInfo SysFdInfo(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0) return Info(st);
  FileInfo info;
  info.kind = FileKind::kUnreadable;
  info.error = errno;
  return info;
}

SysResult SysListFolder(std::string_view path, FolderVisitor visit, void* context) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  DIR* folder = ::opendir(name.text);
  if (folder == nullptr) return {0, errno};
  std::int64_t count = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(context, entry->d_name);
      ++count;
    }
  }
  const int error = errno;  // 0 at the end of the folder, otherwise why the listing stopped
  if (::closedir(folder) != 0 && error == 0) return {0, errno};
  if (error != 0) return {0, error};
  return {count, 0};
}

namespace {

// A folder of -1 is the working folder, against which a path is looked up as it stands.
int FolderBase(int folder) { return folder < 0 ? AT_FDCWD : folder; }

}  // namespace

SysResult SysOpenFolder(int folder, std::string_view path) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  return ResultOf(::openat(FolderBase(folder), name.text, O_RDONLY | O_DIRECTORY));
}

// Should the name have become a FIFO or a terminal since the folder was listed, the open
// neither waits for a writer nor takes the terminal over; the caller then refuses it unread.
SysResult SysOpenFileIn(int folder, std::string_view name) {
  const TerminatedPath text(name);
  if (!text.fits) return {0, ENAMETOOLONG};
  return ResultOf(::openat(FolderBase(folder), text.text, O_RDONLY | O_NOCTTY | O_NONBLOCK));
}

FileInfo SysFileInfoIn(int folder, std::string_view path) {
  const TerminatedPath name(path);
  FileInfo info;
  if (!name.fits) {
    info.kind = FileKind::kUnreadable;
    info.error = ENAMETOOLONG;
    return info;
  }
  // The name itself is looked at first: most names are no link, and a missing one needs no
  // second look to tell it from a link to something that has gone.
  struct stat st;
  const int base = FolderBase(folder);
  if (::fstatat(base, name.text, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    info.error = errno;
    info.kind = errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing
                : errno == ELOOP                    ? FileKind::kLinkLoop
                                                    : FileKind::kUnreadable;
    return info;
  }
  if (!S_ISLNK(st.st_mode) || ::fstatat(base, name.text, &st, 0) == 0) return Info(st);
  info.error = errno;
  info.kind = errno == ELOOP                        ? FileKind::kLinkLoop
              : errno == ENOENT || errno == ENOTDIR ? FileKind::kBrokenLink
                                                    : FileKind::kUnreadable;
  return info;
}

FileInfo SysFolderInfo(int folder) { return SysFdInfo(folder); }

namespace {

// The listing of each open folder that has been listed, by its descriptor: the listing takes
// the descriptor over, which stays good for opening the names in the folder until it closes.
std::vector<DIR*> listings;

}  // namespace

SysResult SysListOpenFolder(int folder, ListedVisitor visit, void* context) {
  if (folder < 0) return {0, EBADF};
  const auto at = static_cast<std::size_t>(folder);
  if (at >= listings.size()) listings.resize(at + 1, nullptr);
  if (listings[at] == nullptr) {
    listings[at] = ::fdopendir(folder);
    if (listings[at] == nullptr) return {0, errno};
  } else {
    ::rewinddir(listings[at]);  // a listing cut short starts again from the first name
  }
  DIR* listing = listings[at];
  std::int64_t count = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ListedKind kind = ListedKind::kUnknown;
#if defined(DT_UNKNOWN)
    // Where the listing says what a name is, a link and a name it cannot tell about are looked
    // at apart, and only files and folders are ever opened.
    if (entry->d_type == DT_REG) {
      kind = ListedKind::kFile;
    } else if (entry->d_type == DT_DIR) {
      kind = ListedKind::kFolder;
    } else if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
      kind = ListedKind::kOther;
    }
#endif
    visit(context, entry->d_name, kind);
    ++count;
  }
  if (errno != 0) return {0, errno};  // 0 at the end of the folder
  return {count, 0};
}

// A folder that was listed closes with its listing. Like close, closedir releases the
// descriptor even where it reports an interruption.
SysResult SysCloseFolder(int folder) {
  const auto at = static_cast<std::size_t>(folder);
  if (folder < 0 || at >= listings.size() || listings[at] == nullptr) return SysClose(folder);
  DIR* listing = listings[at];
  listings[at] = nullptr;
  if (::closedir(listing) == 0) return {};
  if (errno == EINTR && kCloseReleasesOnInterrupt) return {};
  return {0, errno};
}

SysResult SysCreate(std::string_view path, bool replace) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  return ResultOf(::open(name.text, O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL), 0666));
}

// Linux makes a file without a name (O_TMPFILE) on most of its file systems, and names it by
// a link to the descriptor's entry in /proc: a new file appears whole under its name at once,
// a cut run leaves nothing behind, and the link never replaces a name that has come since.
SysResult SysCreateUnnamed(std::string_view folder) {
#ifdef O_TMPFILE
  static const bool kNamable = ::access("/proc/self/fd", X_OK) == 0;
  const TerminatedPath name(folder);
  if (!kNamable || !name.fits) return {0, ENOTSUP};
  return ResultOf(::open(name.text, O_WRONLY | O_TMPFILE, 0666));
#else
  (void)folder;
  return {0, ENOTSUP};
#endif
}

SysResult SysNameUnnamed(int fd, std::string_view path) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
#ifdef AT_EMPTY_PATH
  // The open file named by itself, with no path through /proc to look up. A system that lets
  // only a privileged process do that says ENOENT (or EPERM); from then on the run goes
  // through /proc.
  static std::atomic<bool> direct{true};
  if (direct.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, name.text, AT_EMPTY_PATH) == 0) return {};
    if (errno != ENOENT && errno != EPERM) return {0, errno};
    direct.store(false, std::memory_order_relaxed);
  }
#endif
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  return ResultOf(::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, name.text, AT_SYMLINK_FOLLOW));
}

SysResult SysMakeFolder(std::string_view path) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  return ResultOf(::mkdir(name.text, 0777));
}

SysResult SysSetModifiedOpen(int fd, std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time it was read stays as it is
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return ResultOf(::futimens(fd, times));
}

SysResult SysCopyPermissions(int fd, int like) {
  struct stat st {};
  if (::fstat(like, &st) != 0) return {0, errno};
  return ResultOf(::fchmod(fd, st.st_mode & 0777));
}

unsigned SysProcessors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<unsigned>(n);
}

namespace {

void* RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void SysTogether(unsigned count, const std::function<void()>& work) {
  // A small stack each: the work copies files through buffers on the heap.
  constexpr std::size_t kStack = std::size_t{256} * 1024;
  pthread_attr_t attributes;
  const bool sized = ::pthread_attr_init(&attributes) == 0;
  if (sized) (void)::pthread_attr_setstacksize(&attributes, kStack);
  std::vector<pthread_t> started;
  void* shared = const_cast<std::function<void()>*>(&work);
  for (unsigned n = 1; n < count; ++n) {
    pthread_t thread;
    if (::pthread_create(&thread, sized ? &attributes : nullptr, RunWork, shared) != 0) break;
    started.push_back(thread);
  }
  if (sized) (void)::pthread_attr_destroy(&attributes);
  work();
  for (pthread_t thread : started) (void)::pthread_join(thread, nullptr);
}

// Every byte but the separator and NUL can stand in a POSIX name; "." and ".." name others.
std::string ShownPath(std::string_view path) { return std::string(path); }

// Only / parts a POSIX path: a backslash is a character of a name.
std::string HostFolderOf(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return ".";
  return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

const char* HostFileNameProblem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "not a name a file can have";
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return "a character this system keeps for paths";
  }
  return nullptr;
}

SysResult SysNameMax(std::string_view folder) {
  constexpr std::int64_t kUntold = 255;  // the limit of every common file system
  const TerminatedPath name(folder);
  if (!name.fits) return {0, ENAMETOOLONG};
  errno = 0;
  const long most = ::pathconf(name.text, _PC_NAME_MAX);
  if (most > 0) return {most, 0};
  // No error: the system sets no limit it will tell.
  return errno == 0 ? SysResult{kUntold, 0} : SysResult{0, errno};
}

bool SysPathFits(std::string_view path) { return path.size() < sizeof TerminatedPath::text; }

std::int64_t SysNameUnits(std::string_view name) { return static_cast<std::int64_t>(name.size()); }

std::string_view SysNameUnitWord() { return "bytes"; }

void SysRoomToOpen(int fd, std::int64_t count) {
  // The table grows to hold the highest descriptor taken, and stays so once it is closed.
  struct rlimit limit;
  if (fd < 0 || count <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const std::int64_t most = limit.rlim_cur == RLIM_INFINITY
                                ? std::int64_t{1} << 20
                                : static_cast<std::int64_t>(limit.rlim_cur) - 1;
  const int top = static_cast<int>(std::min<std::int64_t>(std::int64_t{fd} + count, most));
  if (top <= fd) return;
  const int taken = ::fcntl(fd, F_DUPFD_CLOEXEC, top);
  if (taken >= 0) (void)::close(taken);
}

std::int64_t SysMostOpen() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 20;  // what POSIX promises at least
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  constexpr rlim_t kMost = 1 << 20;  // more than any run needs, and no overflow below
  return static_cast<std::int64_t>(
      limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMost ? kMost : limit.rlim_cur);
}

// localtime_r, unlike localtime, does not look at the zone's file again at every call.
bool SysCivilTime(std::int64_t seconds, bool utc, std::tm& out) {
  static const bool kZoned = (::tzset(), true);
  (void)kZoned;
  const time_t t = static_cast<time_t>(seconds);
  return (utc ? ::gmtime_r(&t, &out) : ::localtime_r(&t, &out)) != nullptr;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void WaitReady(int fd, bool output) {
  pollfd p{fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Import and export: a new file (SysCreate) made under a name of its own, renamed into place
// once whole, removed when the copy fails; and the holes of the source, which need no reading.

SysResult SysRename(std::string_view from, std::string_view to) {
  const TerminatedPath source(from);
  const TerminatedPath target(to);
  if (!source.fits || !target.fits) return {0, ENAMETOOLONG};
  return ResultOf(::rename(source.text, target.text));
}

SysResult SysRemove(std::string_view path) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  return ResultOf(::unlink(name.text));
}

int SysRemoveIfInterrupted(std::string_view path) {
  if (path.size() >= sizeof kept_paths[0].path) return -1;
  CatchEnding();
  for (int n = 0; n < kKeptMost; ++n) {
    int free = 0;
    if (!kept_paths[n].state.compare_exchange_strong(free, 1)) continue;
    path.copy(kept_paths[n].path, path.size());
    kept_paths[n].path[path.size()] = '\0';
    kept_paths[n].state.store(2);
    return n;
  }
  return -1;
}

void SysForget(int kept) {
  if (kept >= 0 && kept < kKeptMost) kept_paths[kept].state.store(0);
}

SysResult SysNextData(int fd, std::int64_t offset) {
#if defined(SEEK_DATA)
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) return {static_cast<std::int64_t>(at), 0};
  if (errno == ENXIO) {  // no data from there on: the end
    struct stat st;
    if (::fstat(fd, &st) != 0) return {0, errno};
    return {static_cast<std::int64_t>(st.st_size), 0};
  }
  if (errno == EINVAL) return {0, EOPNOTSUPP};
  return {0, errno};
#else
  (void)fd;
  (void)offset;
  return {0, EOPNOTSUPP};
#endif
}

SysResult SysNextHole(int fd, std::int64_t offset) {
#if defined(SEEK_HOLE)
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
  if (at >= 0) return {static_cast<std::int64_t>(at), 0};
  if (errno == ENXIO) return {offset, 0};  // at or past the end
  if (errno == EINVAL) return {0, EOPNOTSUPP};
  return {0, errno};
#else
  (void)fd;
  (void)offset;
  return {0, EOPNOTSUPP};
#endif
}

// A FIFO and a block device, which export and import write in order.

namespace {

SpecialKind SpecialOf(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return SpecialKind::kNone;
  if (S_ISFIFO(mode)) return SpecialKind::kFifo;
  if (S_ISBLK(mode)) return SpecialKind::kBlockDevice;
  if (S_ISCHR(mode)) return SpecialKind::kCharacterDevice;
  if (S_ISSOCK(mode)) return SpecialKind::kSocket;
  return SpecialKind::kOther;
}

}  // namespace

SpecialKind SysSpecialKind(std::string_view path) {
  const TerminatedPath name(path);
  struct stat st;
  if (!name.fits || ::stat(name.text, &st) != 0) return SpecialKind::kNone;
  return SpecialOf(st.st_mode);
}

SpecialKind SysFdSpecialKind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SpecialKind::kNone;
  return SpecialOf(st.st_mode);
}

// O_EXCL without O_CREAT holds a block device for this open alone on Linux, and fails with
// EBUSY where it is mounted; elsewhere it is left out, as its meaning there is not that.
SysResult SysOpenForWriting(std::string_view path, bool device) {
  const TerminatedPath name(path);
  if (!name.fits) return {0, ENAMETOOLONG};
  int flags = O_WRONLY | O_NOCTTY;
#if defined(__linux__)
  if (device) flags |= O_EXCL;
#else
  (void)device;
#endif
  return ResultOf(::open(name.text, flags));
}

// A block device's end is where seeking to the end goes; a system whose devices do not say
// answers 0 there, which no device of a drive's size is.
SysResult SysDeviceSize(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return {0, errno};
  if (::lseek(fd, 0, SEEK_SET) < 0) return {0, errno};
  if (end == 0) return {0, EOPNOTSUPP};
  return {static_cast<std::int64_t>(end), 0};
}

}  // namespace quarnel
