// quarnel-drive's protected files and paths, and its command line as users type it: rm of
// read-only and system files with and without --force, patterns over folders, paths that end
// in a separator for each command, --help and --opt=value for every command its help lists,
// and counts said with the right plural; each change judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::Outcome;
using drive::RunDrive;
using drives::Has;
using drives::kKinds;
using drives::Spot;

constexpr const drives::Kind& kFat12 = kKinds[0];

class DriveProtect : public drives::Judged {
 protected:
  // A FAT12 drive, its attributes set by mtools: A.TXT, B.TXT, RO.TXT (read-only), SY.TXT
  // (system), IO.SYS (read-only, hidden and system, as DOS keeps its own files), SUB\X.TXT,
  // SUB\RO.TXT (read-only), EMPTY\ (an empty folder) and HIDDEN.TXT (hidden). Kept as
  // fixture.aboot, for each case to start from.
  Spot Make(const TempDir& dir) {
    const Spot spot = drives::MakeDrive(dir, kFat12);
    Result r = Shell(
        "mkdir -p in/sub && for f in a.txt b.txt ro.txt sy.txt io.sys hidden.txt sub/x.txt "
        "sub/ro.txt; do printf \"$f\" > in/$f; done",
        dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    r = RunDrive(dir,
                 "put hardfile.aboot in/a.txt in/b.txt in/ro.txt in/sy.txt in/io.sys "
                 "in/hidden.txt in/sub C:/ && "
                 "env TZ=UTC " +
                     DriveCommand() + " mkdir hardfile.aboot C:/EMPTY");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* change : {"+r ::RO.TXT", "+s ::SY.TXT", "+r +h +s ::IO.SYS", "+r ::SUB/RO.TXT",
                               "+h ::HIDDEN.TXT"}) {
      r = drives::MtoolsOn(dir, spot, "MTOOLS_SKIP_CHECK=1 mattrib", change);
      EXPECT_EQ(r.status, 0) << change << r.out;
    }
    EXPECT_EQ(Shell("cp hardfile.aboot fixture.aboot", dir.Path()).status, 0);
    return spot;
  }
};

const std::set<std::string> kAll = {"/A.TXT",      "/B.TXT",      "/RO.TXT", "/SY.TXT",
                                    "/IO.SYS",     "/HIDDEN.TXT", "/SUB/",   "/SUB/X.TXT",
                                    "/SUB/RO.TXT", "/EMPTY/"};

// The tree without `gone`.
std::set<std::string> Without(std::set<std::string> tree, const std::set<std::string>& gone) {
  for (const std::string& path : gone) tree.erase(path);
  return tree;
}

struct RmCase {
  std::string args;  // after "rm hardfile.aboot"
  int status;
  std::vector<std::string> says;  // each said, in this order
  std::set<std::string> removed;  // what mtools no longer lists
};

void ExpectRm(const TempDir& dir, const Spot& spot, const std::vector<RmCase>& cases) {
  for (const RmCase& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Shell("cp fixture.aboot hardfile.aboot", dir.Path()).status, 0);
    Result r = RunDrive(dir, "rm hardfile.aboot " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    std::size_t at = 0;
    for (const std::string& words : c.says) {
      const std::size_t found = r.out.find(words, at);
      EXPECT_NE(found, std::string::npos) << words << "\n" << r.out;
      if (found != std::string::npos) at = found + words.size();
    }
    if (c.status != 0) {
      EXPECT_FALSE(Has(r.out, "removed ")) << r.out;
      EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == ReadFile(dir / "fixture.aboot"))
          << "a refused rm changed the image";
    }
    EXPECT_EQ(drives::MtoolsTree(dir, spot), Without(kAll, c.removed));
    Result fsck = drives::Fsck(dir, spot);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    Result check = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(check.status, 0) << check.out;  // every chain freed: no lost clusters
  }
}

