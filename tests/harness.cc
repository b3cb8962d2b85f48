// Runs the built executable as a black box: chosen arguments, input, folder, umask and limits.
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
#include <stdexcept>

namespace harness {

namespace {
std::string SETTING(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

std::string EXECUTABLE() {
  std::string foreign = SETTING("QUARNEL_TEST_EXE");
  return foreign.empty() ? QUARNEL_EXE : foreign;
}

std::string FORMATEXECUTABLE() {
  std::string foreign = SETTING("QUARNEL_TEST_FORMAT_EXE");
#ifdef QUARNEL_FORMAT_EXE
  return foreign.empty() ? QUARNEL_FORMAT_EXE : foreign;
#else
  return foreign;
#endif
}

namespace {
// A program as the start of a shell command line, its launcher included.
std::string LAUNCHED(const std::string& program) {
  const std::string exe = "'" + program + "'";
  switch (LAUNCHER()) {
    case Launcher::NATIVE:
      return exe;
    case Launcher::QEMU:
      return "'" + SETTING("QUARNEL_TEST_LAUNCHER") + "' " + exe;
    case Launcher::WINE:
      return "env LC_ALL=C.UTF-8 '" + SETTING("QUARNEL_TEST_LAUNCHER") + "' " + exe;
  }
  return exe;
}
}  // namespace

std::string FORMATCOMMAND() { return LAUNCHED(FORMATEXECUTABLE()); }

std::string DRIVEEXECUTABLE() {
  std::string foreign = SETTING("QUARNEL_TEST_DRIVE_EXE");
#ifdef QUARNEL_DRIVE_EXE
  return foreign.empty() ? QUARNEL_DRIVE_EXE : foreign;
#else
  return foreign;
#endif
}

std::string DRIVECOMMAND() { return LAUNCHED(DRIVEEXECUTABLE()); }

std::string STRIPTOOL() {
  std::string tool = SETTING("QUARNEL_TEST_STRIP");
  return tool.empty() ? "strip" : tool;
}

Launcher LAUNCHER() {
  std::string launcher = SETTING("QUARNEL_TEST_LAUNCHER");
  if (launcher.empty()) return Launcher::NATIVE;
  std::string base = launcher.substr(launcher.rfind('/') + 1);
  return base.rfind("wine", 0) == 0 ? Launcher::WINE : Launcher::QEMU;
}

std::string DEFAULTARGV0() {
  if (LAUNCHER() != Launcher::WINE) return EXECUTABLE();
  std::string path = "Z:" + EXECUTABLE();  // wine's drive Z: is the root folder
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> COMMAND(const std::optional<std::string>& argv0) {
  switch (LAUNCHER()) {
    case Launcher::NATIVE:
      return {EXECUTABLE()};
    case Launcher::QEMU:  // qemu-user passes on the argument 0 it is given
      return {SETTING("QUARNEL_TEST_LAUNCHER"), "-0", argv0 ? *argv0 : EXECUTABLE(), EXECUTABLE()};
    case Launcher::WINE:  // wine makes its own, and turns arguments and names into UTF-16
      return {"env", "LC_ALL=C.UTF-8", SETTING("QUARNEL_TEST_LAUNCHER"), EXECUTABLE()};
  }
  return {};
}

std::optional<std::string> CANNOT(Need need) {
  const Launcher l = LAUNCHER();
  if (l == Launcher::NATIVE) return std::nullopt;
  if (need == Need::STRACE) return std::string("strace would trace the emulator, not the program");
  if (need == Need::NOARGV0) return std::string("the launcher always passes an argument 0");
  if (l == Launcher::QEMU) return std::nullopt;
  switch (need) {
    case Need::ARGV0:
      return std::string("wine makes argument 0 from the executable's Windows path");
    case Need::FILESIZELIMIT:
      return std::string("Windows has no file-size limit");
    case Need::USERS:
      return std::string("Windows programs under wine run as the one wine user");
    case Need::TERMINAL:
      return std::string("a Windows console is no pseudo-terminal");
    case Need::MODEBITS:
      return std::string("Windows files have no POSIX permission bits");
    default:
      return std::nullopt;
  }
}

namespace {

void CHECK(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// In the child between fork and exec: only async-signal-safe calls, and _exit on any failure.
[[noreturn]] void CHILD(const Invocation& inv, int infd, int outfd, const std::string& exe,
                        char** argv) {
  ::signal(SIGPIPE, SIG_DFL);  // the program must cope with its own signal state
  ::signal(SIGXFSZ, SIG_DFL);
  if (infd >= 0) {
    ::dup2(infd, 0);
    ::close(infd);
  } else {
    ::close(0);
  }
  if (outfd >= 0) {
    ::dup2(outfd, 1);
    ::close(outfd);
  } else {
    ::close(1);
  }
  for (const std::string& setting : inv.env) ::putenv(const_cast<char*>(setting.c_str()));
  ::umask(inv.umask);
  if (!inv.cwd.empty() && ::chdir(inv.cwd.c_str()) != 0) ::_exit(126);
  if (inv.filesizelimit) {
    rlimit limit{*inv.filesizelimit, *inv.filesizelimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (inv.unprivileged && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED) != 0 ||
        ::setuid(UNPRIVILEGED) != 0) {
      ::_exit(126);
    }
  }
  if (exe.find('/') == std::string::npos) {
    ::execvp(exe.c_str(), argv);
  } else {
    ::execv(exe.c_str(), argv);
  }
  ::_exit(127);
}

std::string READALL(int fd, std::size_t limit = SIZE_MAX) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

}  // namespace

Result RUN(const Invocation& inv) {
  std::vector<std::string> strings;
  std::string exe;
  if (!inv.command.empty()) {
    strings = inv.command;
    exe = strings.front();
  } else if (!inv.wrapper.empty()) {
    strings = inv.wrapper;
    for (const std::string& word : COMMAND()) strings.push_back(word);
    exe = strings.front();
  } else if (LAUNCHER() != Launcher::NATIVE) {
    strings = COMMAND(inv.argv0);
    exe = strings.front();
  } else {
    exe = EXECUTABLE();
    if (!inv.noargv0) strings.push_back(inv.argv0 ? *inv.argv0 : exe);
  }
  strings.insert(strings.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int infd = -1;
  if (inv.input == Input::BYTES) {
    int p[2];
    CHECK(::pipe(p) == 0, "pipe");
    CHECK(inv.stdinbytes.size() < 65536, "input fits in a pipe");
    CHECK(::write(p[1], inv.stdinbytes.data(), inv.stdinbytes.size()) ==
              static_cast<ssize_t>(inv.stdinbytes.size()),
          "write input");
    ::close(p[1]);
    infd = p[0];
  } else if (inv.input == Input::DIRECTORY) {
    infd = ::open("/", O_RDONLY | O_DIRECTORY);
    CHECK(infd >= 0, "open /");
  }

  int outread = -1;
  int outfd = -1;
  if (inv.output == Output::DEVFULL) {
    outfd = ::open("/dev/full", O_WRONLY);
    CHECK(outfd >= 0, "open /dev/full");
  } else if (inv.output == Output::CLOSED) {
    outfd = -1;
  } else {
    int p[2];
    CHECK(::pipe(p) == 0, "pipe");
    outread = p[0];
    outfd = p[1];
    if (inv.output == Output::READERGONE) {
      ::close(outread);
      outread = -1;
    }
  }

  pid_t pid = ::fork();
  CHECK(pid >= 0, "fork");
  if (pid == 0) {
    if (outread >= 0) ::close(outread);
    CHILD(inv, infd, outfd, exe, argv.data());
  }
  if (infd >= 0) ::close(infd);
  if (outfd >= 0) ::close(outfd);
  Result result;
  if (outread >= 0) {
    result.out = READALL(outread);
    ::close(outread);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

Result SHELL(const std::string& command, const std::string& cwd) {
  Invocation inv;
  inv.command = {"/bin/sh", "-c", "exec 2>&1; " + command};
  inv.cwd = cwd;
  inv.input = Input::CLOSED;
  return RUN(inv);
}

Invocation TRACED(std::vector<std::string> strace_options) {
  Invocation inv;
  inv.wrapper = {"strace"};
  inv.wrapper.insert(inv.wrapper.end(), strace_options.begin(), strace_options.end());
  inv.env = {"ASAN_OPTIONS=detect_leaks=0"};
  return inv;
}

bool STRACEUSABLE() {
  Invocation probe = TRACED({"-o", "/dev/null"});
  probe.args = {"-h"};
  return RUN(probe).status == 0;
}

TempDir::TempDir() {
  std::string pattern = "/tmp/quarnel-test-XXXXXX";
  CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
  // Open to everyone, so that a child dropped to an unprivileged user can work in it.
  ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  ::nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

bool EXISTS(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string READFILE(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY);
  CHECK(fd >= 0, "open for reading");
  std::string bytes = READALL(fd, limit);
  ::close(fd);
  return bytes;
}

void WRITEFILE(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  CHECK(fd >= 0, "open for writing");
  CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  ::close(fd);
  CHECK(::chmod(path.c_str(), mode) == 0, "chmod");
}

namespace {
struct stat STAT(const std::string& path) {
  struct stat st;
  CHECK(::stat(path.c_str(), &st) == 0, "stat");
  return st;
}
}  // namespace

std::int64_t FILESIZE(const std::string& path) { return STAT(path).st_size; }

std::int64_t ALLOCATEDBYTES(const std::string& path) {
  return static_cast<std::int64_t>(STAT(path).st_blocks) * 512;
}

mode_t MODEBITS(const std::string& path) { return STAT(path).st_mode & 07777; }

bool ZEROSFROM(const std::string& path, std::int64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY);
  CHECK(fd >= 0, "open for reading");
  // Holes read as zero: only the data regions the file system reports need reading.
  static char buf[1 << 16];
  bool zero = true;
  off_t pos = offset;
  while (zero) {
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;  // no data after pos (or no file content left)
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    CHECK(hole >= data && ::lseek(fd, data, SEEK_SET) == data, "seek");
    for (off_t left = hole - data; left > 0 && zero;) {
      ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<off_t>(left, sizeof buf)));
      CHECK(n > 0, "read");
      for (ssize_t k = 0; k < n && zero; ++k) zero = buf[k] == 0;
      left -= n;
    }
    pos = hole;
  }
  ::close(fd);
  return zero;
}

}  // namespace harness
