// Faults from outside: broken output, unusable input, size limits and failing system calls.
// Each case checks the exact output, the exit status and what is on disk afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;
using expected::kDefaultReport;
using expected::kReport111;

class Fault : public ::testing::Test {
 protected:
  TempDir dir_;

  Result RunWith(Invocation inv) {
    if (inv.cwd.empty()) inv.cwd = dir_.Path();
    return RunAndWait(inv);
  }
  void ExpectBothFiles(int c, int h, int s, std::int64_t size) {
    EXPECT_EQ(ReadFile(dir_ / "absector.bin"), expected::AbootSectorBytes(c, h, s));
    EXPECT_EQ(FileSizeOf(dir_ / "hardfile.aboot"), size);
    EXPECT_EQ(ReadFile(dir_ / "hardfile.aboot", 512), expected::AbootSectorBytes(c, h, s));
  }
};

TEST_F(Fault, BrokenStandardOutputStillWritesBothFiles) {
  for (Output output : {Output::kReaderGone, Output::kDevFull, Output::kClosed}) {
    SCOPED_TRACE(static_cast<int>(output));
    ::unlink((dir_ / "absector.bin").c_str());
    ::unlink((dir_ / "hardfile.aboot").c_str());
    Invocation inv;
    inv.args = {"-y", "-d"};
    inv.output = output;
    Result r = RunWith(inv);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    // With standard output closed the files take the lowest descriptors; no console text may
    // end up inside them.
    ExpectBothFiles(128, 16, 63, 66060800);
    EXPECT_TRUE(ZerosFrom(dir_ / "hardfile.aboot", 512));
  }
}

TEST_F(Fault, PipedIntoHeadStillWritesBothFiles) {
  Invocation inv;
  inv.wrapper = {"/bin/bash", "-c", "\"$@\" -y -d | head -n 1; exit \"${PIPESTATUS[0]}\"", "bash"};
  Result r = RunWith(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Quarnel 1.0 (26.12.18), AutoBoot Image Creator for CBM PC Bridgeboards\n");
  ExpectBothFiles(128, 16, 63, 66060800);
}

TEST_F(Fault, UnusableStandardInputAnswersNo) {
  // A read that fails answers no and leaves the error pending, so the second question is not
  // even shown; what was printed before the failure still comes out.
  for (Input input : {Input::kClosed, Input::kDirectory}) {
    SCOPED_TRACE(static_cast<int>(input));
    Invocation inv;
    inv.args = {"-d"};
    inv.input = input;
    Result r = RunWith(inv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kDefaultReport + expected::SectorQuestion("absector.bin"));
    EXPECT_FALSE(Exists(dir_ / "absector.bin"));
    EXPECT_FALSE(Exists(dir_ / "hardfile.aboot"));
  }
  // At the end of input each question is asked and answered no.
  Invocation inv;
  inv.args = {"-d"};
  Result r = RunWith(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDefaultReport + expected::SectorQuestion("absector.bin") +
                       expected::ImageQuestion("hardfile.aboot"));
}

TEST_F(Fault, FileSizeLimitFailsTheImagePhase) {
  if (auto why = Cannot(Need::kFileSizeLimit)) GTEST_SKIP() << *why;
  Invocation inv;
  inv.args = {"-y", "-d"};
  inv.file_size_limit = 100000;  // room for the sector file, not for the image
  Result r = RunWith(inv);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 20);
  EXPECT_EQ(r.out, kDefaultReport + expected::SectorDone("absector.bin") +
                       expected::ImageFailed("hardfile.aboot"));
  EXPECT_EQ(ReadFile(dir_ / "absector.bin"), expected::AbootSectorBytes(128, 16, 63));
  EXPECT_EQ(ReadFile(dir_ / "hardfile.aboot"),
            expected::AbootSectorBytes(128, 16, 63));  // left at 512 bytes
}

// System-call faults injected by strace into the real executable.
class Injected : public Fault {
 protected:
  std::string trace_;

  void SetUp() override {
    if (auto why = Cannot(Need::kStrace)) GTEST_SKIP() << *why;
    if (!StraceUsable()) {
      if (std::getenv("CI") != nullptr) FAIL() << "strace is needed for these tests in CI";
      GTEST_SKIP() << "strace is not installed or may not trace here";
    }
    Use({"-y", "-chs", "1,1,1"}, "");
  }