// A read-only or system file is refused with DOS's reason, all refusals said and nothing
// removed; --force removes it. A file inside a tree is as protected as one named.
TEST_F(DriveProtect, RmRefusesReadOnlyAndSystemFilesUnlessForced) {
  TempDir dir;
  const Spot spot = Make(dir);
  if (HasFatalFailure()) return;
  const std::string more = " (--force removes it)";
  ExpectRm(
      dir, spot,
      {
          {"C:/RO.TXT", 1, {"quarnel-drive: C:\\RO.TXT: Access denied: read-only" + more}, {}},
          {"C:/SY.TXT", 1, {"C:\\SY.TXT: Access denied: a system file" + more}, {}},
          {"C:/IO.SYS", 1, {"C:\\IO.SYS: Access denied: a read-only system file" + more}, {}},
          {"C:/A.TXT C:/RO.TXT C:/B.TXT C:/SY.TXT",
           1,
           {"C:\\RO.TXT: Access denied", "C:\\SY.TXT: Access denied",
            "quarnel-drive: nothing was removed\n"},
           {}},
          {"-r C:/SUB", 1, {"C:\\SUB\\RO.TXT: Access denied: read-only" + more}, {}},
          // A pattern passes hidden and system files; the read-only one it takes is refused.
          {"'C:\\*.TXT'", 1, {"C:\\RO.TXT: Access denied"}, {}},
          // A refusal of another kind is said beside them.
          {"C:/RO.TXT C:/NONE.TXT C:/EMPTY/",
           1,
           {"C:\\RO.TXT: Access denied", "C:\\NONE.TXT: no such file or folder"},
           {}},
          {"--force C:/RO.TXT", 0, {"removed C:\\RO.TXT\n"}, {"/RO.TXT"}},
          {"C:/IO.SYS --force", 0, {"removed C:\\IO.SYS\n"}, {"/IO.SYS"}},
          {"--force C:/SY.TXT C:/A.TXT",
           0,
           {"removed C:\\SY.TXT\n", "removed C:\\A.TXT\n"},
           {"/SY.TXT", "/A.TXT"}},
          {"-r --force C:/SUB", 0, {"removed C:\\SUB\\\n"}, {"/SUB/", "/SUB/X.TXT", "/SUB/RO.TXT"}},
          {"--force 'C:\\*.TXT'", 0, {"removed C:\\A.TXT\n"}, {"/A.TXT", "/B.TXT", "/RO.TXT"}},
      });
  // The words of the refusal are DOS's own: its DEL says "Access denied" for such a file.
  Result r = RunDrive(dir, "rm --help");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "rm refuses read-only and system files unless\n--force")) << r.out;
}

// A pattern never takes a folder, even an empty one, without -r, as DOS's DEL never does; with
// -r it takes the folders it matches whole. Hidden and system files it passes either way.
TEST_F(DriveProtect, APatternRemovesFoldersOnlyWithRecursive) {
  TempDir dir;
  const Spot spot = Make(dir);
  if (HasFatalFailure()) return;
  ExpectRm(dir, spot,
           {
               {"--force 'C:\\*.*'", 0, {"removed C:\\A.TXT\n"}, {"/A.TXT", "/B.TXT", "/RO.TXT"}},
               {"'C:\\E*'", 0, {}, {}},
               {"'C:\\*'", 1, {"C:\\RO.TXT: Access denied"}, {}},
               {"-r 'C:\\E*'", 0, {"removed C:\\EMPTY\\\n"}, {"/EMPTY/"}},
               {"-r 'C:\\*.'", 1, {"C:\\SUB\\RO.TXT: Access denied"}, {}},
               {"-r --force 'C:\\*.'",
                0,
                {"removed C:\\SUB\\\n", "removed C:\\EMPTY\\\n"},
                {"/SUB/", "/SUB/X.TXT", "/SUB/RO.TXT", "/EMPTY/"}},
               {"-r 'C:\\SUB\\*.*'", 1, {"C:\\SUB\\RO.TXT: Access denied"}, {}},
               {"-r --force 'C:\\*.*'",
                0,
                {"removed C:\\SUB\\\n"},
                Without(kAll, {"/SY.TXT", "/IO.SYS", "/HIDDEN.TXT"})},
           });
}

