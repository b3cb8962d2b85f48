// Starts the programs under test, with their launcher, and the file helpers the suites use.
#include "harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace harness {

namespace {
// The environment variable `name`, empty when it is not set.
std::string Setting(const char* name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null. An
  // unset variable and one set to nothing therefore look the same to the callers.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

std::string QuarnelExecutable() {
  std::string foreign = Setting("QUARNEL_TEST_EXE");
  return foreign.empty() ? QUARNEL_EXE : foreign;
}

std::string FormatExecutable() {
  std::string foreign = Setting("QUARNEL_TEST_FORMAT_EXE");
#ifdef QUARNEL_FORMAT_EXE
  return foreign.empty() ? QUARNEL_FORMAT_EXE : foreign;
#else
  // With no path compiled in, the result is empty unless the variable names a program.
  return foreign;
#endif
}

namespace {
// A program as the start of a shell command line, its launcher included.
std::string Launched(const std::string& program) {
  // The quotes keep a path with spaces as one word for the shell. They hold only as long as the
  // path contains no single quote.
  const std::string exe = "'" + program + "'";
  switch (CurrentLauncher()) {
    case Launcher::kNative:
      return exe;
    case Launcher::kQemu:
      return "'" + Setting("QUARNEL_TEST_LAUNCHER") + "' " + exe;
    case Launcher::kWine:
      return "env LC_ALL=C.UTF-8 '" + Setting("QUARNEL_TEST_LAUNCHER") + "' " + exe;
  }
  return exe;
}
}  // namespace

std::string FormatCommand() { return Launched(FormatExecutable()); }

std::string DriveExecutable() {
  std::string foreign = Setting("QUARNEL_TEST_DRIVE_EXE");
#ifdef QUARNEL_DRIVE_EXE
  return foreign.empty() ? QUARNEL_DRIVE_EXE : foreign;
#else
  return foreign;
#endif
}

std::string DriveCommand() { return Launched(DriveExecutable()); }

std::string StripTool() {
  std::string tool = Setting("QUARNEL_TEST_STRIP");
  return tool.empty() ? "strip" : tool;
}

Launcher CurrentLauncher() {
  std::string launcher = Setting("QUARNEL_TEST_LAUNCHER");
  if (launcher.empty()) return Launcher::kNative;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole value is kept.
  // "/usr/bin/wine64" gives "wine64", and a bare "qemu-arm" stays as it is.
  std::string base = launcher.substr(launcher.rfind('/') + 1);
  // rfind from position 0 is a prefix test. Any launcher whose name does not begin with "wine" is
  // driven with qemu-user's command line.
  return base.rfind("wine", 0) == 0 ? Launcher::kWine : Launcher::kQemu;
}

std::string DefaultArgv0() {
  if (CurrentLauncher() != Launcher::kWine) return QuarnelExecutable();
  // "/opt/quarnel" becomes "Z:\opt\quarnel".
  std::string path = "Z:" + QuarnelExecutable();  // wine's drive Z: is the root folder
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> LaunchWords(const std::optional<std::string>& argv0) {
  switch (CurrentLauncher()) {
    case Launcher::kNative:
      return {QuarnelExecutable()};
    case Launcher::kQemu:  // qemu-user passes on the argument 0 it is given
      // The value after -0 is only the name the program sees; the path after it is the file the
      // emulator loads.
      return {Setting("QUARNEL_TEST_LAUNCHER"), "-0", argv0 ? *argv0 : QuarnelExecutable(),
              QuarnelExecutable()};
    case Launcher::kWine:  // wine makes its own, and turns arguments and names into UTF-16
      // `argv0` has no effect here, which is why Cannot reports kArgv0 under wine.
      return {"env", "LC_ALL=C.UTF-8", Setting("QUARNEL_TEST_LAUNCHER"), QuarnelExecutable()};
  }
  return {};
}

std::optional<std::string> Cannot(Need need) {
  const Launcher l = CurrentLauncher();
  if (l == Launcher::kNative) return std::nullopt;
  // This need and the next fail under either launcher, so they are settled before qemu is cleared
  // of all the others.
  if (need == Need::kStrace) return std::string("strace would trace the emulator, not the program");
  if (need == Need::kNoArgv0) return std::string("the launcher always passes an argument 0");
  if (l == Launcher::kQemu) return std::nullopt;
  switch (need) {
    case Need::kArgv0:
      return std::string("wine makes argument 0 from the executable's Windows path");
    case Need::kFileSizeLimit:
      return std::string("Windows has no file-size limit");
    case Need::kUsers:
      return std::string("Windows programs under wine run as the one wine user");
    case Need::kTerminal:
      return std::string("a Windows console is no pseudo-terminal");
    case Need::kModeBits:
      return std::string("Windows files have no POSIX permission bits");
    case Need::kLinks:
      return std::string(
          "wine shows a Windows program a symbolic link as the file or folder it leads to");
    case Need::kPosixLocks:
      return std::string(
          "a Windows program keeps others out by its share modes, which the POSIX locks of qemu "
          "and of the tests' holder do not reach under wine");
    case Need::kSpecialFiles:
      return std::string(
          "a Windows program under wine sees the host's FIFOs and device nodes through wine's "
          "own mapping, not as the system it was built for has them");
    // kStrace and kNoArgv0 have returned above. A Need added to the enum without its own case ends
    // up here and counts as met under wine.
    default:
      return std::nullopt;
  }
}

namespace {

// The harness itself failing: no test can go on, so GoogleTest reports the exception.
void ThrowUnless(bool ok, const char* what) {
  // The text comes from errno as it stands now, so the check has to follow the failing call
  // directly.
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// In the child between fork and exec: only async-signal-safe calls, and _exit on any failure.
[[noreturn]] void ExecChild(const Invocation& inv, int in_fd, int out_fd, const std::string& exe,
                            char** argv) {
  ::signal(SIGPIPE, SIG_DFL);  // the program must cope with its own signal state
  ::signal(SIGXFSZ, SIG_DFL);
  // A negative descriptor means that the program starts with standard input not open at all, which
  // is different from an empty input.
  if (in_fd >= 0) {
    ::dup2(in_fd, 0);
    ::close(in_fd);
  } else {
    ::close(0);
  }
  if (out_fd >= 0) {
    ::dup2(out_fd, 1);
    ::close(out_fd);
  } else {
    ::close(1);
  }
  // putenv keeps the pointer and makes no copy. That works because `inv` outlives the exec, which
  // hands the program its own copy of the environment.
  for (const std::string& setting : inv.env) ::putenv(const_cast<char*>(setting.c_str()));
  ::umask(inv.umask);
  // This comes before the change of user, so the folder is entered with the test's own rights. A
  // relative program path with a slash is then resolved from the new folder.
  if (!inv.cwd.empty() && ::chdir(inv.cwd.c_str()) != 0) ::_exit(126);
  if (inv.file_size_limit) {
    // Soft and hard limit are set alike, so an unprivileged program cannot raise its limit again.
    // With SIGXFSZ back at its default, a write past the limit kills a program that does not
    // handle the signal.
    rlimit limit{*inv.file_size_limit, *inv.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (inv.unprivileged && ::geteuid() == 0) {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    // When the tests do not run as root, the whole step is skipped and the program keeps the
    // current user.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
        ::setuid(kUnprivileged) != 0) {
      ::_exit(126);
    }
  }
  // A bare name such as strace or env is looked up in PATH, while a path is started as it is.
  if (exe.find('/') == std::string::npos) {
    ::execvp(exe.c_str(), argv);
  } else {
    ::execv(exe.c_str(), argv);
  }
  ::_exit(127);
}

std::string ReadAll(int fd, std::size_t limit = SIZE_MAX) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // The request shrinks near the limit, so no byte beyond it is consumed. With a limit of
    // 100000, a full first read of 65536 leaves at most 34464 for the next.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A read error other than an interruption ends the loop like end of file, and the caller
      // gets what was gathered so far.
      break;
    }
  }
  return out;
}

}  // namespace

Result RunAndWait(const Invocation& inv) {
  std::vector<std::string> strings;
  std::string exe;
  // The first match wins: `command`, then `wrapper`, then the launcher, then quarnel itself.
  // `no_argv0` counts only in the last case, and `argv0` is not used with a command or a wrapper.
  if (!inv.command.empty()) {
    strings = inv.command;
    exe = strings.front();
  } else if (!inv.wrapper.empty()) {
    strings = inv.wrapper;
    for (const std::string& word : LaunchWords()) strings.push_back(word);
    exe = strings.front();
  } else if (CurrentLauncher() != Launcher::kNative) {
    strings = LaunchWords(inv.argv0);
    exe = strings.front();
  } else {
    exe = QuarnelExecutable();
    if (!inv.no_argv0) strings.push_back(inv.argv0 ? *inv.argv0 : exe);
  }
  strings.insert(strings.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  // The pointers lead into the buffers of `strings`, which must not change from here on. Building
  // the array before the fork spares the child any allocation.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_fd = -1;
  if (inv.input == Input::kBytes) {
    int p[2];
    ThrowUnless(::pipe(p) == 0, "pipe");
    // All the input is written before a reader exists. More than the pipe can hold would block the
    // write forever.
    ThrowUnless(inv.stdin_bytes.size() < 65536, "input fits in a pipe");
    ThrowUnless(::write(p[1], inv.stdin_bytes.data(), inv.stdin_bytes.size()) ==
                    static_cast<ssize_t>(inv.stdin_bytes.size()),
                "write input");
    ::close(p[1]);
    // The write end is already closed before the fork, so the child meets end of file after the
    // last byte.
    in_fd = p[0];
  } else if (inv.input == Input::kDirectory) {
    // A folder can be opened for reading, but read on it fails, which gives the program an input
    // error.
    in_fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ThrowUnless(in_fd >= 0, "open /");
  }

  int out_read = -1;
  int out_fd = -1;
  if (inv.output == Output::kDevFull) {
    // Opening this device succeeds, and writes to it fail with "no space left on device".
    out_fd = ::open("/dev/full", O_WRONLY);
    ThrowUnless(out_fd >= 0, "open /dev/full");
  } else if (inv.output == Output::kClosed) {
    out_fd = -1;
  } else {
    int p[2];
    ThrowUnless(::pipe(p) == 0, "pipe");
    out_read = p[0];
    out_fd = p[1];
    // With the only read end closed before the fork, the program's first write raises SIGPIPE,
    // which ExecChild has set back to its default.
    if (inv.output == Output::kReaderGone) {
      ::close(out_read);
      out_read = -1;
    }
  }

  pid_t pid = ::fork();
  ThrowUnless(pid >= 0, "fork");
  if (pid == 0) {
    if (out_read >= 0) ::close(out_read);
    ExecChild(inv, in_fd, out_fd, exe, argv.data());
  }
  if (in_fd >= 0) ::close(in_fd);
  // While the parent held its own copy of the write end, ReadAll would never see end of file.
  if (out_fd >= 0) ::close(out_fd);
  Result result;
  // Output is drained before the wait. A child that prints more than the pipe holds would
  // otherwise block while the parent waited for it to end.
  if (out_read >= 0) {
    result.out = ReadAll(out_read);
    ::close(out_read);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives status 3 and signal 0; a death by SIGKILL leaves status at -1 and sets
  // signal to 9.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

Result Shell(const std::string& command, const std::string& cwd) {
  Invocation inv;
  // The redirection runs first, so the shell's own error messages land in the same pipe as the
  // command's output.
  inv.command = {"/bin/sh", "-c", "exec 2>&1; " + command};
  inv.cwd = cwd;
  inv.input = Input::kClosed;
  return RunAndWait(inv);
}

Invocation Traced(std::vector<std::string> strace_options) {
  Invocation inv;
  inv.wrapper = {"strace"};
  inv.wrapper.insert(inv.wrapper.end(), strace_options.begin(), strace_options.end());
  inv.env = {"ASAN_OPTIONS=detect_leaks=0"};
  return inv;
}

bool StraceUsable() {
  Invocation probe = Traced({"-o", "/dev/null"});
  probe.args = {"-h"};
  // strace passes on the exit status of the program it traces, and a missing strace makes
  // ExecChild leave with 127. Only a working strace and a successful quarnel -h give 0.
  return RunAndWait(probe).status == 0;
}

TempDir::TempDir() {
  std::string pattern = "/tmp/quarnel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  ThrowUnless(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // Open to everyone, so that a child dropped to an unprivileged user can work in it.
  ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  ::nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with a missing target still exists here,
  // whereas Stat below would throw.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ThrowUnless(fd >= 0, "open for reading");
  std::string bytes = ReadAll(fd, limit);
  ::close(fd);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ThrowUnless(fd >= 0, "open for writing");
  ThrowUnless(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
              "write");
  ::close(fd);
  // open applies the mode only to a new file and takes the umask off it. Asking for 0666 under
  // umask 022 would leave 0644 without this call.
  ThrowUnless(::chmod(path.c_str(), mode) == 0, "chmod");
}

namespace {
struct stat Stat(const std::string& path) {
  struct stat st;
  ThrowUnless(::stat(path.c_str(), &st) == 0, "stat");
  return st;
}
}  // namespace

std::int64_t FileSizeOf(const std::string& path) { return Stat(path).st_size; }

std::int64_t AllocatedBytes(const std::string& path) {
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
  // 4096 bytes. A sparse file can give less than FileSizeOf.
  return static_cast<std::int64_t>(Stat(path).st_blocks) * 512;
}

// The mask drops the file type and keeps setuid, setgid and sticky beside the permissions: 0100644
// becomes 0644.
mode_t ModeBitsOf(const std::string& path) { return Stat(path).st_mode & 07777; }

bool ZerosFrom(const std::string& path, std::int64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ThrowUnless(fd >= 0, "open for reading");
  // Holes read as zero: only the data regions the file system reports need reading.
  static char buf[1 << 16];
  bool zero = true;
  off_t pos = offset;
  while (zero) {
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;  // no data after pos (or no file content left)
    // The end of the file counts as a hole, so the last data region has an end too. For a 1 MiB
    // hole followed by 4096 bytes of data, `data` is 1048576 and `hole` is 1052672.
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    // Looking for the hole moved the file position, so it has to go back to the start of the data
    // before reading.
    ThrowUnless(hole >= data && ::lseek(fd, data, SEEK_SET) == data, "seek");
    for (off_t left = hole - data; left > 0 && zero;) {
      ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<off_t>(left, sizeof buf)));
      ThrowUnless(n > 0, "read");
      for (ssize_t k = 0; k < n && zero; ++k) zero = buf[k] == 0;
      left -= n;
    }
    pos = hole;
  }
  ::close(fd);
  return zero;
}

// The lines of `text` from the one after `first` up to the next empty line.
std::vector<std::string> Paragraph(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The order of these three steps matters. `inside` is set last, so the heading itself is not
    // collected, and empty lines before it do not end the search. Without a line that begins with
    // `first`, the result is empty.
    if (inside && line.empty()) break;
    if (inside) lines.push_back(line);
    inside |= line.rfind(first, 0) == 0;
  }
  return lines;
}

}  // namespace harness
