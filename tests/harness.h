// Runs the programs under test as black boxes: quarnel with the arguments, input, output,
// folder, umask and limits a test chooses, or any command line through the shell; and the
// folders and file reads the suites judge the results with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harness {

/// What standard input is for the child.
enum class Input { kBytes, kClosed, kDirectory };
/// What standard output is for the child.
enum class Output { kPipe, kReaderGone, kDevFull, kClosed };

/// A run for RunAndWait: quarnel (through its launcher), quarnel under `wrapper`, or `command`.
struct Invocation {
  std::vector<std::string> args;     // the arguments after the invocation name
  std::optional<std::string> argv0;  // the invocation name; quarnel's path by default
  bool no_argv0 = false;             // start with an empty argument vector (no name at all)
  Input input = Input::kBytes;
  std::string stdin_bytes;  // with Input::kBytes, written through a pipe, then closed
  Output output = Output::kPipe;
  std::string cwd;  // empty: the test's own folder
  mode_t umask = 022;
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes
  bool unprivileged = false;                     // drop to an unprivileged user first (when root)
  std::vector<std::string> wrapper;              // runs quarnel, e.g. strace with its options
  std::vector<std::string> env;                  // NAME=value settings added to the environment
  std::vector<std::string> command;              // run this command line instead of quarnel
};

/// quarnel under strace, LeakSanitizer told to stay quiet: it cannot work under a tracer.
Invocation Traced(std::vector<std::string> strace_options);

/// Whether strace can trace quarnel here. Callers skip without it, and fail in CI.
bool StraceUsable();

struct Result {
  std::string out;  // everything written to standard output (with Output::kPipe)
  int status = -1;  // exit status, or -1 when killed
  int signal = 0;   // the signal that killed the child, or 0
};

/// quarnel under test: the one built beside the tests, or a foreign one named by
/// QUARNEL_TEST_EXE and started through QUARNEL_TEST_LAUNCHER (qemu-user or wine).
std::string QuarnelExecutable();

/// quarnel-format under test: the one built beside the tests, or a foreign one named by
/// QUARNEL_TEST_FORMAT_EXE and started through QUARNEL_TEST_LAUNCHER.
std::string FormatExecutable();

/// quarnel-format as the start of a shell command line, its launcher included.
std::string FormatCommand();

/// quarnel-drive under test: the one built beside the tests, or a foreign one named by
/// QUARNEL_TEST_DRIVE_EXE and started through QUARNEL_TEST_LAUNCHER.
std::string DriveExecutable();

/// quarnel-drive as the start of a shell command line, its launcher included.
std::string DriveCommand();

/// The strip command for the platform of the programs under test (QUARNEL_TEST_STRIP, or the host's
/// strip).
std::string StripTool();

/// How the programs under test are started: QUARNEL_TEST_LAUNCHER's kind.
enum class Launcher { kNative, kQemu, kWine };
Launcher CurrentLauncher();

/// The words that start quarnel, its launcher included; with qemu-user, `argv0` is
/// the argument 0 it gets.
std::vector<std::string> LaunchWords(const std::optional<std::string>& argv0 = std::nullopt);

/// Argument 0 as the program sees it when a test gives none: wine passes the Windows form of
/// quarnel's path.
std::string DefaultArgv0();

/// What some tests need of the platform beyond running the program.
enum class Need {
  kStrace,         // tracing the program's own system calls (not through an emulator)
  kArgv0,          // starting it with an argument 0 of the test's choosing
  kNoArgv0,        // starting it with no argument 0 at all
  kFileSizeLimit,  // a file-size limit that the program's calls run into
  kUsers,          // running it as another user
  kTerminal,       // a pseudo-terminal as its console
  kModeBits,       // POSIX permission bits on the files it makes
  kPosixLocks,     // the locks that the emulator and our own POSIX programs take on a file
  kLinks,          // the symbolic links the tests make, seen by the program as links
  kSpecialFiles,   // the host's FIFOs, device nodes and sockets, seen as what they are
};

/// Why the need cannot be met where the program runs, or nothing when it can. A test skips
/// with that reason: such a case cannot apply on that platform.
std::optional<std::string> Cannot(Need need);

/// Starts the run, writes its input, gathers its standard output and waits for its end.
Result RunAndWait(const Invocation& invocation);

/// Runs a shell command line in `cwd` and returns what it printed (standard output and
/// standard error together) and its exit status.
Result Shell(const std::string& command, const std::string& cwd = ".");

/// A user id to drop to, for tests of permissions that root would bypass.
constexpr uid_t kUnprivileged = 65534;

/// A fresh folder, removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool Exists(const std::string& path);
/// The file's bytes, or its first `limit` bytes.
std::string ReadFile(const std::string& path, std::size_t limit = SIZE_MAX);
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::int64_t FileSizeOf(const std::string& path);
std::int64_t AllocatedBytes(const std::string& path);
mode_t ModeBitsOf(const std::string& path);
/// True when every byte from `offset` to the end is zero (read in large chunks).
bool ZerosFrom(const std::string& path, std::int64_t offset);

/// The lines of `text` from the one after `first` up to the next empty line.
std::vector<std::string> Paragraph(const std::string& text, const std::string& first);

}  // namespace harness
