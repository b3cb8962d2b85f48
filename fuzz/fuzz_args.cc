// Fuzzes the argument walk: arbitrary argument vectors (split at NUL bytes), checking that an
// accepted command line lies within the limits and that re-reading what it chose gives the same.
#include <cstring>

#include "fuzz_support.h"

using namespace quarnel;
using fuzzsupport::REQUIRE;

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

Chosen CHOSEN() {
  return {SETTINGS.CYLINDERS,
          SETTINGS.HEADS,
          SETTINGS.SECTORS,
          std::string(SETTINGS.ABOOTNAME.view()),
          std::string(SETTINGS.IMAGENAME.view()),
          SETTINGS.ALWAYSYES,
          SETTINGS.ALWAYSNO};
}

// Walks `args` after a fixed invocation name; returns whether the run goes on.
bool WALK(std::vector<std::string> args, int& status, std::string& printed) {
  args.insert(args.begin(), "quarnel");
  fuzzsupport::Argv argv(args);
  int out = fuzzsupport::FRESHRUN("");
  SETARGS(argv.argc(), argv.argv());
  bool goes_on = PARSEARGS(status);
  printed = fuzzsupport::OUTPUT(out);
  SETARGS(0, nullptr);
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
  if (!WALK(args, status, printed)) {
    REQUIRE(status == 0 || status == 20);
    REQUIRE(printed.find("Usage: quarnel <arguments>\n") != std::string::npos);
    REQUIRE((status == 20) ==
            (printed.find("\nERROR: Invalid arguments\n\n") != std::string::npos));
    return 0;
  }
  REQUIRE(printed.empty());  // an accepted command line prints nothing
  Chosen first = CHOSEN();
  REQUIRE(first.c >= 1 && first.c <= 1024);
  REQUIRE(first.h >= 1 && first.h <= 16);
  REQUIRE(first.s >= 1 && first.s <= 63);
  REQUIRE(!first.aboot.empty() && first.aboot.size() <= 255);
  REQUIRE(!first.image.empty() && first.image.size() <= 255);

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
  REQUIRE(WALK(again, status, printed));
  REQUIRE(CHOSEN() == first);
  return 0;
}