// A path that ends in \ or / names a folder in every command: a file written so is refused as
// "not a folder", the image untouched, as is a path that goes on through a file; a folder
// written so is what it names, and a pattern written so matches only folders.
TEST_F(DriveProtect, APathEndingInASeparatorNamesAFolderInEveryCommand) {
  TempDir dir;
  const Spot spot = Make(dir);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Shell("mkdir out", dir.Path()).status, 0);
  const std::string file = "C:\\A.TXT: not a folder";
  const std::vector<Outcome> refused = {
      {"ls hardfile.aboot 'C:\\A.TXT\\'", 1, file},
      {"ls hardfile.aboot -r C:/A.TXT/", 1, file},
      {"get hardfile.aboot 'C:\\A.TXT\\' out", 1, file},
      {"rm hardfile.aboot 'C:\\A.TXT\\'", 1, file},
      {"rm hardfile.aboot --force C:/A.TXT/", 1, file},
      {"mv hardfile.aboot 'C:\\A.TXT\\' C:/SUB", 1, file},
      {"mv hardfile.aboot C:/B.TXT 'C:\\A.TXT\\'", 1, file},
      {"attrib hardfile.aboot 'C:\\A.TXT\\'", 1, file},
      {"attrib hardfile.aboot +H C:/A.TXT/", 1, file},
      {"type hardfile.aboot 'C:\\A.TXT\\'", 1, file},
      {"put hardfile.aboot in/b.txt 'C:\\A.TXT\\'", 1, file},
      {"mkdir hardfile.aboot 'C:\\A.TXT\\'", 1, "C:\\A.TXT: a file, not a folder"},
      {"ls hardfile.aboot 'C:\\B*.TXT\\'", 1, "C:\\B*.TXT: no such file or folder"},
      // A file on the way to a name is named as what it is, not as missing.
      {"ls hardfile.aboot 'C:\\A.TXT\\X'", 1, "C:\\A.TXT: a file, not a folder"},
      {"get hardfile.aboot C:/A.TXT/X out", 1, "C:\\A.TXT: a file, not a folder"},
      {"rm hardfile.aboot 'C:\\A.TXT\\*'", 1, "C:\\A.TXT: a file, not a folder"},
      {"put hardfile.aboot in/b.txt 'C:\\A.TXT\\X'", 1, "C:\\A.TXT: a file, not a folder"},
      {"mv hardfile.aboot C:/B.TXT 'C:\\A.TXT\\X'", 1, "C:\\A.TXT: a file, not a folder"},
  };
  drive::ExpectOutcomes(dir, "", refused, [&](const Outcome&, const Result& r) {
    EXPECT_FALSE(Has(r.out, "removed C:") || Has(r.out, "moved ") || Has(r.out, "copied "))
        << r.out;
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == ReadFile(dir / "fixture.aboot"))
        << "the image changed";
  });
  EXPECT_EQ(Shell("ls -A out", dir.Path()).out, "") << "get made a file";
  // A folder so written: listed, copied out and removed as it is.
  const std::vector<Outcome> folders = {
      {"ls hardfile.aboot 'C:\\SUB\\'", 0, "Folder of C:\\SUB\\\n"},
      {"get hardfile.aboot C:/SUB/ out", 0, "copied C:\\SUB\\ -> "},
      {"attrib hardfile.aboot 'C:\\SUB\\'", 0, "C:\\SUB"},
      {"rm hardfile.aboot C:/EMPTY/", 0, "removed C:\\EMPTY\\"},
  };
  drive::ExpectOutcomes(dir, "", folders);
  EXPECT_EQ(drives::MtoolsTree(dir, spot), Without(kAll, {"/EMPTY/"}));
  // A pattern so written matches the folders alone.
  Result ls = RunDrive(dir, "ls hardfile.aboot 'C:\\*\\'");
  EXPECT_EQ(ls.status, 0) << ls.out;
  EXPECT_TRUE(Has(ls.out, "\nSUB ")) << ls.out;
  EXPECT_FALSE(Has(ls.out, "A        TXT")) << ls.out;
  EXPECT_TRUE(Has(ls.out, "    0 files, 0 bytes\n")) << ls.out;
}

// ---------------------------------------------------------------------------------------------

