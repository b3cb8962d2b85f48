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

// A child whose standard input and output are the slave side of a new pseudo-terminal.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& command, const std::string& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    std::vector<std::string> strings = command;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::putenv(const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"));  // no leak check under a tracer
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      ::ioctl(fd, TIOCSCTTY, 0);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      if (fd > 1) ::close(fd);
      ::close(master_);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WAIT();
    }
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && pid_ > 0; }

  /// Reads the screen until it holds `text`, for at most five seconds. Returns whether it came.
  bool AWAIT(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (screen_.find(text) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !READSOME(left)) return false;
    }
    return true;
  }
  void TYPE(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  /// Everything shown so far, with the terminal's carriage returns taken out.
  std::string SCREEN() const {
    std::string plain;
    for (char c : screen_) {
      if (c != '\r') plain += c;
    }
    return plain;
  }
  /// Reads to the end and returns the exit status.
  int FINISH() {
    while (READSOME(5000)) {
    }
    return WAIT();
  }

 private:
  bool READSOME(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child has gone
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int WAIT() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST(Terminal, ShowsEachPromptBeforeWaitingForTheAnswer) {
  TempDir dir;
  Terminal term({EXECUTABLE(), "-chs", "1,1,1"}, dir.path());
  ASSERT_TRUE(term.ok());
  const std::string first = expected::SECTORQUESTION("absector.bin");
  // Nothing is typed yet: the prompt can only be there if the program wrote it before reading.
  ASSERT_TRUE(term.AWAIT(first)) << term.SCREEN();
  EXPECT_FALSE(EXISTS(dir / "absector.bin"));
  term.TYPE("y\n");
  ASSERT_TRUE(term.AWAIT(expected::IMAGEQUESTION("hardfile.aboot"))) << term.SCREEN();
  EXPECT_TRUE(EXISTS(dir / "absector.bin"));
  term.TYPE("n\n");
  EXPECT_EQ(term.FINISH(), 0);
  // The terminal echoes each typed line after its prompt.
  EXPECT_EQ(term.SCREEN(), expected::REPORT(1, 1, 1, "512 bytes / 512.00 bytes / 512.00 bytes",
                                            "1024 bytes / 1.02 KB / 1024.00 bytes") +
                               first + "y\n" + expected::SECTORDONE("absector.bin") +
                               expected::IMAGEQUESTION("hardfile.aboot") + "n\n");
  EXPECT_FALSE(EXISTS(dir / "hardfile.aboot"));
}

TEST(Terminal, ShowsTheProgressTextWhileTheFileIsWritten) {
  // strace holds the sector file's open for a second, so the writer is still busy when the
  // text must be there.
  if (!STRACEUSABLE()) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is needed for this test in CI";
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  TempDir dir;
  // Only calls on the sector file are traced, so the delay falls on its open.
  Terminal term({"strace", "-o", "/dev/null", "-P", "absector.bin", "-e",
                 "inject=openat:delay_enter=1000000", EXECUTABLE(), "-y", "-chs", "1,1,1"},
                dir.path());
  ASSERT_TRUE(term.ok());
  ASSERT_TRUE(term.AWAIT("Writing Janus AutoBoot bootsector file... (absector.bin)"))
      << term.SCREEN();
  EXPECT_FALSE(EXISTS(dir / "absector.bin"));  // the writer has not even opened it yet
  EXPECT_EQ(term.SCREEN().find(" ... Done."), std::string::npos);
  EXPECT_EQ(term.FINISH(), 0);
  EXPECT_TRUE(EXISTS(dir / "hardfile.aboot"));
}

TEST(Pipe, AnswersThatArriveLaterDriveTheRun) {
  // Through a pipe the prompt may wait in the output buffer; the answers still work when they
  // come one at a time, after the program has started waiting.
  TempDir dir;
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(EXECUTABLE().c_str(), "quarnel", "-chs", "1,1,1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::usleep(100000);
  ASSERT_EQ(::write(in[1], "n\n", 2), 2);
  ::usleep(100000);
  ASSERT_EQ(::write(in[1], "y\n", 2), 2);
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    output.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  ::close(out[0]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, expected::REPORT(1, 1, 1, "512 bytes / 512.00 bytes / 512.00 bytes",
                                     "1024 bytes / 1.02 KB / 1024.00 bytes") +
                        expected::SECTORQUESTION("absector.bin") +
                        expected::IMAGEQUESTION("hardfile.aboot") +
                        expected::IMAGEDONE("hardfile.aboot"));
  EXPECT_FALSE(EXISTS(dir / "absector.bin"));
  EXPECT_TRUE(EXISTS(dir / "hardfile.aboot"));
}

}  // namespace