  // Sets the arguments and standard input of the runs that follow, and traces one run of them
  // without faults: the injections are counted against that run.
  void Use(std::vector<std::string> args, std::string input) {
    args_ = std::move(args);
    input_ = std::move(input);
    RunInjected({});
    baseline_ = trace_;
  }

  // Runs the program under strace with the given injections, keeping the trace.
  Result RunInjected(std::vector<std::string> injections) {
    std::vector<std::string> options = {"-o", dir_ / "trace", "-e",
                                        "trace=openat,fcntl,read,write,lseek,ftruncate,close"};
    for (const std::string& i : injections) {
      options.push_back("-e");
      options.push_back("inject=" + i);
    }
    Invocation inv = Traced(options);
    inv.args = args_;
    inv.stdin_bytes = input_;
    // strace numbers an injection's calls from the process's start, the runtime's own
    // included: the run is repeated where the runtime started with another number of calls
    // of an injected kind than in the baseline, since the injection then hits some other call
    // than the one meant. Only those kinds are compared: a sanitizer's runtime reads its own
    // memory map in as many reads as the map's length needs, which differs from run to run.
    std::set<std::string> kinds;
    for (const std::string& i : injections) kinds.insert(i.substr(0, i.find(':')));
    Result r;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      ::unlink((dir_ / "absector.bin").c_str());
      ::unlink((dir_ / "hardfile.aboot").c_str());
      r = RunWith(inv);
      trace_ = ReadFile(dir_ / "trace");
      ::unlink((dir_ / "trace").c_str());
      if (injections.empty() || StartUpCalls(trace_, kinds) == StartUpCalls(baseline_, kinds)) {
        return r;
      }
    }
    ADD_FAILURE() << "the runtime's start-up made other calls than in the baseline in five runs:"
                  << "\n"
                  << trace_;
    return r;
  }

  // How many calls of each of `kinds` the process made before the program's own first step (a
  // console read or write, or the sector file's open).
  static std::map<std::string, int> StartUpCalls(const std::string& trace,
                                                 const std::set<std::string>& kinds) {
    std::map<std::string, int> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("read(0,", 0) == 0 || line.rfind("write(1,", 0) == 0 ||
          line.rfind("openat(AT_FDCWD, \"absector.bin\"", 0) == 0) {
        break;
      }
      const std::size_t paren = line.find('(');
      if (paren != std::string::npos && kinds.count(line.substr(0, paren)) != 0) {
        ++calls[line.substr(0, paren)];
      }
    }
    return calls;
  }

  // An injection for the `k`-th call of `syscall` on the file `name`, as strace counts calls:
  // among all calls of that kind, the runtime's own included.
  std::string At(const std::string& syscall, const std::string& name, int k,
                 const std::string& fault) {
    std::string fd;  // the file's descriptor while it is open
    auto ours = [&](const std::string& line) {
      if (line.rfind("openat(", 0) == 0 && line.find("\"" + name + "\"") != std::string::npos) {
        fd = line.substr(line.rfind("= ") + 2);
        return true;
      }
      if (!fd.empty() && line.find("(" + fd + ",") != std::string::npos) return true;
      if (!fd.empty() && line.rfind("close(" + fd + ")", 0) == 0) {
        if (syscall != "close") fd.clear();
        return true;
      }
      return false;
    };
    return Nth(syscall, k, fault, ours, name);
  }

  // An injection for the `k`-th call of `syscall` on the descriptor `fd` (0 or 1, the console).
  std::string OnFd(const std::string& syscall, int fd, int k, const std::string& fault) {
    const std::string prefix = syscall + "(" + std::to_string(fd) + ",";
    auto ours = [&](const std::string& line) { return line.rfind(prefix, 0) == 0; };
    return Nth(syscall, k, fault, ours, "descriptor " + std::to_string(fd));
  }

  // How many traced calls match `pattern` from the sector file's first open on, to the end of
  // the run or only up to the sector file's close. The runtime's own start-up is left out.
  int Count(const std::string& pattern, bool sector_file_only = false) {
    std::size_t from = trace_.find("openat(AT_FDCWD, \"absector.bin\"");
    std::string part = from == std::string::npos ? "" : trace_.substr(from);
    if (sector_file_only) part = part.substr(0, part.find("close("));
    return Matches(part, pattern);
  }
  // How many traced calls in the whole run match `pattern`.
  int CountAll(const std::string& pattern) { return Matches(trace_, pattern); }

  static int Matches(const std::string& part, const std::string& pattern) {
    std::regex re(pattern);
    return static_cast<int>(
        std::distance(std::sregex_iterator(part.begin(), part.end(), re), std::sregex_iterator()));
  }

  const std::string kAllDone =
      kReport111 + expected::SectorDone("absector.bin") + expected::ImageDone("hardfile.aboot");

 private:
  // The injection for the `k`-th call of `syscall` in the baseline for which `ours` holds;
  // `ours` sees every traced line, so that it can follow a descriptor from its open on.
  template <class Ours>
  std::string Nth(const std::string& syscall, int k, const std::string& fault, Ours ours,
                  const std::string& what) {
    std::istringstream lines(baseline_);
    int n = 0;
    int mine = 0;
    for (std::string line; std::getline(lines, line);) {
      bool hit = ours(line);
      if (line.rfind(syscall + "(", 0) != 0) continue;
      ++n;
      if (hit && ++mine == k) return syscall + ":" + fault + ":when=" + std::to_string(n);
    }
    ADD_FAILURE() << "no call " << k << " of " << syscall << " on " << what << "\n" << baseline_;
    return syscall + ":" + fault;
  }

  std::string baseline_;
  std::vector<std::string> args_;
  std::string input_;
};

