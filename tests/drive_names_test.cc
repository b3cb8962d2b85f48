// Names that meet within one run of put, mv and quarnel-format: every name is decided before the
// first write, numbered names step around the names the run itself gives, and sources that meet
// in one name are refused together, with or without --overwrite. No command that adds entries
// leaves a folder holding one name twice. Judged by mtools, fsck.fat and the image's bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;
using drives::Has;
using drives::MtoolsOn;
using drives::Spot;

constexpr const drives::Kind& kFat12 = drives::kKinds[0];

// A host path as the program shows it in a message: with \ on Windows.
std::string Shown(std::string path) {
  if (CurrentLauncher() == Launcher::kWine) {
    for (char& c : path) c = c == '/' ? '\\' : c;
  }
  return path;
}

// The host files the runs copy: names that meet in one DOS name (in one folder, across
// folders, as folders, as long names) and a long name whose numbered name is an 8.3 name too.
void MakeSources(const TempDir& dir) {
  Result r = Shell(
      "mkdir -p col1 col2 t1/sub t2/SUB x y mix old filler"
      " && printf 1 > LongFileName1.txt && printf 2 > LONGFI~1.TXT && printf 3 > LongFileName2.txt"
      " && printf 0 > old/LONGFI~1.TXT && printf f > filler/LONGNA~1.TXT"
      " && printf a > col1/abc.txt && printf b > col2/ABC.TXT"
      " && printf s1 > t1/sub/one.txt && printf s2 > t2/SUB/two.txt"
      " && printf L1 > 'x/Long Name.txt' && printf L2 > 'y/long name.TXT'"
      " && printf m1 > mix/a.txt && printf m2 > mix/A.TXT",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Each name that mtools finds twice in one folder: the 8.3 names of its listing, and the names
// it shows (the long one where an entry has one), both with letters upper-cased, as DOS and
// Windows compare them.
std::vector<std::string> NamesTwice(const TempDir& dir, const Spot& spot) {
  std::set<std::string> seen;
  std::vector<std::string> twice;
  const auto note = [&](const std::string& name) {
    if (!seen.insert(name).second) twice.push_back(name);
  };
  // "Directory for ::/SUB", then a line for each entry, its 8.3 name in its first 12 characters.
  std::istringstream listing(MtoolsOn(dir, spot, "mdir", "-/ -a ::").out);
  std::string folder;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("Directory for ", 0) == 0) {
      folder = line.substr(14);
      continue;
    }
    if (line.size() < 12 || line[0] == ' ' || line[0] == '.' || line[8] != ' ') continue;
    note("8.3 name " + Upper(folder) + " " + Upper(line.substr(0, 12)));
  }
  // "::/SUB/Long Name.txt", and a folder with / after it.
  std::istringstream paths(MtoolsOn(dir, spot, "mdir", "-/ -a -b ::").out);
  for (std::string line; std::getline(paths, line);) {
    if (line.rfind("::", 0) != 0) continue;
    std::string path = line.substr(2);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    note("shown name " + Upper(path));
  }
  return twice;
}

// fsck.fat finds the volume clean, no name twice in a folder among what it finds, and mtools
// lists no name twice in a folder.
void ExpectEachNameOnce(const TempDir& dir, const Spot& spot) {
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_FALSE(Has(fsck.out, "Duplicate")) << fsck.out;
  EXPECT_EQ(NamesTwice(dir, spot), std::vector<std::string>{});
}

// The 8.3 names of the root's files, as mtools lists them ("LONGFI~1 TXT").
std::set<std::string> RootShortNames(const TempDir& dir, const Spot& spot) {
  std::istringstream lines(MtoolsOn(dir, spot, "mdir", "-a ::").out);
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 12 || line[0] == ' ' || line[8] != ' ') continue;
    if (line.rfind("Directory", 0) == 0) continue;
    names.insert(line.substr(0, 12));
  }
  return names;
}

class DriveNames : public drives::Judged {};

