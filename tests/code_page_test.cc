// Names beyond ASCII as black boxes, judged by mtools set to the same code page: names we put
// that mtools lists as the same Unicode names, names mtools wrote that get brings out as the
// same UTF-8 names, bytes that code pages 437 and 850 read apart, and control bytes in names
// shown escaped, refused by get and reported by check.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;

constexpr std::int64_t kStart = 32;  // C: of 64,16,32 starts at the second track
constexpr std::int64_t kVolume = 512 + kStart * 512;
constexpr std::int64_t kSectors = 64 * 16 * 32 - 32;

constexpr int kCodePages[] = {437, 850};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CodePages : public ::testing::Test {
 protected:
  void SetUp() override { drive::NeedsTools({"mdir", "mcopy", "mmd", "fsck.fat"}); }

  // A formatted 64,16,32 drive in `dir`.
  static void Make(const TempDir& dir) {
    drive::MakeImage(dir, "64,16,32");
    Result r = Shell(FormatCommand() + " hardfile.aboot >/dev/null", dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // mtools `command` on C:, reading and writing short names in code page `page` (mtools'
  // own default is 850), set by an mtoolsrc of the test's own.
  static Result Mtools(const TempDir& dir, int page, const std::string& command,
                       const std::string& rest) {
    const std::string rc = "mtoolsrc" + std::to_string(page);
    std::ofstream(dir / rc) << "default_codepage=" << page << "\n";
    return drive::Mtools(dir, "MTOOLSRC=" + rc + " MTOOLS_SKIP_CHECK=1 " + command, kVolume, rest);
  }

  // Every path mtools lists on C:, long names where there are some ("::/GRÖßE/ÑU.TXT").
  static std::set<std::string> MtoolsTree(const TempDir& dir, int page) {
    Result r = Mtools(dir, page, "mdir", "-/ -b -a ::");
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> tree;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) tree.insert(line);
    return tree;
  }

  // Every path below the host folder `folder` of `dir`, folders ending in /.
  static std::set<std::string> HostTree(const TempDir& dir, const std::string& folder) {
    Result r = Shell("cd '" + folder +
                         "' && find . -mindepth 1 \\( -type d -printf '%P/\\n' \\)"
                         " -o -printf '%P\\n'",
                     dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> tree;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) tree.insert(line);
    return tree;
  }

  static void ExpectClean(const TempDir& dir) {
    Result fsck = drive::Fsck(dir, kStart, kSectors);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }
};

// Host names with Ä Ö Ü ß é ñ, and what DOS keeps of each: the same letters, upper-cased.
struct Named {
  const char* host;
  const char* dos;
};
constexpr Named kLetters[] = {
    {"\u00C4rger.txt", "\u00C4RGER.TXT"},    // Ärger.txt: ÄRGER.TXT
    {"\u00D6l", "\u00D6L"},                  // Öl: ÖL
    {"\u00DCbung.doc", "\u00DCBUNG.DOC"},    // Übung.doc: ÜBUNG.DOC
    {"Stra\u00DFe.txt", "STRA\u00DFE.TXT"},  // Straße.txt: STRAßE.TXT
    {"caf\u00E9", "CAF\u00C9"},              // café: CAFÉ
    {"Ni\u00F1o.bas", "NI\u00D1O.BAS"},      // Niño.bas: NIÑO.BAS
    {"M\u00FCller.txt", "M\u00DCLLER.TXT"},  // Müller.txt: MÜLLER.TXT
};

TEST_F(CodePages, NamesWePutAreTheSameUnicodeNamesToMtools) {
  for (int page : kCodePages) {
    SCOPED_TRACE(page);
    TempDir dir;
    Make(dir);
    if (HasFatalFailure()) return;
    std::string files;
    std::set<std::string> want;
    for (const Named& n : kLetters) {
      std::ofstream(dir / n.host) << n.host;
      files += std::string(" '") + n.host + "'";
      want.insert(std::string("::/") + n.dos);
    }
    // A folder Größe with ñu.txt in it; and with --short-names a name with a letter the code
    // page lacks (€), and one with a blank and â (whose capital 437 lacks), each of which keeps
    // its name in a long-name entry.
    ASSERT_EQ(Shell("mkdir 'Gr\u00F6\u00DFe' && printf x > 'Gr\u00F6\u00DFe/\u00F1u.txt' && printf "
                    "e > '\u20ACuro.txt' && printf a > '\u00E2me lang.txt'",
                    dir.Path())
                  .status,
              0);
    want.insert("::/GR\u00D6\u00DFE/");
    want.insert("::/GR\u00D6\u00DFE/\u00D1U.TXT");
    want.insert("::/\u20ACuro.txt");
    want.insert("::/\u00E2me lang.txt");
    Result r =
        RunDrive(dir, "put --short-names --codepage " + std::to_string(page) + " hardfile.aboot" +
                          files + " 'Gr\u00F6\u00DFe' '\u20ACuro.txt' '\u00E2me lang.txt' C:/");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "to C:\\M\u00DCLLER.TXT")) << r.out;
    EXPECT_TRUE(Has(r.out, "to C:\\GR\u00D6\u00DFE\\\u00D1U.TXT")) << r.out;
    EXPECT_TRUE(Has(r.out, page == 437 ? "named \u00E2me lang.txt AMELAN~1.TXT"
                                       : "named \u00E2me lang.txt \u00C2MELAN~1.TXT"))
        << r.out;
    EXPECT_EQ(MtoolsTree(dir, page), want);
    // Each file holds its own bytes, read through the name mtools knows it by.
    for (const Named& n : kLetters) {
      SCOPED_TRACE(n.host);
      Result typed = Mtools(dir, page, "mtype", std::string("'::/") + n.dos + "'");
      EXPECT_EQ(typed.out, n.host);
    }
    // Our own listing shows the same names, and a lookup in another letter case finds them.
    r = RunDrive(dir, "ls --codepage " + std::to_string(page) + " hardfile.aboot");
    EXPECT_TRUE(Has(r.out, "M\u00DCLLER   TXT")) << r.out;
    EXPECT_TRUE(Has(r.out, "STRA\u00DFE   TXT")) << r.out;
    r = RunDrive(
        dir, "type --codepage " + std::to_string(page) + " hardfile.aboot 'C:/m\u00FCller.txt'");
    EXPECT_EQ(r.out, "M\u00FCller.txt");
    ExpectClean(dir);
  }
}

