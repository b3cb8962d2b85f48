// Finding an entry of a folder by name: what put and mkdir meet before they add one.
#include "dos/mounted.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarnel {
namespace {

Entry Made(const char* name, std::uint8_t attributes, const char* long_name, std::size_t slot) {
  Entry e;
  std::memcpy(e.name.data(), name, 11);
  e.attributes = attributes;
  e.long_name = long_name;
  e.slot = slot;
  return e;
}

TEST(Lookup, FindsByShortOrLongNameButNeverTheLabelOrDots) {
  const std::vector<Entry> entries = {
      Made("GAMES      ", kAttrLabel, "", 0),  // the volume's label
      Made(".          ", kAttrFolder, "", 1),
      Made("..         ", kAttrFolder, "", 2),
      Made("README  TXT", kAttrArchive, "", 3),
      Made("LONGNA~1TXT", kAttrArchive, "Long name.txt", 4),
      Made("GAMES      ", kAttrFolder, "", 5),
  };
  struct Case {
    const char* name;
    int slot;  // -1: none
  };
  constexpr Case kCases[] = {
      {"README.TXT", 3},
      {"readme.txt", 3},  // DOS names match in either case
      {"Long name.txt", 4},
      {"LONG NAME.TXT", 4},
      {"LONGNA~1.TXT", 4},
      {"GAMES", 5},  // the folder, not the label of the same name
      {".", -1},
      {"..", -1},
      {"README", -1},
      {"MISSING.TXT", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Entry* found = Lookup(entries, c.name);
    if (c.slot < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->slot, static_cast<std::size_t>(c.slot));
    }
  }
}

}  // namespace
}  // namespace quarnel
