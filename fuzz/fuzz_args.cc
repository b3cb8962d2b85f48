// Fuzzes the argument walk: arbitrary argument vectors (split at NUL bytes), checking that an
// accepted command line lies within the limits and that re-reading what it chose gives the same.
#include <cstring>

#include "fuzz_support.h"

using namespace quarnel;
using fuzz_support::Require;

namespace {

struct Chosen {
  std::uint16_t c, h, s;
  std::string aboot, image;
  bool yes, no;
  bool operator==(const Chosen& o) const {
    return c == o.c && h == o.h && s == o.s && aboot == o.aboot && image == o.image &&
           yes == o.yes && no == o.no;
  }
};

Chosen ChosenSettings() {
  return {settings.cylinders,
          settings.heads,
          settings.sectors,
          std::string(settings.aboot_name.View()),
          std::string(settings.image_name.View()),
          settings.always_yes,
          settings.always_no};
}

// Walks `args` after a fixed invocation name; returns whether the run goes on.
bool Walk(std::vector<std::string> args, int& status, std::string& printed) {
  args.insert(args.begin(), "quarnel");
  fuzz_support::Argv argv(args);
  int out = fuzz_support::FreshRun("");
  SetArgs(argv.Argc(), argv.Pointers());
  bool goes_on = ParseArgs(status);
  printed = fuzz_support::ReadOutput(out);
  SetArgs(0, nullptr);
  return goes_on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] == 0) {
      if (args.size() == 64) break;
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[k]);
    }
  }
  int status = -1;
  std::string printed;
  if (!Walk(args, status, printed)) {
    Require(status == 0 || status == 20);
    Require(printed.find("Usage: quarnel <arguments>\n") != std::string::npos);
    Require((status == 20) ==
            (printed.find("\nERROR: Invalid arguments\n\n") != std::string::npos));
    return 0;
  }
  Require(printed.empty());  // an accepted command line prints nothing
  Chosen first = ChosenSettings();
  Require(first.c >= 1 && first.c <= 1024);
  Require(first.h >= 1 && first.h <= 16);
  Require(first.s >= 1 && first.s <= 63);
  Require(!first.aboot.empty() && first.aboot.size() <= 255);
  Require(!first.image.empty() && first.image.size() <= 255);

  // The same choices, spelt out once each, must read back the same.
  std::vector<std::string> again = {
      "--geometry",
      std::to_string(first.c) + "," + std::to_string(first.h) + "," + std::to_string(first.s),
      "-ab",
      first.aboot,
      "--IMAGEFILE",
      first.image};
  if (first.yes) again.push_back("-Y");
  if (first.no) again.push_back("--no");
  Require(Walk(again, status, printed));
  Require(ChosenSettings() == first);
  return 0;
}
