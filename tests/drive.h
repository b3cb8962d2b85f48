// What the quarnel-format and quarnel-drive suites share: a fresh image, quarnel-drive run
// plain, from a table of cases or under strace, the verdicts of the independent judges
// (fsck.fat and mtools) on the drive inside it, and the calls a traced run made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace drive {

using harness::Result;
using harness::Shell;
using harness::TempDir;

/// A geometry as the programs take it: "C,H,S".
inline std::string Chs(int c, int h, int s) {
  return std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(s);
}

/// quarnel-drive with `args` (shell words, redirections too) in `dir`, or in its `folder`, in
/// UTC so that local times are the same everywhere.
inline Result RunDrive(const TempDir& dir, const std::string& args,
                       const std::string& folder = "") {
  return Shell("env TZ=UTC " + harness::DriveCommand() + " " + args,
               folder.empty() ? dir.Path() : dir / folder);
}

/// One row of a table of quarnel-drive runs: the arguments after the table's command, the
/// status the run must end with, and words its output (standard output and error) must hold.
struct Outcome {
  std::string args;
  int status;
  std::string says;
};

/// Runs each case with RunDrive, its arguments after `command` (which may be empty), under a
/// trace of its arguments: it must end with its status and say its words. `then`, when given,
/// checks more after each run, under the same trace.
inline void ExpectOutcomes(
    const TempDir& dir, const std::string& command, const std::vector<Outcome>& cases,
    const std::function<void(const Outcome&, const Result&)>& then = nullptr) {
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunDrive(dir, command.empty() ? c.args : command + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.says << "\n" << r.out;
    if (then) then(c, r);
  }
}

/// `executable` (not through a launcher) with `args` under strace in `dir`, its calls logged
/// in `trace`; `strace` holds more of strace's options (a fault to inject, the calls to trace)
/// and `env` NAME=value settings for the run. LeakSanitizer cannot work under a tracer: it is
/// told to stay quiet.
inline Result RunTraced(const TempDir& dir, const std::string& executable,
                        const std::string& strace, const std::string& args,
                        const std::string& env = "") {
  return Shell(env + (env.empty() ? "" : " ") +
                   "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o trace " + strace + " '" +
                   executable + "' " + args,
               dir.Path());
}

/// A fresh hardfile.aboot of the geometry `chs` in `dir`, made by the native quarnel.
inline void MakeImage(const TempDir& dir, const std::string& chs) {
  Result r = Shell("'" QUARNEL_EXE "' -y -chs " + chs + " >/dev/null", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

/// What the mtools `command` makes of the volume at byte `offset` of the image.
inline Result Mtools(const TempDir& dir, const std::string& command, std::int64_t offset,
                     const std::string& rest) {
  return Shell(command + " -i hardfile.aboot@@" + std::to_string(offset) + " " + rest, dir.Path());
}

/// fsck.fat's verdict on `count` sectors at sector `start` of the drive area.
inline Result Fsck(const TempDir& dir, std::int64_t start, std::int64_t count) {
  return Shell(
      "dd if=hardfile.aboot of=part bs=1M iflag=skip_bytes,count_bytes conv=sparse"
      " status=none skip=" +
          std::to_string(512 + start * 512) + " count=" + std::to_string(count * 512) +
          " && fsck.fat -n part && rm part",
      dir.Path());
}

/// Skips the test where one of `tools` (judges that scripts/deps installs) is missing, and fails
/// it instead in CI, which must have them all. Call it from SetUp or first in a test; after it,
/// a test body checks IsSkipped() and HasFatalFailure().
inline void NeedsTools(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    if (Shell("command -v " + tool + " >/dev/null").status == 0) continue;
    const std::string why = tool + " is not installed (scripts/deps installs it)";
    if (std::getenv("CI") != nullptr) FAIL() << why;
    GTEST_SKIP() << why;
  }
}

/// Skips the test where strace cannot trace the program (an emulator between them, or no
/// strace), and fails it instead in CI, which must have strace. Call it from SetUp or first in
/// a test; after it, a test body checks IsSkipped() and HasFatalFailure().
inline void NeedsTrace() {
  if (auto why = harness::Cannot(harness::Need::kStrace)) GTEST_SKIP() << *why;
  if (Shell("command -v strace && strace -o /dev/null true").status != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is needed for these tests in CI";
    GTEST_SKIP() << "strace is not usable here";
  }
}

/// The system call a line of strace's log names ("openat"), or empty where the line starts or
/// ends a call cut in two, or tells of a signal or an exit.
inline std::string TracedCall(const std::string& line) {
  std::istringstream words(line);
  std::string pid, call;
  words >> pid >> call;
  call = call.substr(0, call.find('('));
  return call.find_first_of("+-<") == std::string::npos ? call : "";
}

/// Calls of one kind in a traced run: the program's own are those from `first` to `last`;
/// those before are the dynamic loader's, which a sanitizer build has.
struct Calls {
  int first = 0;
  int last = 0;
};

/// How often each system call was made, from strace's log `trace` in `dir`; the program's own
/// begin with the first line that holds `opening` (the opening of its first file).
inline std::map<std::string, Calls> CountCalls(const TempDir& dir, const std::string& opening) {
  std::map<std::string, Calls> calls;
  bool own = false;
  std::istringstream lines(harness::ReadFile(dir / "trace"));
  for (std::string line; std::getline(lines, line);) {
    const std::string call = TracedCall(line);
    if (call.empty()) continue;
    own = own || line.find(opening) != std::string::npos;
    Calls& c = calls[call];
    ++c.last;
    if (!own) c.first = c.last + 1;
    if (own && c.first == 0) c.first = c.last;
  }
  return calls;
}

}  // namespace drive
