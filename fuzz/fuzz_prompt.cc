// Fuzzes the two questions over arbitrary standard-input bytes against a model of the line
// rules, checking both answers and exactly what was printed.
#include <string>

#include "cli/quarnel/prompt.h"
#include "fuzz_support.h"

using namespace quarnel;
using fuzz_support::Require;

namespace {

// One answer from `in` at `pos`, by the rules: the first character decides; the rest of its
// line goes, a CR taking a directly following LF with it.
bool ModelAnswer(const std::string& in, std::size_t& pos) {
  if (pos >= in.size()) return false;  // end of input answers no
  char first = in[pos++];
  if (first != '\n' && first != '\r') {
    while (pos < in.size() && in[pos] != '\n' && in[pos] != '\r') ++pos;
    if (pos < in.size()) {
      char end = in[pos++];
      if (end == '\r' && pos < in.size() && in[pos] == '\n') ++pos;
    }
  } else if (first == '\r' && pos < in.size() && in[pos] == '\n') {
    ++pos;
  }
  return first == 'y' || first == 'Y' || first == '\n' || first == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the answer flags; the rest is standard input.
  const bool yes = data[0] & 1;
  const bool no = data[0] & 2;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  int out = fuzz_support::FreshRun(input);
  settings.always_yes = yes;
  settings.always_no = no;
  bool first = AskYes(ShortString("first?"));
  bool second = AskYes(ShortString(std::string(300, 'q')));  // cut to 255 with its blank
  std::string printed = fuzz_support::ReadOutput(out);

  if (no || yes) {
    Require(first == !no && second == !no);
    Require(printed.empty());
    return 0;
  }
  std::size_t pos = 0;
  Require(first == ModelAnswer(input, pos));
  Require(second == ModelAnswer(input, pos));
  Require(printed == "first? " + std::string(255, 'q'));
  return 0;
}
