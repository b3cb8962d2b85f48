// quarnel-drive type, attrib and mv as black boxes, judged by mtools and fsck.fat: the bytes
// type writes, the attributes both ways, renames and moves of files and whole trees, the
// refusals that leave the image as it was, and moves cut by failing calls that never lose a
// file.
#include <gtest/gtest.h>

#include <map>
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

class DriveTidy : public ::testing::Test {
 protected:
  void SetUp() override { drive::NeedsTools({"mtype", "mattrib", "mdir", "mcopy", "fsck.fat"}); }

  // A formatted 64,16,32 drive: HELLO.TXT, GAMES\BIG.BIN, GAMES\KEEN\README.TXT, DOCS\HELLO.TXT
  // (other bytes), DOCS\KEEN\ (empty), and a file with a long name that mtools writes.
  static void Make(const TempDir& dir) {
    drive::MakeImage(dir, "64,16,32");
    Result r = Shell(FormatCommand() +
                         " hardfile.aboot >/dev/null && printf 'Hello\\r\\n' > hello.txt"
                         " && mkdir -p games/keen docs/keen && head -c 150000 /dev/urandom > "
                         "games/big.bin && printf 'Keen\\r\\n' > games/keen/readme.txt"
                         " && printf 'Other\\r\\n' > docs/hello.txt"
                         " && printf 'long\\n' > 'Long Name File.txt'",
                     dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunDrive(dir, "put hardfile.aboot hello.txt games docs 'C:\\'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = drive::Mtools(dir, "mcopy", kVolume, "'Long Name File.txt' ::/");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // fsck.fat finds C: clean.
  static void ExpectClean(const TempDir& dir) {
    Result fsck = drive::Fsck(dir, kStart, kSectors);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }

  // Whether the DOS file `path` (mtools' form, "GAMES/BIG.BIN") holds the bytes of `local`.
  static bool Holds(const TempDir& dir, const std::string& path, const std::string& local) {
    return drive::Mtools(dir, "mtype", kVolume,
                         "'::" + path + "' 2>/dev/null | cmp -s - '" + local + "'")
               .status == 0;
  }

  static bool There(const TempDir& dir, const std::string& path) {
    return drive::Mtools(dir, "mdir", kVolume, "-b '::" + path + "' >/dev/null 2>&1").status == 0;
  }

  // The listing mtools gives of the whole volume.
  static std::string Tree(const TempDir& dir) {
    return drive::Mtools(dir, "mdir", kVolume, "-/ -b ::").out;
  }
};

// Where C:'s FATs and root folder lie in the image (byte offsets), read from its boot sector.
struct Layout {
  std::int64_t fat = 0;
  std::int64_t fat_bytes = 0;
  int fats = 0;
  std::int64_t root = 0;
};

Layout LayoutOf(const std::string& image) {
  const std::string boot = ReadFile(image, kVolume + 512).substr(kVolume);
  auto u16 = [&](int at) {
    return static_cast<unsigned char>(boot[at]) | static_cast<unsigned char>(boot[at + 1]) << 8;
  };
  Layout l;
  l.fat = kVolume + std::int64_t{u16(14)} * 512;
  l.fats = static_cast<unsigned char>(boot[16]);
  l.fat_bytes = std::int64_t{u16(22)} * 512;
  l.root = l.fat + l.fats * l.fat_bytes;
  return l;
}

// --- type ---

TEST_F(DriveTidy, TypeWritesTheBytesMtypeReads) {
  TempDir dir;
  Make(dir);
  // Every byte value, a CR LF text, an empty file, and a file fragmented by mtools.
  ASSERT_EQ(Shell("awk 'BEGIN{for(i=0;i<256;i++)printf \"%c\",i}' > every.bin"
                  " && printf 'a\\r\\nb\\n\\032end' > text.txt && : > empty.dat"
                  " && head -c 5000 /dev/urandom > a.bin && head -c 5000 /dev/urandom > b.bin"
                  " && head -c 20000 /dev/urandom > frag.bin",
                  dir.Path())
                .status,
            0);
  ASSERT_EQ(
      RunDrive(dir, "put hardfile.aboot every.bin text.txt empty.dat a.bin b.bin 'C:\\'").status,
      0);
  ASSERT_EQ(drive::Mtools(dir, "mdel", kVolume, "::/A.BIN").status, 0);
  ASSERT_EQ(drive::Mtools(dir, "mcopy", kVolume, "frag.bin ::/").status, 0);
  const struct {
    const char* dos;
    const char* local;
  } files[] = {
      {"C:\\EVERY.BIN", "every.bin"},        {"C:\\TEXT.TXT", "text.txt"},
      {"C:\\EMPTY.DAT", "empty.dat"},        {"C:\\FRAG.BIN", "frag.bin"},
      {"c:/games/big.bin", "games/big.bin"}, {"C:\\Long Name File.txt", "Long Name File.txt"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.dos);
    Result r = RunDrive(dir, std::string("type hardfile.aboot '") + f.dos + "' > out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out"), ReadFile(dir / f.local));
    std::string mpath = f.dos + 2;
    for (char& ch : mpath) ch = ch == '\\' ? '/' : ch;
    ASSERT_EQ(drive::Mtools(dir, "mtype", kVolume, "'::" + mpath + "' > mout").status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), ReadFile(dir / "mout"));
  }
}

TEST_F(DriveTidy, TypeRefusesWhatIsNoWholeFile) {
  TempDir dir;
  Make(dir);
  ASSERT_EQ(Shell("head -c 3000 /dev/urandom > two.bin", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot two.bin 'C:\\'").status, 0);
  // Cut the chain of TWO.BIN (two clusters of 2048 bytes) after its first cluster.
  const Layout l = LayoutOf(dir / "hardfile.aboot");
  const std::string root = ReadFile(dir / "hardfile.aboot", l.root + 512 * 32).substr(l.root);
  const std::size_t at = root.find("TWO     BIN");
  ASSERT_NE(at, std::string::npos);
  const int cluster =
      static_cast<unsigned char>(root[at + 26]) | static_cast<unsigned char>(root[at + 27]) << 8;
  for (int copy = 0; copy < l.fats; ++copy) {
    const std::int64_t entry = l.fat + copy * l.fat_bytes + 2 * cluster;
    ASSERT_EQ(Shell("printf '\\377\\377' | dd of=hardfile.aboot bs=1 seek=" +
                        std::to_string(entry) + " conv=notrunc status=none",
                    dir.Path())
                  .status,
              0);
  }
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"'C:\\GAMES'", "a folder, not a file"},
      {"'C:\\'", "a folder, not a file"},
      {"'C:\\NONE.TXT'", "no such file"},
      {"'C:\\GAMES\\*.*'", "names more than one file"},
      {"'C:\\TWO.BIN'", "C:\\TWO.BIN: not shown: 3000 bytes long, but its chain holds only 2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunDrive(dir, std::string("type hardfile.aboot ") + c.args + " 2>err >out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(ReadFile(dir / "err").find(c.says), std::string::npos) << ReadFile(dir / "err");
  }
  // A chain the check finds damaged is refused before a byte of it goes out.
  EXPECT_EQ(ReadFile(dir / "out"), "");
}

// --- attrib ---

// mattrib's lines with its paths in DOS's form, "::/GAMES/BIG.BIN" as "C:\GAMES\BIG.BIN".
std::string DosForm(std::string lines) {
  std::string out;
  for (std::size_t at = lines.find("::/"); at != std::string::npos; at = lines.find("::/")) {
    lines.replace(at, 3, "C:\\");
  }
  for (char ch : lines) out += ch == '/' ? '\\' : ch;
  return out;
}

TEST_F(DriveTidy, AttribAgreesWithMattribBothWays) {
  TempDir dir;
  Make(dir);
  // Ours changes, mattrib reads; each change one line, the line the listing shows.
  const struct {
    const char* flags;
    const char* path;
    const char* mpath;
    const char* line;
  } sets[] = {
      {"+R +H", "C:\\HELLO.TXT", "::/HELLO.TXT", "  A   HR     C:\\HELLO.TXT\n"},
      {"-a +s", "c:/games/big.bin", "::/GAMES/BIG.BIN", "     S       C:\\GAMES\\BIG.BIN\n"},
      {"-H", "C:\\HELLO.TXT", "::/HELLO.TXT", "  A    R     C:\\HELLO.TXT\n"},
      {"+R", "C:\\GAMES\\KEEN", "::/GAMES/KEEN", "       R     C:\\GAMES\\KEEN\n"},
      {"+A -R", "C:\\HELLO.TXT", "::/HELLO.TXT", "  A          C:\\HELLO.TXT\n"},
  };
  for (const auto& c : sets) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.path);
    Result r = RunDrive(dir, std::string("attrib hardfile.aboot ") + c.flags + " '" + c.path + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(DosForm(drive::Mtools(dir, "mattrib", kVolume, c.mpath).out), c.line);
    r = RunDrive(dir, std::string("attrib hardfile.aboot '") + c.path + "'");
    EXPECT_EQ(r.out, c.line);
    ExpectClean(dir);
  }
  // The folder bit stays: KEEN is still a folder with its file.
  EXPECT_TRUE(Holds(dir, "/GAMES/KEEN/README.TXT", "games/keen/readme.txt"));
  // A change to what is so already writes nothing and says nothing.
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result same = RunDrive(dir, "attrib hardfile.aboot +A 'C:\\HELLO.TXT'");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before);

