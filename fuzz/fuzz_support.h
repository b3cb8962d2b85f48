// What the fuzz targets share: a quiet console on pipes and a fresh start for each input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ioerror.h"
#include "cli/quarnel/args.h"
#include "cli/quarnel/console.h"
#include "cli/quarnel/settings.h"

namespace fuzz_support {

/// Stops the run at the first broken property, so that libFuzzer reports it as a crash.
inline void Require(bool property) {
  if (!property) std::abort();
}

/// Puts `bytes` on standard input (a pipe, closed behind them) and a fresh pipe on standard
/// output, then starts the console and the settings from scratch. Returns the output's read end.
inline int FreshRun(const std::string& bytes) {
  int in[2], out[2];
  Require(::pipe(in) == 0 && ::pipe(out) == 0);
  Require(::write(in[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(in[1]);
  ::dup2(in[0], 0);
  ::close(in[0]);
  ::dup2(out[1], 1);
  ::close(out[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  quarnel::IoResult();
  quarnel::ConsoleInit();
  quarnel::SetDefaults();
  return out[0];
}

/// Everything the run printed, after the last write on the way out.
inline std::string ReadOutput(int read_end) {
  quarnel::FinishOutput();
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(read_end, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(read_end);
  return out;
}

/// An argument vector that owns its texts.
struct Argv {
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> args) : texts(std::move(args)) {
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int Argc() const { return static_cast<int>(texts.size()); }
  char** Pointers() { return pointers.data(); }
};

}  // namespace fuzz_support
