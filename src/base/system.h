// The platform seam: the few system services the program uses, one implementation per platform.
//
// Every call makes exactly one attempt and reports what the system said; which failures are
// repeated is decided by the caller, the same way on every platform (see Uninterrupted).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quarnel {

/// What one system call gave: `value` when it worked, otherwise a non-zero `error` (an errno
/// number; EINTR and EAGAIN mean the same on every platform).
struct SysResult {
  std::int64_t value = 0;
  int error = 0;
};

// The process and the console.

/// The console's descriptors.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

/// Repeats `call` while the system reports that a signal interrupted it before it did anything.
template <class Call>
SysResult Uninterrupted(Call call) {
  SysResult r;
  do {
    r = call();
  } while (r.error == EINTR);
  return r;
}

/// Prepares the process once at start: a reader that has gone away and a file-size limit make
/// calls fail instead of ending the process; the console carries bytes unchanged.
void SysStart();

/// Where the system passes the arguments as UTF-16 (Windows, the only platform that defines
/// it), the same arguments as UTF-8 bytes, in storage that lasts for the run.
char** Utf8Arguments(int argc, wchar_t** wide);

/// Raises the number of files the process may hold open to the most the system allows; the
/// value is how many it may hold now.
std::int64_t SysMostOpen();

/// Makes room in the process's table of descriptors for `count` more beyond `fd`, one that is
/// open, before threads open them: a table that grows while threads share it waits for all of
/// them to pass a point of rest, each time it grows.
void SysRoomToOpen(int fd, std::int64_t count);

/// Whether `fd` is a terminal.
bool IsTerminal(int fd);

/// Waits until `fd` may be read (or written, with `output`) without being refused for the
/// moment; used when a descriptor shared with others has been made non-blocking.
void WaitReady(int fd, bool output);

// Opening and closing files: new ones, existing ones (locked while they are used), and the
// folders that hold them.

/// Creates the file `name` (passed on byte for byte) or opens the one there as it is, never
/// emptying it, for reading and writing, with the permission bits 0666 less the umask where the
/// system has them: the caller locks it (SysLock) before it empties it. The value is the file's
/// descriptor; EAGAIN where the system's share modes keep out an open that another program's
/// holds (Windows).
SysResult SysOpen(std::string_view name);

/// Opens the existing file `path` (passed on byte for byte) for reading, and for writing too
/// with `write`; it is never created or emptied. The value is the descriptor.
SysResult SysOpenExisting(std::string_view path, bool write);

/// Creates the file `path` for writing, with the permission bits 0666 less the umask where the
/// system has them: a new one only (EEXIST where a name is there), or with `replace` an
/// existing file emptied. The value is the descriptor.
SysResult SysCreate(std::string_view path, bool replace);

/// Creates a file without a name in the folder `folder`, for writing, with the permission bits
/// of SysCreate: it vanishes when closed unless SysNameUnnamed names it first. ENOTSUP where the
/// system or the folder's file system cannot make one; the caller then makes a named file.
SysResult SysCreateUnnamed(std::string_view folder);

/// Names the file `fd` that SysCreateUnnamed made `path`, which must be free: EEXIST where a
/// name is there, which stays as it is.
SysResult SysNameUnnamed(int fd, std::string_view path);

/// Takes a lock over the whole of the open file `fd` without waiting: shared (`exclusive`
/// false, for a reader) or exclusive (for a change, `fd` open for writing). Other programs
/// that lock the same way, an emulator running on an image among them, see it. EAGAIN where
/// another open of the file holds a lock that conflicts; the lock goes with the file's close.
SysResult SysLock(int fd, bool exclusive);

/// Whether two opens of one file in this process exclude each other as two programs would
/// (false where the only locks the system has belong to the whole process).
bool SysLocksPerOpen();

/// Closes `fd`. An interruption is reported only where the descriptor is then still open, so
/// that repeating the call is right everywhere.
SysResult SysClose(int fd);

/// Makes the folder `path` (EEXIST where a name is there).
SysResult SysMakeFolder(std::string_view path);

/// Gives the file `from` the name `to` in one step, replacing a file of that name.
SysResult SysRename(std::string_view from, std::string_view to);

/// Removes the file `path`.
SysResult SysRemove(std::string_view path);

/// Keeps `path` (a file the run is making under a name of its own) to be removed should the
/// program be interrupted or told to end (SIGINT, SIGTERM or SIGHUP, each unless ignored) before
/// SysForget: the file goes, and the program ends as that signal ends it. The number to forget
/// it by, or -1 where it cannot be kept (too many at once, or a system that keeps none:
/// Windows).
int SysRemoveIfInterrupted(std::string_view path);

