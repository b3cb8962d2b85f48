// The program at a terminal: each prompt and progress text is on the screen before the program
// waits or works. Also answers that arrive later through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

// Which of the child's standard input and output are the slave side of a new pseudo-terminal;
// the other ends are pipes held by the test.
enum class Tty { kBoth, kOutput, kInput, kNone };

// A child whose console the test drives: it types into standard input and reads the screen, a
// pseudo-terminal's or a pipe's, as the child writes it.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& command, const std::string& cwd, Tty tty = Tty::kBoth,
           bool nonblocking_input = false) {
    const bool tty_in = tty == Tty::kBoth || tty == Tty::kInput;
    const bool tty_out = tty == Tty::kBoth || tty == Tty::kOutput;
    std::string slave;
    if (tty_in || tty_out) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
      slave = ::ptsname(master_);
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if ((!tty_in && ::pipe(in) != 0) || (!tty_out && ::pipe(out) != 0)) return;
    // The flag belongs to the pipe's reading end, which only the child holds.
    if (nonblocking_input && (tty_in || ::fcntl(in[0], F_SETFL, O_NONBLOCK) != 0)) return;
    std::vector<std::string> strings = command;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::putenv(const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"));  // no leak check under a tracer
      if (!slave.empty()) {
        int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0) ::_exit(126);
        ::ioctl(fd, TIOCSCTTY, 0);
        if (tty_in) ::dup2(fd, 0);
        if (tty_out) ::dup2(fd, 1);
        if (fd > 1) ::close(fd);
        ::close(master_);
      }
      if (!tty_in) ::dup2(in[0], 0);
      if (!tty_out) ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) {
        if (fd > 1) ::close(fd);
      }
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (!tty_in) {
      ::close(in[0]);
      keyboard_ = in[1];
    } else {
      keyboard_ = ::dup(master_);
    }
    if (!tty_out) {
      ::close(out[1]);
      screen_fd_ = out[0];
    } else {
      screen_fd_ = ::dup(master_);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    for (int fd : {master_, keyboard_, screen_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ok() const { return pid_ > 0 && keyboard_ >= 0 && screen_fd_ >= 0; }

  /// Reads the screen until it holds `text`, for at most five seconds. Returns whether it came.
  bool Await(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (screen_.find(text) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !ReadSome(left)) return false;
    }
    return true;
  }
  /// Reads the screen until it holds `count` bytes, for at most five seconds, then whatever
  /// else arrives within `quiet` milliseconds. Returns what it got.
  std::string AwaitBytes(std::size_t count, int quiet) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (screen_.size() < count && Clock::now() < deadline && ReadSome(100)) {
    }
    while (ReadSome(quiet)) {
    }
    return screen_;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(keyboard_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  /// Everything shown so far, with the terminal's carriage returns taken out.
  std::string Screen() const {
    std::string plain;
    for (char c : screen_) {
      if (c != '\r') plain += c;
    }
    return plain;
  }
  /// Reads to the end and returns the exit status.
  int Finish() {
    while (ReadSome(5000)) {
    }
    return Wait();
  }

 private:
  bool ReadSome(int ms) {
    pollfd p{screen_fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(screen_fd_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has gone
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int master_ = -1;
  int keyboard_ = -1;   // what the test types into: the terminal, or the input pipe
  int screen_fd_ = -1;  // what the test reads: the terminal, or the output pipe
  pid_t pid_ = -1;
  std::string screen_;
};

// The command line that runs the program, through its launcher where it has one.
std::vector<std::string> CommandLine(std::vector<std::string> args) {
  std::vector<std::string> words = LaunchWords();
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

using expected::kReport111;

TEST(Terminal, ShowsEachPromptBeforeWaitingForTheAnswer) {
  if (auto why = Cannot(Need::kTerminal)) GTEST_SKIP() << *why;
  TempDir dir;
  Terminal term(CommandLine({"-chs", "1,1,1"}), dir.Path());
  ASSERT_TRUE(term.Ok());
  const std::string first = expected::SectorQuestion("absector.bin");
  // Nothing is typed yet: the prompt can only be there if the program wrote it before reading.
  ASSERT_TRUE(term.Await(first)) << term.Screen();
  EXPECT_FALSE(Exists(dir / "absector.bin"));
  term.Type("y\n");
  ASSERT_TRUE(term.Await(expected::ImageQuestion("hardfile.aboot"))) << term.Screen();
  EXPECT_TRUE(Exists(dir / "absector.bin"));
  term.Type("n\n");
  EXPECT_EQ(term.Finish(), 0);
  // The terminal echoes each typed line after its prompt.
  EXPECT_EQ(term.Screen(), kReport111 + first + "y\n" + expected::SectorDone("absector.bin") +
                               expected::ImageQuestion("hardfile.aboot") + "n\n");
  EXPECT_FALSE(Exists(dir / "hardfile.aboot"));
}

TEST(Terminal, ShowsTheProgressTextWhileTheFileIsWritten) {
  // strace holds the sector file's open for a second, so the writer is still busy when the
  // text must be there.
  if (auto why = Cannot(Need::kStrace)) GTEST_SKIP() << *why;
  if (!StraceUsable()) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is needed for this test in CI";
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  TempDir dir;
  // Only calls on the sector file are traced, so the delay falls on its open.
  Terminal term({"strace", "-o", "/dev/null", "-P", "absector.bin", "-e",
                 "inject=openat:delay_enter=1000000", QuarnelExecutable(), "-y", "-chs", "1,1,1"},
                dir.Path());
  ASSERT_TRUE(term.Ok());
  ASSERT_TRUE(term.Await("Writing Janus AutoBoot bootsector file... (absector.bin)"))
      << term.Screen();
  EXPECT_FALSE(Exists(dir / "absector.bin"));  // the writer has not even opened it yet
  EXPECT_EQ(term.Screen().find(" ... Done."), std::string::npos);
  EXPECT_EQ(term.Finish(), 0);
  EXPECT_TRUE(Exists(dir / "hardfile.aboot"));
}

TEST(Terminal, OnlyStandardOutputDecidesTheBuffering) {
  if (auto why = Cannot(Need::kTerminal)) GTEST_SKIP() << *why;
  // Output a terminal, input a pipe: each question is on the screen before the answer is sent.
  {
    TempDir dir;
    Terminal term(CommandLine({"-chs", "1,1,1"}), dir.Path(), Tty::kOutput);
    ASSERT_TRUE(term.Ok());
    ASSERT_TRUE(term.Await(expected::SectorQuestion("absector.bin"))) << term.Screen();
    term.Type("y\n");
    ASSERT_TRUE(term.Await(expected::ImageQuestion("hardfile.aboot"))) << term.Screen();
    term.Type("n\n");
    EXPECT_EQ(term.Finish(), 0);
    EXPECT_EQ(term.Screen(), kReport111 + expected::SectorQuestion("absector.bin") +
                                 expected::SectorDone("absector.bin") +
                                 expected::ImageQuestion("hardfile.aboot"));
  }
  // Input a terminal, output a pipe: the output stays in its buffer while the program waits.
  {
    TempDir dir;
    Terminal term(CommandLine({"-chs", "1,1,1"}), dir.Path(), Tty::kInput);
    ASSERT_TRUE(term.Ok());
    const std::string all = kReport111 + expected::SectorQuestion("absector.bin");
    EXPECT_EQ(term.AwaitBytes(256, 300), all.substr(0, 256));
    term.Type("n\nn\n");
    EXPECT_EQ(term.Finish(), 0);
    EXPECT_EQ(term.Screen(), all + expected::ImageQuestion("hardfile.aboot"));
  }
}

TEST(Pipe, AnswersThatArriveLaterDriveTheRun) {
  // Through a pipe the output goes out in pieces of exactly 256 bytes, and waiting for an answer
  // pushes none of the rest out. The answers still work when they come one at a time, after the
  // program has started waiting, also when its input refuses reads for the moment.
  for (bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "non-blocking input" : "blocking input");
    TempDir dir;
    Terminal run(CommandLine({"-chs", "1,1,1"}), dir.Path(), Tty::kNone, nonblocking);
    ASSERT_TRUE(run.Ok());
    const std::string all = kReport111 + expected::SectorQuestion("absector.bin") +
                            expected::ImageQuestion("hardfile.aboot") +
                            expected::ImageDone("hardfile.aboot");
    EXPECT_EQ(run.AwaitBytes(256, 200), all.substr(0, 256));
    run.Type("n\n");
    EXPECT_EQ(run.AwaitBytes(257, 200), all.substr(0, 256));  // the second question waits too
    run.Type("y\n");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.Screen(), all);
    EXPECT_FALSE(Exists(dir / "absector.bin"));
    EXPECT_TRUE(Exists(dir / "hardfile.aboot"));
  }
}

}  // namespace