// One run of put, mv or quarnel-format whose sources meet in names: the numbered names step
// around the names the run gives, and sources that meet in one name are refused together,
// naming both and the name, whatever --overwrite says, the image left as it was.
TEST_F(DriveNames, OneRunDecidesEveryNameBeforeItWrites) {
  struct Case {
    const char* what;
    bool format;                      // the run is quarnel-format's on an image not formatted
    std::vector<std::string> before;  // quarnel-drive runs on the fresh drive first
    std::string run;
    int status;
    std::vector<std::string> says;
    drives::Model after;           // the tree mtools reads after a run that ends with 0
    std::set<std::string> shorts;  // and the 8.3 names of the root's files
  };
  // Folders A and B hold ABC.TXT each, and C none.
  const std::vector<std::string> moves = {
      "mkdir hardfile.aboot C:/A", "mkdir hardfile.aboot C:/B", "mkdir hardfile.aboot C:/C",
      "put hardfile.aboot col1/abc.txt C:/A/", "put hardfile.aboot col2/ABC.TXT C:/B/"};
  std::vector<std::string> moves_over = moves;
  moves_over.push_back("put hardfile.aboot col1/abc.txt C:/C/");
  // A holds LONGNA~1.TXT ("Long Name.txt"), B LONGNA~2.TXT ("long name.TXT").
  const std::vector<std::string> long_moves = {
      "mkdir hardfile.aboot C:/A",
      "mkdir hardfile.aboot C:/B",
      "mkdir hardfile.aboot C:/C",
      "put --short-names hardfile.aboot 'x/Long Name.txt' C:/A/",
      "put hardfile.aboot filler/LONGNA~1.TXT C:/B/",
      "put --short-names hardfile.aboot 'y/long name.TXT' C:/B/"};
  const std::string a_meets_b = "C:\\B\\ABC.TXT: becomes C:\\C\\ABC.TXT, as C:\\A\\ABC.TXT does";
  const std::string abc_meets =
      Shown("col2/ABC.TXT") + ": becomes C:\\ABC.TXT on DOS, as " + Shown("col1/abc.txt") + " does";
  const drives::Model numbered = {{"/LongFileName1.txt", "1"}, {"/LONGFI~1.TXT", "2"}};
  const std::set<std::string> two = {"LONGFI~1 TXT", "LONGFI~2 TXT"};
  const Case cases[] = {
      {"a numbered name steps around an 8.3 name of the same run",
       false,
       {},
       "put --short-names hardfile.aboot LongFileName1.txt LONGFI~1.TXT C:/",
       0,
       {"named LongFileName1.txt LONGFI~2.TXT", "put LONGFI~1.TXT to C:\\LONGFI~1.TXT"},
       numbered,
       two},
      {"the same with --overwrite",
       false,
       {},
       "put --short-names --overwrite hardfile.aboot LongFileName1.txt LONGFI~1.TXT C:/",
       0,
       {"named LongFileName1.txt LONGFI~2.TXT", "put LONGFI~1.TXT to C:\\LONGFI~1.TXT"},
       numbered,
       two},
      {"the 8.3 name given last or first",
       false,
       {},
       "put --short-names --overwrite hardfile.aboot LONGFI~1.TXT LongFileName1.txt C:/",
       0,
       {"named LongFileName1.txt LONGFI~2.TXT"},
       numbered,
       two},
      {"around the drive's names and the run's at once",
       false,
       {"put hardfile.aboot old/LONGFI~1.TXT C:/"},
       "put --short-names --overwrite hardfile.aboot LongFileName1.txt LongFileName2.txt "
       "LONGFI~1.TXT C:/",
       0,
       {"named LongFileName1.txt LONGFI~2.TXT", "named LongFileName2.txt LONGFI~3.TXT",
        "replaced C:\\LONGFI~1.TXT with LONGFI~1.TXT"},
       {{"/LongFileName1.txt", "1"}, {"/LONGFI~1.TXT", "2"}, {"/LongFileName2.txt", "3"}},
       {"LONGFI~1 TXT", "LONGFI~2 TXT", "LONGFI~3 TXT"}},
      {"two sources meet in one 8.3 name",
       false,
       {},
       "put hardfile.aboot col1/abc.txt col2/ABC.TXT C:/",
       1,
       {"refused, nothing was put on the drive:\n" + abc_meets + "\n"},
       {},
       {}},
      {"the same with --overwrite",
       false,
       {},
       "put --overwrite hardfile.aboot col1/abc.txt col2/ABC.TXT C:/",
       1,
       {abc_meets},
       {},
       {}},
      {"the same over a file of that name on the drive",
       false,
       {"put hardfile.aboot col1/abc.txt C:/"},
       "put --overwrite hardfile.aboot col1/abc.txt col2/ABC.TXT C:/",
       1,
       {abc_meets},
       {},
       {}},
      {"one source named twice",
       false,
       {},
       "put --overwrite hardfile.aboot col1/abc.txt "
       "col1/abc.txt C:/",
       1,
       {Shown("col1/abc.txt") + ": named twice"},
       {},
       {}},
      {"two folders meet",
       false,
       {},
       "put hardfile.aboot t1/sub t2/SUB C:/",
       1,
       {Shown("t2/SUB") + ": becomes C:\\SUB on DOS, as " + Shown("t1/sub") + " does"},
       {},
       {}},
      {"two names of one host folder meet",
       false,
       {},
       "put --overwrite hardfile.aboot mix C:/",
       1,
       {Shown("mix/a.txt") + ": becomes C:\\MIX\\A.TXT on DOS, as " + Shown("mix/A.TXT") + " does"},
       {},
       {}},
      {"two long names meet as Windows compares them",
       false,
       {},
       "put --short-names hardfile.aboot 'x/Long Name.txt' 'y/long name.TXT' C:/",
       1,
       {Shown("y/long name.TXT") + ": becomes C:\\long name.TXT on DOS, as " +
        Shown("x/Long Name.txt") + " does"},
       {},
       {}},
      {"a long name and an 8.3 name meet in the file the drive has",
       false,
       {"put --short-names hardfile.aboot LongFileName1.txt C:/"},
       "put --short-names --overwrite hardfile.aboot LongFileName1.txt LONGFI~1.TXT C:/",
       1,
       {"LONGFI~1.TXT: becomes C:\\LONGFI~1.TXT on DOS, as LongFileName1.txt does"},
       {},
       {}},
      {"mv: two sources meet in one name",
       false,
       moves,
       "mv hardfile.aboot C:/A/ABC.TXT C:/B/ABC.TXT C:/C",
       1,
       {a_meets_b},
       {},
       {}},
      {"mv: the same with --overwrite",
       false,
       moves,
       "mv --overwrite hardfile.aboot C:/A/ABC.TXT C:/B/abc.txt C:/C",
       1,
       {a_meets_b},
       {},
       {}},
      {"mv: patterns meet, over a file of that name",
       false,
       moves_over,
       "mv --overwrite hardfile.aboot 'C:/A/*.TXT' 'C:/B/a*' C:/C/",
       1,
       {a_meets_b},
       {},
       {}},
      {"mv: one source named twice",
       false,
       moves,
       "mv hardfile.aboot C:/A/ABC.TXT 'C:/A/*.*' C:/C",
       1,
       {"C:\\A\\ABC.TXT: named twice"},
       {},
       {}},
      {"mv: two long names meet",
       false,
       long_moves,
       "mv hardfile.aboot C:/A/LONGNA~1.TXT C:/B/LONGNA~2.TXT C:/C",
       1,
       {"C:\\B\\LONGNA~2.TXT: becomes C:\\C\\LONGNA~1.TXT, as C:\\A\\LONGNA~1.TXT does"},
       {},
       {}},
      {"quarnel-format: two sources meet",
       true,
       {},
       "hardfile.aboot col1/abc.txt col2/ABC.TXT",
       1,
       {Shown("col2/ABC.TXT") + ": becomes \\ABC.TXT on DOS, as " + Shown("col1/abc.txt") +
        " does"},
       {},
       {}},
      {"quarnel-format: two folders meet",
       true,
       {},
       "hardfile.aboot t1/sub t2/SUB",
       1,
       {Shown("t2/SUB") + ": becomes \\SUB on DOS, as " + Shown("t1/sub") + " does"},
       {},
       {}},
      {"quarnel-format: two names of one host folder meet",
       true,
       {},
       "hardfile.aboot mix",
       1,
       {Shown("mix/a.txt") + ": becomes \\MIX\\A.TXT on DOS, as " + Shown("mix/A.TXT") + " does"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeSources(dir);
    Spot spot;
    if (c.format) {
      drive::MakeImage(dir, kFat12.chs);
    } else {
      spot = drives::MakeDrive(dir, kFat12);
    }
    for (const std::string& run : c.before) {
      Result r = RunDrive(dir, run);
      ASSERT_EQ(r.status, 0) << run << "\n" << r.out;
    }
    const std::string image = ReadFile(dir / "hardfile.aboot");
    Result r = c.format ? Shell("env TZ=UTC " + FormatCommand() + " " + c.run, dir.Path())
                        : RunDrive(dir, c.run);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    if (c.status != 0) {
      EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == image) << "the image changed";
      EXPECT_FALSE(Has(r.out, "replaced")) << r.out;
    } else {
      drives::ExpectSame(dir, spot, c.after, c.what);
      EXPECT_EQ(RootShortNames(dir, spot), c.shorts);
    }
    if (!c.format) ExpectEachNameOnce(dir, spot);
  }
}

// Every command that adds entries (quarnel-format, put, mkdir, mv, label), run on one drive in
// turn with names that meet the drive's and each other's in every case: none leaves a folder
// holding one name twice, as fsck.fat and mtools read it, and check finds nothing wrong.
TEST_F(DriveNames, NoCommandLeavesOneNameTwiceInAFolder) {
  TempDir dir;
  MakeSources(dir);
  ASSERT_EQ(
      Shell("mkdir -p Tree/Sub && printf t > Tree/b.TXT && printf u > Tree/Sub/a.txt", dir.Path())
          .status,
      0);
  drive::MakeImage(dir, kFat12.chs);
  struct Step {
    std::string run;  // a quarnel-drive run, or quarnel-format's where it starts with "format "
    int status;
  };
  const Step steps[] = {
      {"format hardfile.aboot Tree mix", 1},
      {"format hardfile.aboot Tree col1 col2/ABC.TXT", 0},
      {"put --overwrite hardfile.aboot col1/abc.txt C:/", 0},
      {"put --short-names hardfile.aboot LongFileName1.txt LONGFI~1.TXT C:/", 0},
      {"put --short-names --overwrite hardfile.aboot LongFileName1.txt LONGFI~1.TXT "
       "LongFileName2.txt C:/",
       0},
      {"put --overwrite hardfile.aboot col1/abc.txt col2/ABC.TXT C:/COL1", 1},
      {"put --overwrite hardfile.aboot mix C:/", 1},
      {"put hardfile.aboot col1 C:/TREE", 0},
      {"put --overwrite hardfile.aboot col2/ABC.TXT C:/tree/col1/", 0},
      {"put --short-names hardfile.aboot 'x/Long Name.txt' 'y/long name.TXT' C:/TREE", 1},
      {"put --short-names hardfile.aboot 'x/Long Name.txt' C:/TREE", 0},
      {"put --short-names --overwrite hardfile.aboot 'y/long name.TXT' C:/TREE", 0},
      {"mkdir hardfile.aboot C:/tree/col1", 1},
      {"mkdir hardfile.aboot C:/LongFileName1.txt", 1},
      {"mkdir hardfile.aboot C:/Tree/New", 0},
      {"mkdir hardfile.aboot C:/TREE/NEW", 1},
      {"mkdir hardfile.aboot C:/abc.txt", 1},
      {"mv hardfile.aboot C:/TREE/COL1/ABC.TXT C:/TREE/b.txt C:/TREE/NEW", 0},
      {"mv hardfile.aboot C:/TREE/NEW/abc.txt C:/tree/new/B.TXT", 1},
      {"mv --overwrite hardfile.aboot C:/TREE/NEW/abc.txt C:/tree/new/b.txt", 0},
      {"mv hardfile.aboot C:/LONGFI~3.TXT C:/TREE/NEW", 0},
      {"mv hardfile.aboot C:/ABC.TXT C:/COL1/abc.txt C:/TREE/COL1", 1},
      {"mv --overwrite hardfile.aboot C:/ABC.TXT C:/COL1/abc.txt C:/TREE/COL1", 1},
      {"mv hardfile.aboot 'C:/TREE/long name.TXT' C:/longfilename1.txt", 1},
      {"mv hardfile.aboot C:/ABC.TXT C:/TREE/SUB/a.txt", 1},
      {"mv --overwrite hardfile.aboot C:/ABC.TXT C:/TREE/SUB/a.txt", 0},
      {"label hardfile.aboot TREE", 0},
      {"label hardfile.aboot ABC", 0},
  };
  Spot spot;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.run);
    const bool format = s.run.rfind("format ", 0) == 0;
    Result r = format ? Shell("env TZ=UTC " + FormatCommand() + " " + s.run.substr(7), dir.Path())
                      : RunDrive(dir, s.run);
    EXPECT_EQ(r.status, s.status) << r.out;
    if (format && s.status != 0) continue;  // the drive area is still empty
    if (format) spot = drives::SpotOf(dir, 'C');
    ExpectEachNameOnce(dir, spot);
    Result check = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(check.status, 0) << check.out;
  }
  // What the runs that went through made, each file's bytes those of the last one put there.
  const drives::Model want = {{"/COL1/", std::nullopt},      {"/COL1/ABC.TXT", "a"},
                              {"/LONGFI~1.TXT", "2"},        {"/LongFileName1.txt", "1"},
                              {"/TREE/", std::nullopt},      {"/TREE/COL1/", std::nullopt},
                              {"/TREE/Long Name.txt", "L2"}, {"/TREE/NEW/", std::nullopt},
                              {"/TREE/NEW/B.TXT", "b"},      {"/TREE/NEW/LongFileName2.txt", "3"},
                              {"/TREE/SUB/", std::nullopt},  {"/TREE/SUB/A.TXT", "a"}};
  drives::ExpectSame(dir, spot, want, "after every step");
}