// Every command that quarnel-drive --help lists answers --help with its own usage (the line the
// list gives it) and status 0, whatever else stands on the command line, and writes nothing.
TEST(DriveCommandLine, EveryCommandTakesHelp) {
  TempDir dir;
  Result help = RunDrive(dir, "--help");
  ASSERT_EQ(help.status, 0) << help.out;
  const std::vector<std::string> lines = Paragraph(help.out, "Commands:");
  ASSERT_GE(lines.size(), 15u) << help.out;
  for (const std::string& line : lines) {
    const std::string command = line.substr(2, line.find(' ', 2) - 2);
    SCOPED_TRACE(command);
    for (const std::string& args :
         {command + " --help", command + " nothere.aboot --help", command + " --help --bogus"}) {
      Result r = RunDrive(dir, args);
      EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
      if (command == "format") {
        EXPECT_EQ(r.out.rfind("usage: quarnel-format ", 0), 0u) << r.out;
        continue;
      }
      // "usage: quarnel-drive rm IMAGE PATH..." and the line of help, both from the list.
      std::istringstream out(r.out);
      std::string usage, what;
      std::getline(out, usage);
      std::getline(out, what);
      const std::string prefix = "usage: quarnel-drive ";
      ASSERT_EQ(usage.rfind(prefix + command + " ", 0), 0u) << r.out;
      EXPECT_EQ(line.rfind("  " + usage.substr(prefix.size()) + " ", 0), 0u) << line;
      EXPECT_FALSE(what.empty());
      EXPECT_EQ(line.size() - line.rfind(what), what.size()) << line << "\n" << what;
      EXPECT_TRUE(Has(r.out, "  --help  ")) << r.out;
    }
  }
  EXPECT_EQ(Shell("ls -A", dir.Path()).out, "") << "a --help made a file";
}

// A value is given after a blank or after an = in the same word, with the same outcome, for
// every command that takes one; a value it cannot read, or one given to an option that takes
// none, is named with status 2.
TEST_F(DriveProtect, EveryOptionTakesItsValueAfterABlankOrAnEquals) {
  TempDir dir;
  Make(dir);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Shell("printf n > new.txt", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "export fixture.aboot raw.img").status, 0);
  Result help = RunDrive(dir, "--help");
  // The commands that the help gives --codepage, each with a command line that uses it: {}
  // stands where the option goes.
  const struct {
    const char* command;
    const char* args;
  } rows[] = {
      {"info", "info hardfile.aboot {}"},
      {"check", "check {} hardfile.aboot"},
      {"repair", "repair hardfile.aboot {}"},
      {"ls", "ls hardfile.aboot -r {}"},
      {"get", "get hardfile.aboot C:/SUB {} out/"},
      {"put", "put {} hardfile.aboot new.txt C:/"},
      {"mkdir", "mkdir hardfile.aboot C:/NEW {}"},
      {"rm", "rm hardfile.aboot {} C:/A.TXT"},
      {"label", "label hardfile.aboot {} WORK"},
      {"mv", "mv hardfile.aboot C:/A.TXT C:/EMPTY {}"},
      {"attrib", "attrib hardfile.aboot {} +R C:/B.TXT"},
      {"sys", "sys hardfile.aboot nothere.img {}"},
      {"type", "type hardfile.aboot C:/SUB/X.TXT {}"},
  };
  std::set<std::string> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    covered.insert(row.command);
    std::string outs[2];
    std::string images[2];
    int statuses[2] = {-1, -1};
    const char* forms[] = {"--codepage 850", "--codepage=850"};
    for (int i = 0; i < 2; ++i) {
      std::string args = row.args;
      args.replace(args.find("{}"), 2, forms[i]);
      ASSERT_EQ(
          Shell("cp fixture.aboot hardfile.aboot && rm -rf out && mkdir out", dir.Path()).status,
          0);
      Result r = Shell("env TZ=UTC SOURCE_DATE_EPOCH=1000000000 " + DriveCommand() + " " + args,
                       dir.Path());
      statuses[i] = r.status;
      outs[i] = r.out + Shell("ls -R out", dir.Path()).out;
      images[i] = ReadFile(dir / "hardfile.aboot");
    }
    EXPECT_NE(statuses[0], 2) << outs[0];
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_TRUE(images[0] == images[1]) << "the two forms made different images";
    std::string wrong = row.args;
    wrong.replace(wrong.find("{}"), 2, "--codepage=852");
    Result r = RunDrive(dir, wrong);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r.out, "quarnel-drive: --codepage takes 437 or 850, not 852\n")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("usage: quarnel-drive ") + row.command + " ")) << r.out;
  }
  // Every command the help gives --codepage has its row.
  for (const std::string& line : Paragraph(help.out, "Options may stand")) {
    if (line.rfind("  --codepage N", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    for (std::string word; words >> word;) {
      word.pop_back();  // the , or :
      EXPECT_EQ(covered.count(word), 1u) << word << " takes --codepage but has no row";
    }
  }
  EXPECT_GE(covered.size(), 13u);
  // import's -chs, both ways.
  std::string made[2];
  const char* forms[] = {"-chs 100,4,17", "-chs=100,4,17"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Shell("rm -f back.aboot", dir.Path()).status, 0);
    Result r = RunDrive(dir, std::string("import raw.img back.aboot ") + forms[i]);
    EXPECT_EQ(r.status, 0) << r.out;
    made[i] = ReadFile(dir / "back.aboot");
  }
  EXPECT_FALSE(made[0].empty());
  EXPECT_TRUE(made[0] == made[1]) << "the two forms of -chs made different images";
  // The wrong words, each named.
  drive::ExpectOutcomes(
      dir, "",
      {
          {"rm hardfile.aboot --force=yes C:/A.TXT", 2,
           "quarnel-drive: rm: --force takes no value\n"},
          {"ls hardfile.aboot -r=1", 2, "quarnel-drive: ls: -r takes no value\n"},
          {"ls hardfile.aboot --bogus", 2, "quarnel-drive: ls: no option --bogus\n"},
          {"ls hardfile.aboot --bogus=1", 2, "quarnel-drive: ls: no option --bogus\n"},
          {"ls hardfile.aboot --codepage", 2, "quarnel-drive: --codepage takes 437 or 850\n"},
          {"ls hardfile.aboot --codepage=", 2, "quarnel-drive: --codepage takes 437 or 850\n"},
          {"import raw.img new.aboot -chs=", 2, "quarnel-drive: -chs needs a value C,H,S\n"},
          {"rm hardfile.aboot", 2,
           "quarnel-drive: rm: too few arguments\n"
           "usage: quarnel-drive rm IMAGE PATH... [-r] [--force]\n"
           "Try 'quarnel-drive rm --help'.\n"},
      });
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == ReadFile(dir / "fixture.aboot"));
}