TEST_F(CodePages, NamesMtoolsWroteComeOutAsTheSameUtf8Names) {
  for (int page : kCodePages) {
    SCOPED_TRACE(page);
    TempDir dir;
    Make(dir);
    if (HasFatalFailure()) return;
    // Upper-case names fit a short entry alone: mtools writes no long name for them.
    ASSERT_EQ(Shell("mkdir src && printf 1 > 'src/\u00C4RGER.TXT' && printf 2 > "
                    "'src/NI\u00D1O.BAS' && printf 3 > 'src/\u00DCBER.TXT'",
                    dir.Path())
                  .status,
              0);
    Result r = Mtools(dir, page, "mmd", "'::/GR\u00D6\u00DFE'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Mtools(dir, page, "mcopy",
               "'src/\u00C4RGER.TXT' 'src/NI\u00D1O.BAS' ::/ && MTOOLSRC=mtoolsrc" +
                   std::to_string(page) + " MTOOLS_SKIP_CHECK=1 mcopy -i hardfile.aboot@@" +
                   std::to_string(kVolume) + " 'src/\u00DCBER.TXT' '::/GR\u00D6\u00DFE/'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunDrive(dir, "ls --codepage " + std::to_string(page) + " hardfile.aboot -r");
    EXPECT_TRUE(Has(r.out, "\u00C4RGER    TXT")) << r.out;
    EXPECT_TRUE(Has(r.out, "Folder of C:\\GR\u00D6\u00DFE\\")) << r.out;
    EXPECT_FALSE(Has(r.out, "A---  ")) << "mtools wrote long names:\n" << r.out;
    ASSERT_EQ(Shell("mkdir out", dir.Path()).status, 0);
    r = RunDrive(dir, "get --codepage " + std::to_string(page) + " hardfile.aboot 'C:/*' out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(HostTree(dir, "out"),
              (std::set<std::string>{"\u00C4RGER.TXT", "NI\u00D1O.BAS", "GR\u00D6\u00DFE/",
                                     "GR\u00D6\u00DFE/\u00DCBER.TXT"}));
    EXPECT_EQ(Shell("cat out/\u00C4RGER.TXT out/NI\u00D1O.BAS 'out/GR\u00D6\u00DFE/\u00DCBER.TXT'",
                    dir.Path())
                  .out,
              "123");
  }
}

// Byte 9Dh is ¥ in code page 437 and Ø in 850; â is 83h in both, but only 850 has its capital.
TEST_F(CodePages, TheSameBytesReadAsOtherLettersInTheOtherCodePage) {
  TempDir dir;
  Make(dir);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Shell("printf o > '\u00D8RE.TXT' && printf a > '\u00E2me.txt'", dir.Path()).status, 0);
  Result r = Mtools(dir, 850, "mcopy", "'\u00D8RE.TXT' ::/");
  ASSERT_EQ(r.status, 0) << r.out;
  struct Case {
    std::string args;
    int status;
    std::string says;
  } const cases[] = {
      {"ls --codepage 850 hardfile.aboot", 0, "\u00D8RE      TXT"},  // ØRE
      {"ls hardfile.aboot", 0, "\u00A5RE      TXT"},                 // ¥RE in 437
      {"ls --codepage 437 hardfile.aboot 'C:/\u00A5re.txt'", 0, "\u00A5RE      TXT"},
      {"ls --codepage 850 hardfile.aboot 'C:/\u00F8re.txt'", 0, "\u00D8RE      TXT"},  // ø
      {"put hardfile.aboot '\u00E2me.txt' C:/", 1,
       "no DOS name: a letter whose capital the code page does not hold"},
      {"put --codepage 850 hardfile.aboot '\u00E2me.txt' C:/", 0, "to C:\\\u00C2ME.TXT"},
      {"put hardfile.aboot '\u00D8RE.TXT' C:/", 1,
       "no DOS name: a character the code page does not hold (see --codepage)"},
      {"ls --codepage 852 hardfile.aboot", 2, "--codepage takes 437 or 850"},
      {"export --codepage 850 hardfile.aboot x.img", 2, "export: no option --codepage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = RunDrive(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  // mtools, in each code page, reads the bytes as we do.
  EXPECT_EQ(MtoolsTree(dir, 850), (std::set<std::string>{"::/\u00D8RE.TXT", "::/\u00C2ME.TXT"}));
  // ÂME is B6h, a line drawing in 437.
  EXPECT_EQ(MtoolsTree(dir, 437), (std::set<std::string>{"::/\u00A5RE.TXT", "::/\u2562ME.TXT"}));
  // get makes the host name that the code page reads.
  ASSERT_EQ(Shell("mkdir in850 in437", dir.Path()).status, 0);
  r = RunDrive(dir, "get --codepage 850 hardfile.aboot 'C:/\u00D8RE.TXT' in850");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "get hardfile.aboot 'C:/\u00A5RE.TXT' in437");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(HostTree(dir, "in850"), std::set<std::string>{"\u00D8RE.TXT"});
  EXPECT_EQ(HostTree(dir, "in437"), std::set<std::string>{"\u00A5RE.TXT"});
  // quarnel-format takes the same option for the files it puts, and for the label.
  TempDir formatted;
  drive::MakeImage(formatted, "64,16,32");
  ASSERT_EQ(Shell("printf o > '\u00D8re.txt'", formatted.Path()).status, 0);
  r = Shell(FormatCommand() + " hardfile.aboot '\u00D8re.txt'", formatted.Path());
  EXPECT_EQ(r.status, 1) << r.out;
  r = Shell(FormatCommand() +
                " --codepage 850 --label '\u00E9t\u00E9' hardfile.aboot "
                "'\u00D8re.txt'",
            formatted.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(MtoolsTree(formatted, 850), std::set<std::string>{"::/\u00D8RE.TXT"});
  r = Mtools(formatted, 850, "mlabel", "-s ::");
  EXPECT_TRUE(Has(r.out, "\u00C9T\u00C9")) << r.out;  // ÉTÉ
}

// A control byte in a short name, and a newline and a colon in long names: the listing shows
// them escaped, get refuses to make host files of the first two, check reports all three.
TEST_F(CodePages, ControlBytesAreShownEscapedRefusedByGetAndReported) {
  TempDir dir;
  Make(dir);
  if (HasFatalFailure()) return;
  Result r = Shell("printf a > AXB.TXT && printf b > 'Long name.txt' && printf c > 'a b c.txt'",
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "put --short-names hardfile.aboot AXB.TXT 'Long name.txt' 'a b c.txt' C:/");
  ASSERT_EQ(r.status, 0) << r.out;
  // The X of AXB.TXT becomes ESC; the blank of "Long name.txt" (its fifth UTF-16 unit, in the
  // first five a long-name slot holds together) a line feed, the one of "a b c.txt" a colon.
  std::string image;
  {
    std::ifstream in(dir / "hardfile.aboot", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto patch = [&](const std::string& find, std::size_t at, char byte) {
    const std::size_t where = image.find(find);
    ASSERT_NE(where, std::string::npos) << find;
    image[where + at] = byte;
  };
  patch("AXB     TXT", 1, '\x1B');
  patch(std::string("L\0o\0n\0g\0 \0", 10), 8, '\n');
  patch(std::string("a\0 \0b\0", 6), 2, ':');
  std::ofstream(dir / "hardfile.aboot", std::ios::binary) << image;

  r = RunDrive(dir, "ls hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "A\\x1BB      TXT")) << r.out;
  EXPECT_TRUE(Has(r.out, "  Long\\x0Aname.txt\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "  a:b c.txt\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "\x1B")) << "a raw ESC reached the terminal";
  EXPECT_FALSE(Has(r.out, "Long\n")) << r.out;

  ASSERT_EQ(Shell("mkdir out", dir.Path()).status, 0);
  drive::ExpectOutcomes(
      dir, "get",
      {{"hardfile.aboot 'C:/A?B.TXT' out", 1,
        "C:\\A\\x1BB.TXT: cannot be copied as 'A\\x1BB.TXT': a control character"},
       {"hardfile.aboot C:/LONGNA~1.TXT out", 1,
        "C:\\LONGNA~1.TXT: cannot be copied as 'Long\\x0Aname.txt': a control character"}});
  EXPECT_TRUE(HostTree(dir, "out").empty());

  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char* line : {
           "C:\\A\\x1BB.TXT: a control byte in its name, which DOS forbids\n",
           "C:\\LONGNA~1.TXT: its long name Long\\x0Aname.txt holds a control character, which "
           "DOS forbids\n",
           "C:\\ABC~1.TXT: its long name a:b c.txt holds a / \\ or :, which DOS forbids\n",
       }) {
    EXPECT_TRUE(Has(r.out, line)) << line << r.out;
  }
  EXPECT_FALSE(Has(r.out, "\x1B")) << r.out;

  // A host name with ESC: put and quarnel-format refuse it (for no DOS name, or as one the host
  // cannot have), showing it escaped.
  ASSERT_EQ(Shell("printf e > \"$(printf 'x\\033y')\"", dir.Path()).status, 0);
  for (const std::string& run :
       {DriveCommand() + " put hardfile.aboot \"$(printf 'x\\033y')\" C:/",
        DriveCommand() + " put --short-names hardfile.aboot \"$(printf 'x\\033y')\" C:/",
        FormatCommand() + " --force hardfile.aboot \"$(printf 'x\\033y')\""}) {
    SCOPED_TRACE(run);
    r = Shell(run, dir.Path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "x\\x1By: ")) << r.out;  // on Windows no such name can be there
    EXPECT_FALSE(Has(r.out, "\x1B")) << "a raw ESC reached the terminal";
  }
}

// A long name that holds a bidirectional control (here U+202E, the right-to-left override,
// which shows "abc<U+202E>txt.exe" as abcexe.txt) is shown escaped, as control bytes are, in
// every listing and message: ls, ls -r, what put and get say they did, and a refusal. The
// host file get makes keeps the name as it is.
TEST_F(CodePages, BidirectionalControlsInNamesAreShownEscaped) {
  TempDir dir;
  Make(dir);
  if (HasFatalFailure()) return;
  const std::string name = "abc\u202Etxt.exe";  // as UTF-8: E2 80 AE
  const std::string raw = "\u202E";
  const std::string shown = "abc\\u202Etxt.exe";
  // A host path is shown with the host's own separator.
  const std::string sep = CurrentLauncher() == Launcher::kWine ? "\\" : "/";
  ASSERT_EQ(Shell("mkdir sub out && printf x > '" + name + "' && printf y > 'sub/" + name + "'",
                  dir.Path())
                .status,
            0);
  const std::vector<drive::Outcome> cases = {
      {"put --short-names hardfile.aboot '" + name + "' C:/", 0,
       "put " + shown + " to C:\\ABC_TX~1.EXE\n"},
      {"put --short-names hardfile.aboot sub C:/", 0, "put sub" + sep + shown + " to C:\\SUB\\"},
      {"ls hardfile.aboot", 0, "  " + shown + "\n"},
      {"ls hardfile.aboot -r", 0, "  " + shown + "\n"},
      {"ls hardfile.aboot 'C:/SUB/ABC*'", 0, "  " + shown + "\n"},
      {"get hardfile.aboot 'C:/ABC_TX~1.EXE' out", 0, "-> out" + sep + shown + "\n"},
      {"put --short-names hardfile.aboot '" + name + "' C:/", 1, shown + ": "},
  };
  drive::ExpectOutcomes(dir, "", cases, [&](const drive::Outcome&, const Result& r) {
    EXPECT_FALSE(Has(r.out, raw)) << "a raw U+202E reached the terminal";
  });
  EXPECT_EQ(ReadFile(dir / ("out/" + name)), "x");
  // ls -r shows the name once for each file, escaped both times.
  Result r = RunDrive(dir, "ls hardfile.aboot -r");
  std::size_t count = 0;
  for (std::size_t at = r.out.find(shown); at != std::string::npos; at = r.out.find(shown, at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << r.out;
}

}  // namespace