/// Forgets what SysRemoveIfInterrupted keeps as `kept` (nothing for -1).
void SysForget(int kept);

// Reading and writing: in sequence or at an offset, the length, the holes, and the disk.

/// One read of up to `count` bytes; the value is how many came, 0 at the end of input.
SysResult SysRead(int fd, void* bytes, std::size_t count);

/// One write of up to `count` bytes; the value is how many the system took.
SysResult SysWrite(int fd, const void* bytes, std::size_t count);

/// One read of up to `count` bytes at `offset`; the value is how many came, 0 at the end.
SysResult SysReadAt(int fd, void* bytes, std::size_t count, std::int64_t offset);

/// One write of up to `count` bytes at `offset`; the value is how many the system took.
SysResult SysWriteAt(int fd, const void* bytes, std::size_t count, std::int64_t offset);

/// The current position of `fd`.
SysResult SysPosition(int fd);

/// Moves `fd` to `position` bytes from the start; the value is the position reached.
SysResult SysSeek(int fd, std::int64_t position);

/// Makes the file exactly `length` bytes long; a part it grows by reads as zero and is made
/// without writing data.
SysResult SetLength(int fd, std::int64_t length);

/// Whether a write past the end of a new file leaves what it skips as a hole: so on POSIX
/// systems. Where not (Windows, whose files hold holes only once marked sparse, which
/// SetLength does), a sparse file is given its length before it is written.
bool SysWritesLeaveHoles();

/// Makes `length` bytes at `offset` read as zero and gives their room back to the file
/// system. The error is EOPNOTSUPP where the file system or the platform cannot do that; the
/// bytes are then as they were.
SysResult SysPunch(int fd, std::int64_t offset, std::int64_t length);

/// The first offset at or after `offset` where `fd` may hold data rather than a hole; the
/// file's length where only holes follow. EOPNOTSUPP where the system cannot tell: every part
/// of the file must then be read.
SysResult SysNextData(int fd, std::int64_t offset);

/// The first offset at or after `offset` where `fd` holds a hole, which reads as zero and takes
/// no room; the file's length where only data follows (or `offset` itself, at or past the end).
/// EOPNOTSUPP where the system cannot tell.
SysResult SysNextHole(int fd, std::int64_t offset);

/// Returns once everything written to `fd` is on the disk.
SysResult SysFlush(int fd);

// Where a copy goes that is no file: a stream (a FIFO) or a block device, written in order.

/// What a name is that is neither a regular file nor a folder.
enum class SpecialKind { kNone, kFifo, kBlockDevice, kCharacterDevice, kSocket, kOther };

/// What `path` names, links followed, where that is neither a regular file nor a folder;
/// kNone for a file, a folder, or a name that leads nowhere (SysFileInfo tells those apart).
SpecialKind SysSpecialKind(std::string_view path);

/// The same of the open `fd`.
SpecialKind SysFdSpecialKind(int fd);

/// Opens the existing FIFO or device `path` for writing alone, never creating or emptying it;
/// opening a FIFO waits for its reader. A block device (`device`) is held for this program
/// alone where the system can: Linux refuses one that is mounted (EBUSY). EOPNOTSUPP where the
/// system writes onto no device this way.
SysResult SysOpenForWriting(std::string_view path, bool device);

/// The bytes the block device open as `fd` holds, its position left at its start; EOPNOTSUPP
/// where the system cannot tell.
SysResult SysDeviceSize(int fd);

// What names in the file system are: kinds, sizes, times and what a folder holds.

/// What a name in the file system is, after following links.
enum class FileKind { kFile, kFolder, kOther, kMissing, kBrokenLink, kLinkLoop, kUnreadable };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  std::int64_t size = 0;      // bytes, for a file
  std::int64_t modified = 0;  // seconds since 1970-01-01 00:00 UTC
  std::uint64_t volume = 0;   // together with `index`, tells this file from every other
  std::uint64_t index = 0;
  int error = 0;  // with kUnreadable: why
};

/// What `path` names, links followed.
FileInfo SysFileInfo(std::string_view path);

/// Whether the name `path` is itself a link (a symbolic link; on Windows any name that leads
/// on elsewhere, a junction too), whatever it leads to.
bool SysIsLink(std::string_view path);

/// What the open `fd` is.
FileInfo SysFdInfo(int fd);

/// Called with each name a folder holds.
using FolderVisitor = void (*)(void* context, std::string_view name);