TEST_F(Injected, WritesEachFileWithTheSameFewCalls) {
  // open (never emptying), lock the whole file as a change of the drive programs does, ask the
  // position, cut to it, one sector write, seek to the length, cut, close.
  const std::string calls =
      "openat\\(AT_FDCWD, \"(absector.bin|hardfile.aboot)\", O_RDWR\\|O_CREAT, 0666\\) = "
      "(\\d+)\n"
      "fcntl\\(\\2, F_OFD_SETLK, \\{l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=0\\}\\) "
      "+= 0\n"
      "lseek\\(\\2, 0, SEEK_CUR\\) += 0\n"
      "ftruncate\\(\\2, 0\\) += 0\n"
      "write\\(\\2, \"ABOOT.*, 512\\) += 512\n"
      "lseek\\(\\2, (512|1024), SEEK_SET\\) += \\3\n"
      "ftruncate\\(\\2, \\3\\) += 0\n"
      "close\\(\\2\\) += 0\n";
  EXPECT_EQ(Count(calls), 2) << trace_;
}

TEST_F(Injected, RepeatsInterruptedCalls) {
  struct Case {
    std::string injection;
    std::string repeated;  // the call that must appear twice for the sector file
  };
  const Case cases[] = {
      {At("openat", "absector.bin", 1, "error=EINTR"), "openat\\(AT_FDCWD, \"absector.bin\""},
      {At("ftruncate", "absector.bin", 1, "error=EINTR"), "ftruncate\\(\\d+, 0\\)"},
      {At("ftruncate", "absector.bin", 2, "error=EINTR"), "ftruncate\\(\\d+, 512\\)"},
      {At("write", "absector.bin", 1, "error=EINTR"), "write\\(\\d+, \"ABOOT"},
      {At("write", "absector.bin", 1, "error=EAGAIN"), "write\\(\\d+, \"ABOOT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injection);
    Result r = RunInjected({c.injection});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllDone);
    EXPECT_EQ(Count(c.repeated, true), 2) << trace_;
    ExpectBothFiles(1, 1, 1, 1024);
  }
}