  // mattrib changes, ours reads, with a pattern as DOS's ATTRIB takes it (files only).
  ASSERT_EQ(drive::Mtools(dir, "mattrib", kVolume, "+r +h +s -a ::/DOCS/HELLO.TXT").status, 0);
  Result listed = RunDrive(dir, "attrib hardfile.aboot 'C:\\DOCS\\*.*' 'C:\\*'");
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(listed.out, DosForm(drive::Mtools(dir, "mattrib", kVolume,
                                              "::/DOCS/HELLO.TXT ::/HELLO.TXT ::/LONGNA~1.TXT")
                                    .out));
  EXPECT_EQ(listed.out,
            "     SHR     C:\\DOCS\\HELLO.TXT\n"
            "  A          C:\\HELLO.TXT\n"
            "  A          C:\\LONGNA~1.TXT\n");
}

TEST_F(DriveTidy, AttribLeavesTheLabelAndFolderBits) {
  TempDir dir;
  Make(dir);
  ASSERT_EQ(RunDrive(dir, "label hardfile.aboot WORK").status, 0);
  Result r = RunDrive(dir, "attrib hardfile.aboot +H +S +R -A 'C:\\*.*' 'C:\\GAMES' 'C:\\DOCS'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "     SHR     C:\\HELLO.TXT\n"
            "     SHR     C:\\LONGNA~1.TXT\n"
            "     SHR     C:\\GAMES\n"
            "     SHR     C:\\DOCS\n");
  ExpectClean(dir);
  EXPECT_NE(drive::Mtools(dir, "mlabel", kVolume, "-s ::").out.find("WORK"), std::string::npos);
  EXPECT_TRUE(Holds(dir, "/GAMES/KEEN/README.TXT", "games/keen/readme.txt"));
  EXPECT_TRUE(Holds(dir, "/DOCS/HELLO.TXT", "docs/hello.txt"));
}

