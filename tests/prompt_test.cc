// Answers to the two questions, from standard-input bytes to output and files.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using namespace harness;

struct AnswerCase {
  std::string input;
  bool sector;  // answer to the sector question
  bool image;   // answer to the image question
};

TEST(Prompt, AnswersFromStandardInput) {
  const std::string long_line = "y" + std::string(600, 'x') + "\n";  // spans several reads
  const AnswerCase cases[] = {
      {"y\n", true, false},  // then the end of input answers no
      {"Y\n", true, false},
      {"yes\n", true, false},
      {"Yes please\n", true, false},
      {"\n", true, false},
      {"n\n", false, false},
      {"N\n", false, false},
      {"no\n", false, false},
      {"x\n", false, false},
      {"1\n", false, false},
      {" y\n", false, false},
      {"y", true, false},
      {"", false, false},
      {"n\ny\n", false, true},
      {"y\ny\n", true, true},
      {"\n\n", true, true},
      {"yes\r\ny\r\n", true, true},
      {"\r\nn\n", true, false},  // one CR LF line end, not an empty line and a stray LF
      {"\r\n\r\n", true, true},
      {"\ry\n", true, true},  // a lone CR ends a line too
      {"no\r\n\r\n", false, true},
      {"yy\rn\n", true, false},  // the CR ends the first line; "n" answers the second
      {"n\ry\n", false, true},   // a CR also ends a line that is being discarded
      {long_line + "y\n", true, true},
      {std::string("\0\n\n", 3), false, true},  // a NUL is an answer like any other
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 20)));
    TempDir dir;
    Invocation inv;
    inv.args = {"-chs", "1,1,1"};
    inv.stdin_bytes = c.input;
    inv.cwd = dir.Path();
    Result r = RunAndWait(inv);
    std::string out = expected::kReport111 + expected::SectorQuestion("absector.bin");
    if (c.sector) out += expected::SectorDone("absector.bin");
    out += expected::ImageQuestion("hardfile.aboot");
    if (c.image) out += expected::ImageDone("hardfile.aboot");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(Exists(dir / "absector.bin"), c.sector);
    EXPECT_EQ(Exists(dir / "hardfile.aboot"), c.image);
  }
}

TEST(Prompt, QuestionIsCutAfter255Characters) {
  // 209 characters make the sector question exactly 255 long, so its prompt has no trailing
  // blank; 210 is the longest image name whose question stays whole.
  for (std::size_t length : {208, 209, 210, 211, 254}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'a');
    Invocation inv;
    inv.args = {"-ab", name, "-img", name.substr(1) + "i"};
    inv.stdin_bytes = "n\nn\n";
    Result r = RunAndWait(inv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected::kDefaultReport + expected::SectorQuestion(name) +
                         expected::ImageQuestion(name.substr(1) + "i"));
  }
}

TEST(Prompt, BothFlagsAnswerNoWithoutAsking) {
  TempDir dir;
  Invocation inv;
  inv.args = {"-y", "-n"};
  inv.stdin_bytes = "y\ny\n";
  inv.cwd = dir.Path();
  Result r = RunAndWait(inv);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected::kDefaultReport);
  EXPECT_FALSE(Exists(dir / "absector.bin"));
}

}  // namespace