TEST_F(Injected, InterruptedCloseIsNotRepeated) {
  // The system has released the descriptor; closing it again would fail and report a good
  // file as lost.
  Result r = RunInjected({At("close", "absector.bin", 1, "error=EINTR")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kAllDone);
  EXPECT_EQ(Count("close\\([0-9]+\\) "), 2) << trace_;  // one for each file
  ExpectBothFiles(1, 1, 1, 1024);
}

TEST_F(Injected, FailedStepsFailTheirPhase) {
  struct Case {
    std::string injection;
    bool sector_fails;    // else the image phase fails
    int sector_writes;    // sector writes into any file, at most one per file
    bool in_use = false;  // the failure names another program's lock
  };
  const Case cases[] = {
      // A short write is a failure; the rest is never written in a second call.
      {At("write", "absector.bin", 1, "retval=100"), true, 1},
      {At("write", "absector.bin", 1, "error=ENOSPC"), true, 1},
      {At("close", "absector.bin", 1, "error=EIO"), true, 1},
      {At("lseek", "absector.bin", 1, "error=EINVAL"), true, 0},
      {At("ftruncate", "absector.bin", 1, "error=EROFS"), true, 0},
      {At("ftruncate", "hardfile.aboot", 2, "error=EFBIG"), false, 2},
      {At("lseek", "hardfile.aboot", 2, "error=EINVAL"), false, 2},
      {At("openat", "hardfile.aboot", 1, "error=EACCES"), false, 1},
      // A lock refused for another reason than a holder fails the phase before any write.
      {At("fcntl", "absector.bin", 1, "error=ENOLCK"), true, 0},
      {At("fcntl", "hardfile.aboot", 1, "error=ENOLCK"), false, 1},
      // A lock another program holds is named; nothing is cut or written.
      {At("fcntl", "absector.bin", 1, "error=EAGAIN"), true, 0, true},
      {At("fcntl", "hardfile.aboot", 1, "error=EACCES"), false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injection);
    Result r = RunInjected({c.injection});
    EXPECT_EQ(r.status, 20);
    const std::string sector_failed = expected::SectorFailed("absector.bin", c.in_use);
    const std::string image_failed = expected::ImageFailed("hardfile.aboot", c.in_use);
    EXPECT_EQ(r.out,
              kReport111 + (c.sector_fails ? sector_failed
                                           : expected::SectorDone("absector.bin") + image_failed));
    EXPECT_EQ(Count("write\\(\\d+, \"ABOOT"), c.sector_writes) << trace_;
    if (c.in_use) {
      EXPECT_EQ(Count("ftruncate\\(\\d+, 0\\)"), c.sector_fails ? 0 : 1) << trace_;
    }
    if (c.sector_fails) {
      EXPECT_FALSE(Exists(dir_ / "hardfile.aboot"));
    }
  }
}

TEST_F(Injected, ConsoleWritesSurviveInterruptionsAndShortWrites) {
  struct Case {
    std::string injection;
    std::string out;
  };
  const Case cases[] = {
      // Interrupted or refused for the moment: the same bytes again, nothing lost.
      {OnFd("write", 1, 1, "error=EINTR"), kAllDone},
      {OnFd("write", 1, 1, "error=EAGAIN"), kAllDone},
      // The system takes 100 of the 256 bytes (strace swallows them): the rest follows.
      {OnFd("write", 1, 1, "retval=100"), kAllDone.substr(100)},
      // A failed write drops its text and everything printed while the error is pending, down to
      // the last byte of the piece being printed; the writer clears it, and output resumes.
      {OnFd("write", 1, 1, "error=EIO"), " ... Done.\n" + expected::ImageDone("hardfile.aboot")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injection);
    Result r = RunInjected({c.injection});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    ExpectBothFiles(1, 1, 1, 1024);
  }
}

TEST_F(Injected, InterruptedConsoleReadsAreRepeated) {
  Use({"-chs", "1,1,1"}, "y\ny\n");
  const std::string asked =
      kReport111 + expected::SectorQuestion("absector.bin") + expected::SectorDone("absector.bin") +
      expected::ImageQuestion("hardfile.aboot") + expected::ImageDone("hardfile.aboot");
  for (const char* fault : {"error=EINTR", "error=EAGAIN"}) {
    SCOPED_TRACE(fault);
    Result r = RunInjected({OnFd("read", 0, 1, fault)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, asked);
    EXPECT_EQ(CountAll("read\\(0, "), 2) << trace_;  // again, then both answers in one read
    ExpectBothFiles(1, 1, 1, 1024);
  }
}

}  // namespace