// --- mv ---

TEST_F(DriveTidy, MvRenamesAndMovesFilesAndTrees) {
  TempDir dir;
  Make(dir);
  // Each step, then where files must be (DOS path = local file) and what must be gone.
  const struct {
    const char* args;
    std::vector<std::string> there;
    std::vector<std::string> gone;
  } steps[] = {
      {"'C:\\HELLO.TXT' HI.TXT", {"/HI.TXT=hello.txt"}, {"/HELLO.TXT"}},
      // A new name ends the long name; none is left behind with a stale checksum.
      {"'C:\\Long Name File.txt' 'C:\\SHORT.TXT'",
       {"/SHORT.TXT=Long Name File.txt"},
       {"/Long Name File.txt", "/LONGNA~1.TXT"}},
      {"'C:\\SHORT.TXT' 'C:\\GAMES'", {"/GAMES/SHORT.TXT=Long Name File.txt"}, {"/SHORT.TXT"}},
      // A folder with its tree, into the root and back below another folder.
      {"'C:\\GAMES\\KEEN' 'C:\\'", {"/KEEN/README.TXT=games/keen/readme.txt"}, {"/GAMES/KEEN"}},
      {"'C:\\GAMES' 'C:\\DOCS\\KEEN'",
       {"/DOCS/KEEN/GAMES/BIG.BIN=games/big.bin", "/DOCS/KEEN/GAMES/SHORT.TXT=Long Name File.txt"},
       {"/GAMES"}},
      {"'C:\\DOCS\\KEEN' 'C:\\DOCS\\PLAY'",
       {"/DOCS/PLAY/GAMES/BIG.BIN=games/big.bin"},
       {"/DOCS/KEEN"}},
      // Several by a pattern, into a folder.
      {"'C:\\DOCS\\PLAY\\GAMES\\*.*' 'C:\\KEEN'",
       {"/KEEN/BIG.BIN=games/big.bin", "/KEEN/SHORT.TXT=Long Name File.txt",
        "/KEEN/README.TXT=games/keen/readme.txt"},
       {"/DOCS/PLAY/GAMES/BIG.BIN"}},
      // Over a file with --overwrite: within a folder, and into another one.
      {"--overwrite 'C:\\KEEN\\SHORT.TXT' 'C:\\KEEN\\README.TXT'",
       {"/KEEN/README.TXT=Long Name File.txt"},
       {"/KEEN/SHORT.TXT"}},
      {"'C:\\HI.TXT' 'C:\\DOCS' --overwrite", {"/DOCS/HELLO.TXT=docs/hello.txt"}, {}},
      {"'C:\\DOCS\\HELLO.TXT' 'C:\\KEEN\\README.TXT' --overwrite",
       {"/KEEN/README.TXT=docs/hello.txt"},
       {"/DOCS/HELLO.TXT"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    Result r = RunDrive(dir, std::string("mv hardfile.aboot ") + step.args);
    ASSERT_EQ(r.status, 0) << r.out;
    ExpectClean(dir);
    for (const std::string& t : step.there) {
      const std::size_t eq = t.find('=');
      EXPECT_TRUE(Holds(dir, t.substr(0, eq), t.substr(eq + 1))) << t << "\n" << Tree(dir);
    }
    for (const std::string& g : step.gone) EXPECT_FALSE(There(dir, g)) << g << "\n" << Tree(dir);
  }
  // The long name moved with its file while the name stayed, and our listing agrees.
  TempDir other;
  Make(other);
  ASSERT_EQ(RunDrive(other, "mv hardfile.aboot 'C:\\LONGNA~1.TXT' 'C:\\DOCS\\KEEN'").status, 0);
  ExpectClean(other);
  EXPECT_TRUE(Holds(other, "/DOCS/KEEN/Long Name File.txt", "Long Name File.txt"));
  EXPECT_NE(RunDrive(other, "ls hardfile.aboot 'C:\\DOCS\\KEEN'").out.find("Long Name File.txt"),
            std::string::npos);
}

TEST_F(DriveTidy, MvRefusalsLeaveTheImageAsItWas) {
  TempDir dir;
  Make(dir);
  ASSERT_EQ(RunDrive(dir, "attrib hardfile.aboot +R 'C:\\DOCS\\HELLO.TXT'").status, 0);
  const std::vector<drive::Outcome> cases = {
      {"'C:\\HELLO.TXT' 'C:\\DOCS'", 1, "C:\\DOCS\\HELLO.TXT: exists already (--overwrite"},
      {"--overwrite 'C:\\HELLO.TXT' 'C:\\DOCS'", 1, "C:\\DOCS\\HELLO.TXT: is read-only"},
      {"--overwrite 'C:\\GAMES\\KEEN' 'C:\\DOCS'", 1, "a folder of that name is there already"},
      {"--overwrite 'C:\\DOCS\\KEEN' 'C:\\HELLO.TXT'", 1, "a file of that name is there already"},
      {"'C:\\GAMES' 'C:\\GAMES\\KEEN'", 1, "cannot be moved into itself or below itself"},
      {"'C:\\GAMES' 'C:\\GAMES'", 1, "C:\\GAMES: is there already"},
      {"'C:\\DOCS' 'C:\\DOCS\\KEEN\\NEW'", 1, "cannot be moved into itself or below itself"},
      {"'C:\\HELLO.TXT' 'C:\\HELLO.TXT'", 1, "is there already"},
      {"'C:\\HELLO.TXT' 'C:\\NOWHERE\\X.TXT'", 1, "C:\\NOWHERE: no such folder"},
      {"'C:\\NONE.TXT' 'C:\\DOCS'", 1, "C:\\NONE.TXT: no such file or folder"},
      {"'C:\\HELLO.TXT' 'C:\\bad+name.txt'", 1, "no DOS name"},
      {"'C:\\' 'C:\\DOCS'", 1, "the root folder cannot be moved"},
      {"'C:\\HELLO.TXT' 'C:\\GAMES\\BIG.BIN' 'C:\\NEW.TXT'", 1, "needs a folder"},
      {"'C:\\HELLO.TXT' 'D:\\'", 1, "no drive D:"},
      {"'C:\\HELLO.TXT'", 2, "usage"},
      {"--parents 'C:\\HELLO.TXT' 'C:\\DOCS'", 2, "no option --parents"},
  };
  const std::string before = ReadFile(dir / "hardfile.aboot");
  drive::ExpectOutcomes(dir, "mv hardfile.aboot", cases, [&](const drive::Outcome&, const Result&) {
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before) << "the image changed";
  });
}

TEST_F(DriveTidy, MvBetweenDrivesIsRefused) {
  TempDir dir;
  drive::MakeImage(dir, "130,16,63");
  ASSERT_EQ(Shell(FormatCommand() + " --dos3 hardfile.aboot >/dev/null && echo x > a.txt && " +
                      DriveCommand() + " put hardfile.aboot a.txt 'C:\\' >/dev/null",
                  dir.Path())
                .status,
            0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  const std::vector<drive::Outcome> cases = {
      {"'C:\\A.TXT' 'D:\\'", 1, "mv moves within one drive"},
      {"'C:\\A.TXT' 'D:\\B.TXT'", 1, "mv moves within one drive"},
      {"'\\A.TXT' 'D:\\'", 1, "mv moves within one drive"},
      {"A.TXT D:/", 1, "mv moves within one drive"},
  };
  drive::ExpectOutcomes(dir, "mv hardfile.aboot", cases, [&](const drive::Outcome&, const Result&) {
    EXPECT_EQ(ReadFile(dir / "hardfile.aboot"), before);
  });
}

TEST_F(DriveTidy, HelpAndUsageShowTheCommands) {
  TempDir dir;
  const std::string help = RunDrive(dir, "--help").out;
  for (const char* line : {"\n  mv IMAGE PATH... TARGET ", "\n  type IMAGE PATH ",
                           "\n  attrib IMAGE [FLAG...] PATH... "}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
  const std::vector<drive::Outcome> cases = {
      {"type hardfile.aboot", 2, "usage: quarnel-drive type IMAGE PATH"},
      {"type hardfile.aboot C:\\X C:\\Y", 2, "usage: quarnel-drive type IMAGE PATH"},
      {"attrib hardfile.aboot +R", 2, "usage: quarnel-drive attrib"},
      {"attrib hardfile.aboot +R -R C:\\X", 2, "usage: quarnel-drive attrib"},
      {"attrib hardfile.aboot -X C:\\X", 2, "attrib: no flag -X"},
      {"mv hardfile.aboot C:\\X", 2, "usage: quarnel-drive mv IMAGE PATH... TARGET"},
  };
  drive::ExpectOutcomes(dir, "", cases);
}

// --- mv under failing calls ---

// What fsck.fat says beyond lost clusters: those of a chain not yet freed, or freed in the
// first FAT only (the second then still holds them, which fsck.fat takes as intact).
std::string BeyondLost(const std::string& fsck) {
  constexpr const char* kLost[] = {"fsck.fat ",
                                   "Reclaimed ",
                                   "FATs differ but appear to be intact",
                                   "  Using first FAT",
                                   "Leaving filesystem unchanged",
                                   "part: "};
  std::string beyond;
  std::istringstream lines(fsck);
  for (std::string line; std::getline(lines, line);) {
    bool lost = line.empty();
    for (const char* start : kLost) lost = lost || line.rfind(start, 0) == 0;
    if (!lost) beyond += line + "\n";
  }
  return beyond;
}

// mtools' path "/GAMES/BIG.BIN" as DOS's, "C:\\GAMES\\BIG.BIN".
std::string DosPathOf(const std::string& mpath) {
  std::string out = "C:";
  for (char ch : mpath) out += ch == '/' ? '\\' : ch;
  return out;
}

// What quarnel-drive check says beyond its summary and lost clusters.
std::string BeyondLostCheck(const std::string& check) {
  std::string beyond;
  std::istringstream lines(check);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("C: ", 0) != 0 && line.find(" lost cluster") == std::string::npos)
      beyond += line + "\n";
  }
  return beyond;
}

class DriveTidyFault : public DriveTidy {
 protected:
  void SetUp() override {
    DriveTidy::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    drive::NeedsTrace();
  }

  // How many calls of `kind` the program made from its opening of the image for writing on.
  static int Count(const TempDir& dir, const std::string& kind, int& first) {
    int n = 0;
    first = 0;
    bool own = false;
    std::istringstream lines(ReadFile(dir / "trace"));
    for (std::string line; std::getline(lines, line);) {
      own = own || line.find("\"hardfile.aboot\", O_RDWR") != std::string::npos;
      std::istringstream words(line);
      std::string pid, call;
      words >> pid >> call;
      if (call.substr(0, call.find('(')) != kind) continue;
      ++n;
      if (own && first == 0) first = n;
    }
    return n;
  }
};

TEST_F(DriveTidyFault, AMoveCutAnywhereKeepsTheFile) {
  // A file with a long name into a folder, a folder with its tree into the root, a rename.
  const struct {
    const char* args;
    const char* from;  // mtools' paths of one file moved, before and after
    const char* to;
    const char* local;
  } moves[] = {
      {"'C:\\Long Name File.txt' 'C:\\DOCS\\KEEN'", "/Long Name File.txt",
       "/DOCS/KEEN/Long Name File.txt", "Long Name File.txt"},
      {"'C:\\GAMES\\KEEN' 'C:\\'", "/GAMES/KEEN/README.TXT", "/KEEN/README.TXT",
       "games/keen/readme.txt"},
      {"'C:\\GAMES\\BIG.BIN' 'C:\\DOCS\\BIG.DAT'", "/GAMES/BIG.BIN", "/DOCS/BIG.DAT",
       "games/big.bin"},
      // Over a file, into another folder and within one: the replaced chain is freed last.
      {"--overwrite 'C:\\GAMES\\BIG.BIN' 'C:\\DOCS\\HELLO.TXT'", "/GAMES/BIG.BIN",
       "/DOCS/HELLO.TXT", "games/big.bin"},
      {"--overwrite 'C:\\GAMES\\KEEN\\README.TXT' 'C:\\GAMES\\BIG.BIN'", "/GAMES/KEEN/README.TXT",
       "/GAMES/BIG.BIN", "games/keen/readme.txt"},
      {"--overwrite 'C:\\HELLO.TXT' 'C:\\LONGNA~1.TXT'", "/HELLO.TXT", "/LONGNA~1.TXT",
       "hello.txt"},
  };
  int failures = 0;
  int both = 0;
  for (const auto& m : moves) {
    const std::string command = std::string("mv hardfile.aboot ") + m.args;
    TempDir base;
    Make(base);
    ASSERT_EQ(drive::RunTraced(base, DriveExecutable(), "", command).status, 0);
    for (const char* kind : {"pwrite64", "fdatasync"}) {
      int first = 0;
      const int last = Count(base, kind, first);
      ASSERT_GT(first, 0) << kind << " never called: the trace is not what it was";
      for (int n = first; n <= last; ++n) {
        const std::string injection = std::string(kind) + ":error=EIO:when=" + std::to_string(n);
        SCOPED_TRACE(std::string(m.args) + " " + injection);
        TempDir dir;
        Make(dir);
        Result r = drive::RunTraced(dir, DriveExecutable(), "-e inject=" + injection, command);
        if (r.status != 0) {
          ++failures;
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out.rfind("quarnel-drive: hardfile.aboot: ", 0), 0u) << r.out;
        }
        const bool old = Holds(dir, m.from, m.local);
        const bool now = Holds(dir, m.to, m.local);
        EXPECT_TRUE(old || now) << "the file is lost\n" << Tree(dir);
        if (r.status == 0) {
          EXPECT_TRUE(now && !old);
        }
        // Under both names the two entries share a chain; otherwise nothing is wrong at all.
        Result fsck = drive::Fsck(dir, kStart, kSectors);
        if (!(old && now)) {
          EXPECT_EQ(BeyondLost(fsck.out), "") << fsck.out;
          continue;
        }
        EXPECT_NE(fsck.out.find("share clusters"), std::string::npos) << fsck.out;
        ++both;
        // A file under both names is said to be so; the same mv finishes the move, and
        // removing either name keeps the file under the other.
        Result check = RunDrive(dir, "check hardfile.aboot");
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("under a second name"), std::string::npos) << check.out;
        ASSERT_EQ(Shell("cp hardfile.aboot other.aboot", dir.Path()).status, 0);
        Result again = RunDrive(dir, command);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(Holds(dir, m.to, m.local) && !Holds(dir, m.from, m.local)) << Tree(dir);
        EXPECT_EQ(BeyondLost(drive::Fsck(dir, kStart, kSectors).out), "");
        EXPECT_EQ(BeyondLostCheck(RunDrive(dir, "check hardfile.aboot").out), "");
        ASSERT_EQ(Shell("mv other.aboot hardfile.aboot", dir.Path()).status, 0);
        // Removing a name keeps the file under the other; a folder's is refused, for its ".."
        // points at one of them.
        const bool folder = std::string(m.args).find("KEEN' 'C:") != std::string::npos;
        const std::string name = folder ? std::string("C:\\KEEN") : DosPathOf(m.to);
        Result rm = RunDrive(dir, "rm -r hardfile.aboot '" + name + "' 2>&1");
        EXPECT_EQ(rm.status, folder ? 1 : 0) << rm.out;
        EXPECT_TRUE(Holds(dir, m.from, m.local)) << Tree(dir);
        if (!folder) {
          EXPECT_EQ(BeyondLost(drive::Fsck(dir, kStart, kSectors).out), "");
        }
      }
    }
  }
  EXPECT_GT(failures, 5) << "the injections did not reach the program";
  EXPECT_GT(both, 3) << "no cut left a file under both names";
}

}  // namespace