// Counts are said with the word that fits them: "1 file, 1 byte", "1 lost cluster in 1 chain",
// "1 head".
TEST_F(DriveProtect, CountsOfOneAreSingular) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  ASSERT_EQ(Shell("printf x > one.txt", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot one.txt C:/").status, 0);
  drive::ExpectOutcomes(dir, "",
                        {
                            {"ls hardfile.aboot", 0, "    1 file, 1 byte\n"},
                            {"ls hardfile.aboot -r", 0, "in all: 1 file, 1 byte\n"},
                            {"ls hardfile.aboot C:/ONE.TXT", 0, "    1 file, 1 byte\n"},
                        });
  Result mdir = drives::MtoolsOn(dir, spot, "mdir", "-b ::");
  EXPECT_TRUE(Has(mdir.out, "ONE.TXT")) << mdir.out;
  // One cluster more marked taken in both FATs, owned by no entry: one lost cluster (the file
  // lies behind the room kept for a system, so cluster 10 is free).
  const std::string image = ReadFile(dir / "hardfile.aboot");
  const auto at = static_cast<std::size_t>(spot.Offset());
  const std::uint32_t reserved = drives::LittleEndianAt(image, at + 14, 2);
  const std::uint32_t fat_sectors = drives::LittleEndianAt(image, at + 22, 2);
  for (int copy = 0; copy < 2; ++copy) {
    // FAT12 entries 10 and 11 share bytes 15 to 17; entry 10 (free) becomes an end mark.
    const std::int64_t fat = spot.Offset() + (reserved + copy * fat_sectors) * 512;
    const std::uint32_t pair = drives::LittleEndianAt(image, static_cast<std::size_t>(fat + 15), 2);
    drives::Patch(dir, fat + 15, drives::LittleEndian((pair & 0xF000) | 0xFFF, 2));
  }
  Result check = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_TRUE(Has(check.out, ": 1 lost cluster in 1 chain, which no entry owns")) << check.out;
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_NE(fsck.status, 0) << "fsck.fat finds no lost cluster either:\n" << fsck.out;
  // A drive of one head.
  TempDir one;
  drive::MakeImage(one, "300,1,17");
  ASSERT_EQ(Shell(FormatCommand() + " hardfile.aboot >/dev/null", one.Path()).status, 0);
  Result exported = RunDrive(one, "export hardfile.aboot raw.img");
  EXPECT_EQ(exported.status, 0) << exported.out;
  EXPECT_TRUE(Has(exported.out, "300 cylinders, 1 head, 17 sectors\n")) << exported.out;
}

}  // namespace