/// Calls `visit` with each name in the folder `path`, without "." and "..", in the system's
/// order; the value is how many there were.
SysResult SysListFolder(std::string_view path, FolderVisitor visit, void* context);

// Folders held open, so that each name in them is opened without looking up its folder's path
// again: a descriptor per folder (on Windows, where nothing opens a folder so, the folder's
// path kept for its names).

/// What a folder's listing says a name is, before it is opened: a file, a folder, something
/// else, or not known (a link, or a system whose listings do not say).
enum class ListedKind { kFile, kFolder, kOther, kUnknown };

/// Called with each name an open folder holds, and what the listing says it is.
using ListedVisitor = void (*)(void* context, std::string_view name, ListedKind kind);

/// Opens the folder `path` (`folder` -1), or the folder `path` inside the open folder
/// `folder`, for its names to be listed and opened; links are followed. The value is the
/// folder's descriptor, which SysCloseFolder closes.
SysResult SysOpenFolder(int folder, std::string_view path);

/// Opens the file `name` inside the open folder `folder` for reading; links are followed.
/// The value is the descriptor, which SysClose closes.
SysResult SysOpenFileIn(int folder, std::string_view name);

/// What `name` inside the open folder `folder` is, links followed (see SysFileInfo).
FileInfo SysFileInfoIn(int folder, std::string_view name);

/// What the open folder `folder` is.
FileInfo SysFolderInfo(int folder);

/// Calls `visit` with each name in the open folder `folder`, without "." and "..", in the
/// system's order; the value is how many there were.
SysResult SysListOpenFolder(int folder, ListedVisitor visit, void* context);

/// Closes the open folder `folder`.
SysResult SysCloseFolder(int folder);

/// Sets the modification time of the open file `fd` to `seconds` since 1970 (UTC).
SysResult SysSetModifiedOpen(int fd, std::int64_t seconds);

/// Gives the open file `fd` the permission bits (read, write, run, for owner, group, others)
/// of the open file `like`; nothing where files have no such bits.
SysResult SysCopyPermissions(int fd, int like);

/// Why this system cannot hold a file or folder of the name `name`, or nullptr when it can.
const char* HostFileNameProblem(std::string_view name);

/// The most a name in the folder `folder` may hold, counted as SysNameUnits counts: on POSIX
/// systems bytes, as the folder's file system says (pathconf's _PC_NAME_MAX; 255 where it
/// does not tell); on Windows 255 UTF-16 units. The error where the folder cannot be asked
/// (ENOENT where it is not there yet).
SysResult SysNameMax(std::string_view folder);

/// Whether this system's calls take a path as long as `path`: on POSIX systems, one shorter than
/// PATH_MAX with its closing NUL; on Windows the call itself decides.
bool SysPathFits(std::string_view path);

/// How long the UTF-8 name `name` is as this system counts a name's length.
std::int64_t SysNameUnits(std::string_view name);

/// What SysNameUnits counts, as messages say it: "bytes", or "UTF-16 units".
std::string_view SysNameUnitWord();

/// A path of this machine as messages show it: on Windows with \ between its parts, however
/// it was typed or joined; elsewhere as it is. Every message that holds a host path shows it
/// through this.
std::string ShownPath(std::string_view path);

/// The folder that holds the host path `path`: "." where it names none, the root where it is
/// the root's.
std::string HostFolderOf(std::string_view path);

// Threads.

/// How many processors the system has running: at least 1.
unsigned SysProcessors();

/// Threads for `items` pieces of work: one for each `per_thread` of them, `most` at most and no
/// more than there are processors, which are asked only where more than one thread would do.
inline unsigned ThreadsFor(std::size_t items, std::size_t per_thread, unsigned most) {
  const std::size_t wanted = std::min<std::size_t>(most, items / per_thread);
  if (wanted < 2) return 1;
  return std::min(static_cast<unsigned>(wanted), SysProcessors());
}

/// Runs `work` on `count` threads at once, the caller's among them, and returns once every one
/// has returned. Where the system starts fewer threads than asked, those do the work: the
/// caller's always runs it, so `work` must share out what it does rather than count on
/// `count` runs.
void SysTogether(unsigned count, const std::function<void()>& work);

// The calendar.

/// The calendar date and clock time of `seconds` since 1970, in local time (or UTC with
/// `utc`); false where the system cannot tell. The zone is read once, not at every call.
bool SysCivilTime(std::int64_t seconds, bool utc, std::tm& out);

}  // namespace quarnel
