// The 255-character text: appends and joins keep the first 255 characters.
#include "base/shortstring.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

TEST(ShortString, KeepsTheFirst255Characters) {
  std::string long_text(300, 'a');
  long_text[254] = 'z';  // the last character that still fits
  long_text[255] = 'q';  // the first one dropped
  ShortString text(long_text);
  EXPECT_EQ(text.Size(), 255u);
  EXPECT_EQ(text.View().back(), 'z');
}

TEST(ShortString, JoinCutsTheWholeAfter255) {
  std::string name(250, 'n');
  ShortString joined =
      Join(std::string_view("Usage: "), ShortString(name), std::string_view(" <arguments>"));
  EXPECT_EQ(joined.Size(), 255u);
  EXPECT_EQ(joined.View(), "Usage: " + name.substr(0, 248));
  // A short join is whole.
  EXPECT_EQ(Join(std::string_view("a"), std::string_view(""), std::string_view("bc")), "abc");
}

}  // namespace
}  // namespace quarnel