// put --overwrite keeps each file it replaces whole until the new one is: where the room that
// old file holds is what the new one lacks, the refusal says so and that rm frees it first;
// where it would not make the difference, it says nothing of it. The image stays as it was.
TEST_F(DriveNames, ARefusalForRoomSaysWhatTheFilesReplacedStillHold) {
  // A drive of 20 MiB: 21082112 bytes for files in clusters of 2048 bytes, beside the 262144
  // bytes kept for a system. 12000000 bytes take 5860 clusters (12001280 bytes), 6000000 take
  // 2930 (6000640), 3000000 take 1465 (3000320), 15000000 take 7325 (15001600) and 7000000
  // take 3418 (7000064); a folder takes one cluster.
  const drives::Kind kind = {"20 MiB", "615,4,17", "", 'C', 0x04, 16};
  struct Case {
    const char* what;
    std::string before;  // the put that fills the drive first
    std::string run;
    std::string says;
    bool held;  // the refusal speaks of the room the replaced files hold
  };
  const Case cases[] = {
      {"a file over its own copy", "put hardfile.aboot big.bin C:/",
       "put --overwrite hardfile.aboot big.bin C:/",
       "big.bin needs 12001280 bytes, and only 9080832 bytes are left; C:\\BIG.BIN, which this "
       "put replaces, stays whole until its new file is, so its 12001280 bytes are not free yet "
       "(rm C:\\BIG.BIN first frees them)",
       true},
      {"two files over their copies", "put hardfile.aboot a.bin b.bin C:/",
       "put --overwrite hardfile.aboot a.bin b.bin C:/",
       "b.bin needs 6000640 bytes, and only 3080192 bytes are left; the 2 files this put replaces "
       "(C:\\A.BIN, C:\\B.BIN) stay whole until their new files are, so their 12001280 bytes "
       "are not free yet (rm them first to free those bytes)",
       true},
      {"four files over their copies, three named", "put hardfile.aboot q C:/",
       "put --overwrite hardfile.aboot q C:/",
       "q/F4.BIN needs 3000320 bytes, and only 77824 bytes are left; the 4 files this put "
       "replaces (C:\\Q\\F1.BIN, C:\\Q\\F2.BIN, C:\\Q\\F3.BIN and 1 more) stay whole "
       "until their new files are, so their 12001280 bytes are not free yet",
       true},
      {"a small file that would not make the difference", "put hardfile.aboot c.bin s.bin C:/",
       "put --overwrite hardfile.aboot new/s.bin C:/",
       "new/s.bin needs 7000064 bytes, and only 6078464 bytes are left; 262144 bytes more are kept "
       "free for a system",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    drives::MakeDrive(dir, kind);
    ASSERT_EQ(
        Shell("mkdir new && head -c 12000000 /dev/urandom > big.bin"
              " && head -c 6000000 /dev/urandom > a.bin && head -c 6000000 /dev/urandom > b.bin"
              " && head -c 15000000 /dev/urandom > c.bin && head -c 1000 /dev/urandom > s.bin"
              " && head -c 7000000 /dev/urandom > new/s.bin && mkdir q && for f in 1 2 3 4; do"
              " head -c 3000000 /dev/urandom > q/F$f.BIN; done",
              dir.Path())
            .status,
        0);
    Result r = RunDrive(dir, c.before);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string image = ReadFile(dir / "hardfile.aboot");
    r = RunDrive(dir, c.run);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "the files do not fit: " + Shown(c.says))) << r.out;
    EXPECT_EQ(Has(r.out, "stay"), c.held) << r.out;
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == image) << "the image changed";
  }
  // As the refusal says: once rm has freed the old file, the new one fits.
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kind);
  ASSERT_EQ(Shell("head -c 12000000 /dev/urandom > big.bin", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot big.bin C:/").status, 0);
  ASSERT_EQ(Shell("head -c 12000000 /dev/urandom > big.bin", dir.Path()).status, 0);
  EXPECT_EQ(RunDrive(dir, "put --overwrite hardfile.aboot big.bin C:/").status, 1);
  EXPECT_EQ(RunDrive(dir, "rm hardfile.aboot C:/BIG.BIN").status, 0);
  Result r = RunDrive(dir, "put hardfile.aboot big.bin C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(MtoolsOn(dir, spot, "mtype", "::BIG.BIN | cmp - big.bin").status, 0);
  ExpectEachNameOnce(dir, spot);
}

}  // namespace
