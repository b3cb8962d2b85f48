// quarnel-drive's commands as a black box: each one's paths and refusals, every change judged
// by mtools and fsck.fat, and damaged volumes found by check and refused by every change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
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
using drives::Judged;
using drives::kKinds;
using drives::Layout;
using drives::LayoutOf;
using drives::LittleEndian;
using drives::LittleEndianAt;
using drives::MtoolsOn;
using drives::Patch;
using drives::SetFat;
using drives::Spot;

// This is the drive that most byte offsets and totals below are worked out for: 100 cylinders of 4
// heads and 17 sectors, holding one FAT12 volume with 4096-byte clusters. Expected numbers such as
// 3482112, 843 and 3452928 follow from it, so choosing another kind here means working them out
// again.
constexpr const drives::Kind& kFat12 = kKinds[0];

// Host files with known times: two texts, a document, a folder with a text in it, and a name
// that is no DOS name.
void MakeFiles(const TempDir& dir) {
  // The sizes matter to other tests: a.txt has 7 bytes, b.txt 11, the long-named file 4 and x.txt
  // 1, which give the sums ls is expected to print. c.doc has 10000 bytes, so it needs 3 clusters
  // of 4096, and the damage table patches the second and third of them. The times are set after
  // the writing, because a later write would move them again.
  Result r = Shell(
      "mkdir -p in/sub && printf 'alpha\\r\\n' > in/a.txt && printf 'beta beta\\r\\n' > in/b.txt"
      " && head -c 10000 /dev/urandom > in/c.doc && printf 'x' > in/sub/x.txt"
      " && printf 'long' > 'Long Name.txt'"
      " && TZ=UTC touch -d '2001-02-03 04:05:06' in/a.txt in/b.txt in/c.doc in/sub/x.txt"
      "    'Long Name.txt'",
      dir.Path());
  // An ASSERT returns only from the function it stands in, so a failure here ends MakeFiles and is
  // recorded, while the calling test goes on with its next statement.
  ASSERT_EQ(r.status, 0) << r.out;
}

// A FAT12 drive holding A.TXT, B.TXT, C.DOC, SUB\X.TXT and LONGNA~1.TXT ("Long Name.txt").
Spot Filled(const TempDir& dir) {
  // The drive is made first and then filled by quarnel-drive's own put, so a test built on Filled
  // depends on put as well as on the command it names.
  const Spot spot = drives::MakeDrive(dir, kFat12);
  MakeFiles(dir);
  Result r = RunDrive(dir, "put hardfile.aboot in/a.txt in/b.txt in/c.doc in/sub 'C:\\'");
  EXPECT_EQ(r.status, 0) << r.out;
  // This name needs a put of its own: it holds a space and more than eight letters, so it is taken
  // only with --short-names, while the first put shows that the other names need no option.
  r = RunDrive(dir, "put --short-names hardfile.aboot 'Long Name.txt' C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  return spot;
}

// Gives -1 when the file cannot be read, which differs from every time these tests expect, so a
// missing file fails the comparison instead of passing by chance.
std::int64_t Mtime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// The second is even on purpose of the format: a FAT folder entry keeps seconds in steps of two,
// so 04:05:06 comes back exactly from the drive, where 04:05:07 could not.
constexpr std::int64_t kFileTime = 981173106;  // 2001-02-03 04:05:06 UTC

// The entry named `name` (11 characters as stored) among the first 512 of the folder at byte
// `folder`: its byte offset in the image.
std::int64_t EntryAt(const TempDir& dir, std::int64_t folder, const std::string& name) {
  // The image is read afresh at each call, so the answer reflects patches made before it. After a
  // rename or a patch of the name bytes the old name is no longer found, so look an entry up first
  // and change it afterwards.
  const std::string bytes = ReadFile(dir / "hardfile.aboot");
  // A folder entry is 32 bytes and starts with the 11 name characters, 8 for the name and 3 for
  // the extension, padded with spaces and without a dot. The search covers 512 * 32 = 16384 bytes,
  // the whole root folder of a FAT12 drive made here; for a folder of one 4096-byte cluster it
  // runs on into the clusters behind it.
  for (std::int64_t at = folder; at < folder + 512 * 32; at += 32) {
    if (bytes.compare(static_cast<std::size_t>(at), 11, name) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  // After the recorded failure a position inside the image is still returned, so that callers
  // which use it as an index do not stop the whole run.
  return folder;
}

// ---------------------------------------------------------------------------------------------

class DriveInfo : public Judged {};

// Compares info's text with numbers that can be worked out from the geometry, and the two that
// cannot be known beforehand, the serial and the free bytes, with what mtools reads from the same
// image.
TEST_F(DriveInfo, ShowsGeometryPartitionsAndVolume) {
  TempDir dir;
  const Spot spot = Filled(dir);
  ASSERT_EQ(RunDrive(dir, "label hardfile.aboot WORK").status, 0);
  Result r = RunDrive(dir, "info hardfile.aboot");
  ASSERT_EQ(r.status, 0) << r.out;
  // 100 * 4 * 17 gives 6800 sectors, or 3481600 bytes; the image is 512 bytes longer because a
  // header stands before the drive's first sector. The partition starts at sector 17 and so has
  // 6800 - 17 = 6783 sectors. Its 843 clusters take 6744 of them, and the remaining 39 hold the
  // boot sector, two FATs of 3 sectors and the 32 sectors of the root folder.
  for (const char* part :
       {"hardfile.aboot: AutoBoot drive 100,4,17, 6800 sectors (3.32 MiB), 3482112 bytes\n",
        "partition 1, active, type 0x01, start 17, 6783 sectors\n",
        "C: primary partition, type 0x01, start 17, 6783 sectors",
        "FAT12, 843 clusters of 4096 bytes, 2 FATs, 512 root entries", "label WORK, serial ",
        "5 files, 1 folder; no system on it yet"}) {
    EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
  }
  // A drive as it is made must give no warning at all; without this, the next test could not tell
  // a warning caused by its patch from one that is there anyway.
  EXPECT_FALSE(Has(r.out, "warning")) << r.out;
  // The serial and the free bytes are those mtools reads.
  Result m = MtoolsOn(dir, spot, "mdir", "::");
  // The searched text is 17 characters long, so the serial starts at + 17. It is 9 characters: two
  // groups of four hexadecimal digits with a hyphen between them.
  const std::size_t at = m.out.find("Serial Number is ");
  ASSERT_NE(at, std::string::npos) << m.out;
  EXPECT_TRUE(Has(r.out, "serial " + m.out.substr(at + 17, 9))) << r.out << m.out;
  // The last line of mdir holds the free bytes, which may be written in groups of digits. Keeping
  // just the digits turns it into the plain number that info prints.
  Result free = MtoolsOn(dir, spot, "mdir", "-a :: | tail -1");
  std::string digits;
  for (char ch : free.out)
    if (ch >= '0' && ch <= '9') digits += ch;
  EXPECT_TRUE(Has(r.out, digits + " bytes free")) << r.out << free.out;
}

// Each row damages one field of a fresh drive and expects one warning. The status stays 0, because
// info describes a drive that can still be read and does not refuse it.
TEST_F(DriveInfo, WarnsWhereABridgeboardWouldFail) {
  struct Case {
    const char* name;
    std::int64_t offset;  // where the patch goes; -1: the image grows by a sector
    std::string bytes;
    const char* warning;
  };
  // The volume's first byte in the image: 512 bytes of header and then the 17 sectors before the
  // partition, 9216 in all. The drive's own first sector, with boot code and partition table,
  // starts at 512.
  const std::int64_t volume = 512 + 17 * 512;
  // Offsets from `volume` are fields of the FAT boot sector: 19 the sector count, 24 sectors per
  // track, 26 heads, 28 hidden sectors. Those from 512 + 446 are in the first partition entry:
  // byte 0 is the active flag and byte 12 the sector count. Clearing 440 bytes at 512 stops short
  // of the table at 446. A count of 7000 from sector 17 ends at 7017, past the 6800 there are.
  const Case cases[] = {
      {"heads", volume + 26, LittleEndian(5, 2),
       "C: its boot sector gives 5 heads and 17 sectors per track, the drive has 4 and 17"},
      {"sectors per track", volume + 24, LittleEndian(63, 2),
       "C: its boot sector gives 4 heads and 63 sectors per track, the drive has 4 and 17"},
      {"hidden sectors", volume + 28, LittleEndian(1, 4),
       "C: its boot sector counts 1 hidden sector, its partition lies behind 17"},
      {"volume size", volume + 19, LittleEndian(6700, 2),
       "C: its boot sector gives 6700 sectors, its partition has 6783"},
      {"not active", 512 + 446, std::string(1, '\0'), "no partition is active"},
      {"no boot code", 512, std::string(440, '\0'), "the drive's first sector holds no boot code"},
      {"partition past the end", 512 + 446 + 12, LittleEndian(7000, 4),
       "partition 1 of the table in sector 0 reaches past the drive's end"},
      {"length", -1, "", "the image is 3482624 bytes long, but its geometry needs 3482112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    drives::MakeDrive(dir, kFat12);
    // One more sector makes 3482112 + 512 = 3482624 bytes, the length the last row's warning
    // names.
    if (c.offset < 0) {
      ASSERT_EQ(Shell("truncate -s +512 hardfile.aboot", dir.Path()).status, 0);
    } else {
      Patch(dir, c.offset, c.bytes);
    }
    Result r = RunDrive(dir, "info hardfile.aboot");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("warning: ") + c.warning)) << r.out;
  }
}

// The counterpart of the length warning of info: with the same extra sector, reading commands
// still work, but a change ends with status 1 and leaves each byte as it was.
TEST_F(DriveInfo, RefusesToChangeAnImageOfTheWrongLength) {
  TempDir dir;
  drives::MakeDrive(dir, kFat12);
  MakeFiles(dir);
  ASSERT_EQ(Shell("truncate -s +512 hardfile.aboot", dir.Path()).status, 0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result r = RunDrive(dir, "put hardfile.aboot in/a.txt C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "3482624 bytes, but its geometry 100,4,17 needs 3482112")) << r.out;
  // The images are compared inside EXPECT_TRUE and not with EXPECT_EQ, as elsewhere here, so that
  // a difference prints the short message and not two strings of several megabytes.
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  EXPECT_EQ(RunDrive(dir, "ls hardfile.aboot").status, 0);  // reading still works
}

// ---------------------------------------------------------------------------------------------

class DriveLs : public Judged {};

// Each row gives the arguments of ls after the image, its status, and texts that must or must not
// appear. The rows change nothing, so one drive serves them all.
TEST_F(DriveLs, ListsFoldersPatternsAndTrees) {
  TempDir dir;
  Filled(dir);
  struct Case {
    const char* args;
    int status;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // These are cuts of whole listing lines, so they also hold the columns in place: the name in 8
  // characters, a space, the extension in 3, then the size, the time to the minute and the flags,
  // with the long name last where there is one.
  const std::string a = "A        TXT            7  2001-02-03 04:05  A---";
  const std::string lname = "LONGNA~1 TXT            4  2001-02-03 04:05  A---  Long Name.txt";
  const std::string x = "X        TXT            1  2001-02-03 04:05";
  const std::string doc = "C        DOC        10000";
  // The sums come from MakeFiles: 7 + 11 + 10000 + 4 = 10022 bytes in the root, one more with
  // SUB\X.TXT under -r, and 7 + 11 + 4 = 22 for the three texts. A folder matched by a pattern is
  // shown as one line, but its content is not, while a folder given by its name is opened, which
  // is why "." appears for c:/SUB/.
  const Case cases[] = {
      {"",
       0,
       {" Volume in drive C has no label", "Folder of C:\\\n", a, lname, doc, "<DIR>",
        "4 files, 10022 bytes"},
       {x, "in all"}},
      {"-r", 0, {a, "Folder of C:\\SUB\\\n", x, "in all: 5 files, 10023 bytes"}, {}},
      {"'C:\\*.TXT'", 0, {a, lname, "B        TXT", "3 files, 22 bytes"}, {doc, "SUB"}},
      {"'C:/*.*'", 0, {a, doc, "SUB", "<DIR>"}, {x}},
      {"C:/sub/x.txt", 0, {"Folder of C:\\SUB\\\n", x, "1 file, 1 byte\n"}, {a}},
      {"c:/SUB/", 0, {x, ".                   <DIR>"}, {a}},
      {"C:/*.T?T -r", 0, {a, "B        TXT"}, {doc}},
      {"C:/NONE", 1, {"C:\\NONE: no such file or folder"}, {a}},
      {"E:/", 1, {"no drive E: on it"}, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunDrive(dir, std::string("ls hardfile.aboot ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& s : c.shown) EXPECT_TRUE(Has(r.out, s)) << s << "\n" << r.out;
    for (const std::string& s : c.hidden) EXPECT_FALSE(Has(r.out, s)) << s << "\n" << r.out;
  }
}

// The names of a listing of ls: "HI       TXT ..." is HI.TXT; headers and sums are no names.
std::set<std::string> LsNames(const std::string& listing) {
  // Works by columns: characters 0 to 7 are the name and 9 to 11 the extension. Lines that begin
  // with a space or are shorter than 13 characters are passed over.
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 13 || line[0] == ' ') continue;
    std::string name = line.substr(0, 8);
    std::string ext = line.substr(9, 3);
    // When nothing but spaces is found, find_last_not_of gives npos and npos + 1 is 0, so the
    // whole text is erased. That is how a blank extension becomes empty, and the name is then kept
    // without a dot.
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    names.insert(ext.empty() ? name : name.append(".").append(ext));
  }
  return names;
}

// What a set holds, for a message.
std::string Listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += " " + n;
  return text.empty() ? " (none)" : text;
}

// A pattern finds the same names in ls, attrib, get and rm, and those are the names mtools
// lists for the same pattern. Where mtools reads a pattern its own way (its *.* skips names
// without a dot, and it has no *.), the row gives the pattern that mtools reads as DOS reads
// ours, and keeps only the names without an extension where DOS's pattern asks for that.
TEST_F(DriveLs, PatternsMatchTheNamesMtoolsMatches) {
  // For each pattern mtools gives the expected names, and then ls, attrib, get and rm are held
  // against that one set. Two sets are built, since attrib, and rm without -r, pass over folders
  // that a pattern matches.
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  const char* files[] = {"HI.TXT", "HA",    "HELLO.TXT", "HOTEL.BAT", "I.TXT", "AI.TXT",
                         "README", "TAT.T", "AB.TAT",    "TEXT.TXT",  "H.C",   "XY.TXT"};
  // One list serves twice: as the files the shell loop makes on the host, and as the operands of
  // put. Each name carries the folder f/ in front, which put drops on the drive.
  std::string words;
  for (const char* f : files) words += std::string(" f/") + f;
  ASSERT_EQ(Shell("mkdir f && for n in" + words + "; do echo x > $n; done", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot" + words + " C:/").status, 0);
  ASSERT_EQ(RunDrive(dir, "mkdir hardfile.aboot C:/HDIR").status, 0);
  // An untouched copy, needed because rm empties the drive in each round. It is also what the
  // names removed are counted against.
  ASSERT_EQ(Shell("cp hardfile.aboot fixture.aboot", dir.Path()).status, 0);
  struct Case {
    const char* pattern;
    const char* mtools;      // the pattern mtools reads as DOS reads `pattern`
    bool without_extension;  // of mtools' names, only those without a dot
  };
  const Case cases[] = {
      {"H*", "H*", false},  // no dot: any extension, the folder too
      {"*", "*", false},
      {"*.*", "*", false},  // every entry, with an extension or
                            // without
      {"*.", "*", true},    // only the names without an extension
      {"H*.", "H*", true},
      {"?I.TXT", "?I.TXT", false},
      {"*.T?T", "*.T?T", false},
      {"*.T", "*.T", false},
      {"T*.T*", "T*.T*", false},
      {"?.*", "?.*", false},
      {"README", "README", false},  // a name without an extension, no pattern
      {"hi.txt", "HI.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string path = std::string("'C:\\") + c.pattern + "'";
    // With -b mdir prints bare paths, one to a line, such as ::/HI.TXT, and a folder with a
    // closing slash, ::/HDIR/. Other lines are skipped below, and the three characters ::/ are cut
    // off.
    Result m = MtoolsOn(dir, spot, "mdir", std::string("-b '::") + c.mtools + "'");
    ASSERT_EQ(m.status, 0) << m.out;
    std::set<std::string> want;
    std::set<std::string> files_only;
    std::istringstream lines(m.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("::/", 0) != 0) continue;
      std::string name = line.substr(3);
      const bool folder = !name.empty() && name.back() == '/';
      if (folder) name.pop_back();
      // This is how "*." is expressed to mtools: it is asked for "*", and names with a dot are
      // dropped here. HA, README and HDIR stay, and HI.TXT goes.
      if (c.without_extension && name.find('.') != std::string::npos) continue;
      want.insert(name);
      if (!folder) files_only.insert(name);
    }
    // Without this, a pattern that matches nothing in mtools would let four empty answers count as
    // agreement.
    ASSERT_FALSE(want.empty()) << m.out;
    Result ls = RunDrive(dir, "ls hardfile.aboot " + path);
    EXPECT_EQ(ls.status, 0) << ls.out;
    EXPECT_EQ(LsNames(ls.out), want)
        << "ls:" << Listed(LsNames(ls.out)) << "\nmtools:" << Listed(want);
    // attrib passes the folders a pattern matches, as DOS's ATTRIB does.
    Result attrib = RunDrive(dir, "attrib hardfile.aboot " + path);
    EXPECT_EQ(attrib.status, 0) << attrib.out;
    std::set<std::string> shown;
    std::istringstream attrib_lines(attrib.out);
    for (std::string line; std::getline(attrib_lines, line);) {
      if (line.size() > 16 && line.compare(13, 3, "C:\\") == 0) shown.insert(line.substr(16));
    }
    // An operand without * or ? names one entry and is not a pattern, so the rule that patterns
    // pass over folders does not apply to it.
    const bool named = std::string(c.pattern).find_first_of("*?") == std::string::npos;
    EXPECT_EQ(shown, named ? want : files_only) << "attrib:" << Listed(shown);
    Result get = Shell("rm -rf out && mkdir out", dir.Path());
    ASSERT_EQ(get.status, 0);
    get = RunDrive(dir, "get hardfile.aboot " + path + " out");
    EXPECT_EQ(get.status, 0) << get.out;
    std::set<std::string> got;
    std::istringstream host(Shell("ls -A out", dir.Path()).out);
    for (std::string name; std::getline(host, name);) got.insert(name);
    // get is held to `want`, folders included: for "H*" the empty folder HDIR must come out too,
    // where attrib leaves it aside.
    EXPECT_EQ(got, want) << "get:" << Listed(got);
    // rm removes those names and no other; a pattern passes the folders, as DEL does, unless
    // -r is given.
    for (const char* recursive : {"", "-r "}) {
      // Each rm starts from the full drive; otherwise the round with -r would find the files
      // already gone.
      ASSERT_EQ(Shell("cp fixture.aboot hardfile.aboot", dir.Path()).status, 0);
      Result rm = RunDrive(dir, "rm " + std::string(recursive) + "hardfile.aboot " + path);
      EXPECT_EQ(rm.status, 0) << rm.out;
      const std::set<std::string> left = LsNames(RunDrive(dir, "ls hardfile.aboot").out);
      std::set<std::string> removed;
      // What rm removed is the difference of two listings, the copy's and the changed drive's, so
      // a file removed by mistake shows up just as one left behind does.
      for (const std::string& n : LsNames(RunDrive(dir, "ls fixture.aboot").out))
        if (left.count(n) == 0) removed.insert(n);
      // The condition reads as (named || *recursive) ? want : files_only. *recursive is the first
      // character of the option text: 0 for the empty one, '-' for "-r ".
      EXPECT_EQ(removed, named || *recursive ? want : files_only)
          << "rm " << recursive << ":" << Listed(removed);
    }
    // The next row runs ls, attrib and get on this image before it removes anything, so it must
    // find all files again.
    ASSERT_EQ(Shell("cp fixture.aboot hardfile.aboot", dir.Path()).status, 0);
  }
}

// ---------------------------------------------------------------------------------------------

class DriveGet : public Judged {};

// Covers the ways a destination is read: an existing folder takes files under their own names, a
// path that does not exist yet is the new name of a single file, and the root goes whole into a
// new folder. A file with a long name comes out under it, even when it was asked for by its short
// one.
TEST_F(DriveGet, CopiesFilesAndFoldersOutWithTheirTimes) {
  TempDir dir;
  Filled(dir);
  struct Case {
    const char* args;
    std::vector<std::pair<std::string, std::string>> made;  // host file, source file
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"C:/A.TXT out", {{"out/A.TXT", "in/a.txt"}}, {"out/B.TXT"}},
      {"'C:\\SUB' out", {{"out/SUB/X.TXT", "in/sub/x.txt"}}, {"out/A.TXT"}},
      {"C:/a.txt out/renamed.txt", {{"out/renamed.txt", "in/a.txt"}}, {"out/A.TXT"}},
      {"C:/LONGNA~1.TXT out", {{"out/Long Name.txt", "Long Name.txt"}}, {"out/LONGNA~1.TXT"}},
      {"'C:/*.TXT' C:/C.DOC out",
       {{"out/A.TXT", "in/a.txt"}, {"out/B.TXT", "in/b.txt"}, {"out/C.DOC", "in/c.doc"}},
       {"out/SUB"}},
      {"C:/ out/whole",
       {{"out/whole/SUB/X.TXT", "in/sub/x.txt"}, {"out/whole/A.TXT", "in/a.txt"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // `out` is emptied for each row because get refuses names that are taken, and because the
    // files listed as absent must not be left over from an earlier row.
    ASSERT_EQ(Shell("rm -rf out && mkdir out", dir.Path()).status, 0);
    Result r = RunDrive(dir, std::string("get hardfile.aboot ") + c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [made, source] : c.made) {
      EXPECT_EQ(ReadFile(dir / made), ReadFile(dir / source)) << made;
      EXPECT_EQ(Mtime(dir / made), kFileTime) << made;
    }
    for (const std::string& absent : c.absent) EXPECT_FALSE(Exists(dir / absent)) << absent;
  }
}

// The moments are given as seconds since 1970, so the zone's arithmetic is checked and not just
// repeated: 04:05:06 is 03:05:06 UTC in February and 02:05:06 UTC in July. A program that used one
// offset for the whole year would be an hour out in one of the two cases.
TEST_F(DriveGet, KeepsLocalTimesOnBothSidesOfAChangeOfTheClock) {
  // A zone an hour east of UTC in winter and two in summer, given by its rule so that no zone
  // files are needed. DOS keeps local times: what put stored, ls shows as the clock read, and
  // get gives back the very moment, in summer as in winter.
  const std::string zone = "env TZ=CET-1CEST,M3.5.0,M10.5.0/3 ";
  TempDir dir;
  drives::MakeDrive(dir, kFat12);
  struct Case {
    const char* name;
    const char* clock;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"winter.txt", "2001-02-03 04:05:06", 981169506},  // 03:05:06 UTC
      {"summer.txt", "2001-07-03 04:05:06", 994125906},  // 02:05:06 UTC
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Shell(zone + "touch -d '" + c.clock + "' " + c.name, dir.Path()).status, 0);
    // Confirms that the host understood the zone's rule. If it did not, the test stops here
    // instead of blaming put or get.
    ASSERT_EQ(Mtime(dir / c.name), c.seconds) << c.name;
  }
  Result r =
      Shell(zone + DriveCommand() + " put hardfile.aboot winter.txt summer.txt C:/", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = Shell(zone + DriveCommand() + " ls hardfile.aboot", dir.Path());
  EXPECT_TRUE(Has(r.out, "2001-02-03 04:05")) << r.out;
  EXPECT_TRUE(Has(r.out, "2001-07-03 04:05")) << r.out;
  r = Shell("mkdir out && " + zone + DriveCommand() + " get hardfile.aboot 'C:/*.TXT' out",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Mtime(dir / "out/WINTER.TXT"), cases[0].seconds);
  EXPECT_EQ(Mtime(dir / "out/SUMMER.TXT"), cases[1].seconds);
}

// Checks three things that work in parallel could spoil: the bytes of each file, its time, and the
// order of the printed lines.
TEST_F(DriveGet, ManyFilesComeOutWholeWithTheirTimesAndALineEachInOrder) {
  // Enough files for several threads at once: each file its own bytes and its own time, and the
  // lines in the order of the drive's folders whichever thread finished first.
  TempDir dir;
  drives::MakeDrive(dir, kFat12);
  constexpr int kEach = 120;
  // The sizes differ from file to file, up to 1320 bytes in A and 601 in B, and so do the times.
  // The steps of 4 and 6 seconds on even starts keep each time even, so the two-second steps of
  // FAT lose nothing and the times can be compared exactly.
  ASSERT_EQ(Shell("mkdir A B && for i in $(seq " + std::to_string(kEach) +
                      "); do head -c $((i * 11)) /dev/urandom > A/F$i.TXT;"
                      " head -c $((i * 5 + 1)) /dev/urandom > B/G$i.TXT;"
                      " touch -d @$((1500000000 + 4 * i)) A/F$i.TXT;"
                      " touch -d @$((1600000000 + 6 * i)) B/G$i.TXT; done",
                  dir.Path())
                .status,
            0);
  // put and get must run in the same zone, since the drive keeps local times without saying which
  // zone they belong to.
  const std::string utc = "env TZ=UTC0 ";
  Result r = Shell(utc + DriveCommand() + " put hardfile.aboot A B C:/", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = Shell("mkdir out && " + utc + DriveCommand() + " get hardfile.aboot C:/A C:/B out",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expected;
  for (const char* folder : {"A", "B"}) {
    expected += std::string("copied C:\\") + folder + "\\ -> out/" + folder + "\n";
    // A set sorts names as text, so F1.TXT is followed by F10.TXT and F100.TXT, not by F2.TXT. The
    // expected lines are built in this order.
    std::set<std::string> names;  // in the order put gave them on the drive
    for (int i = 1; i <= kEach; ++i)
      names.insert((folder[0] == 'A' ? "F" : "G") + std::to_string(i) + ".TXT");
    for (const std::string& name : names) {
      const std::string path = std::string(folder) + "/" + name;
      expected += std::string("copied C:\\") + folder + "\\" + name + " -> out/" + path + "\n";
      EXPECT_EQ(ReadFile(dir / ("out/" + path)), ReadFile(dir / path)) << path;
      EXPECT_EQ(Mtime(dir / ("out/" + path)), Mtime(dir / path)) << path;
    }
  }
  // Only the program's lines (an emulator may say things of its own), and with / alone, as
  // Windows shows host paths with \ between their parts.
  std::string copied;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("copied ", 0) == 0) copied += line + "\n";
  }
  // Both texts are changed alike, which turns the backslashes of the drive's paths into slashes
  // too. This test therefore says nothing about separators; it compares names and order.
  std::replace(copied.begin(), copied.end(), '\\', '/');
  std::replace(expected.begin(), expected.end(), '\\', '/');
  EXPECT_EQ(copied, expected);
}

// Both ways to reach the taken name are tried, through the folder and by the full path, and the
// old content must survive a refusal. The option is given once after the operands and once before
// the image, and works in both places.
TEST_F(DriveGet, OverwritesOnlyWhenTold) {
  TempDir dir;
  Filled(dir);
  ASSERT_EQ(Shell("mkdir out && printf keep > out/A.TXT", dir.Path()).status, 0);
  for (const char* dest : {"out", "out/A.TXT"}) {
    SCOPED_TRACE(dest);
    Result r = RunDrive(dir, std::string("get hardfile.aboot C:/A.TXT ") + dest);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/A.TXT"), "keep");
  }
  Result r = RunDrive(dir, "get hardfile.aboot C:/A.TXT out/A.TXT --overwrite");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "out/A.TXT"), "alpha\r\n");
  // The old content is put back, so that the second run with --overwrite proves itself and not the
  // one before it.
  ASSERT_EQ(Shell("printf keep > out/A.TXT", dir.Path()).status, 0);
  r = RunDrive(dir, "get --overwrite hardfile.aboot C:/A.TXT out");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "out/A.TXT"), "alpha\r\n");
  // Two sources need a folder to go into, so a destination that does not exist is refused here,
  // while for a single file it would be taken as a new name.
  r = RunDrive(dir, "get hardfile.aboot C:/A.TXT C:/B.TXT nofolder");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "nofolder: no such folder")) << r.out;
}

// The flags are set by mtools, one hidden and one system file, so that the rule is tested apart
// from quarnel-drive's own attrib. The pattern must bring out A.TXT alone of the three texts, and
// the second get reaches the others by name, one of them by its long name.
TEST_F(DriveGet, PatternsPassHiddenAndSystemFilesThatNamesReach) {
  TempDir dir;
  const Spot spot = Filled(dir);
  ASSERT_EQ(MtoolsOn(dir, spot, "mattrib", "+h ::B.TXT").status, 0);
  ASSERT_EQ(MtoolsOn(dir, spot, "mattrib", "+s ::LONGNA~1.TXT").status, 0);
  ASSERT_EQ(Shell("mkdir out named", dir.Path()).status, 0);
  Result r = RunDrive(dir, "get hardfile.aboot 'C:/*.TXT' out");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Exists(dir / "out/A.TXT"));
  EXPECT_FALSE(Exists(dir / "out/B.TXT"));
  EXPECT_FALSE(Exists(dir / "out/Long Name.txt"));
  r = RunDrive(dir, "get hardfile.aboot C:/B.TXT 'C:/Long Name.txt' named");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "named/B.TXT"), "beta beta\r\n");
  EXPECT_EQ(ReadFile(dir / "named/Long Name.txt"), "long");
}

// A host path as the program shows it in a message: with \ on Windows.
std::string Shown(std::string path) {
  if (harness::CurrentLauncher() == harness::Launcher::kWine) {
    for (char& c : path) c = c == '/' ? '\\' : c;
  }
  return path;
}

// Each row is a destination that cannot work, and get must find that out while planning, before
// the first write. The rows share one host folder, and the callback proves after each that nothing
// was added to it.
TEST_F(DriveGet, SaysWhatIsWrongWithTheDestinationWritingNothing) {
  TempDir dir;
  Filled(dir);
  ASSERT_EQ(Shell("mkdir out && printf keep > afile && printf keep > out/B.TXT"
                  " && printf keep > out/C.DOC",
                  dir.Path())
                .status,
            0);
  // ls -R records names but not content, so the callback also reads afile and out/B.TXT to see
  // that they still hold "keep".
  const std::string before = Shell("ls -R", dir.Path()).out;
  // Two rows differ from what might be expected. The root has no name of its own to be copied
  // under, so "C:/ out" is refused where `out` exists, though a new folder is accepted for it. And
  // C:/A.TXT with C:/a.txt is one file given twice, which would have to write out/A.TXT two times
  // in one run.
  drive::ExpectOutcomes(
      dir, "get hardfile.aboot",
      {
          {"C:/A.TXT nofolder/", 1, "quarnel-drive: " + Shown("nofolder/") + ": no such folder\n"},
          {"C:/A.TXT C:/B.TXT nofolder", 1, "quarnel-drive: nofolder: no such folder\n"},
          {"C:/A.TXT nofolder/new.txt", 1, "quarnel-drive: nofolder: no such folder\n"},
          {"C:/A.TXT C:/B.TXT afile", 1, "quarnel-drive: afile: not a folder\n"},
          {"C:/A.TXT afile/", 1, "quarnel-drive: " + Shown("afile/") + ": not a folder\n"},
          {"C:/A.TXT afile/new.txt", 1, "quarnel-drive: afile: not a folder\n"},
          {"C:/A.TXT afile", 1, "afile: exists already (--overwrite replaces it)\n"},
          {"--overwrite C:/SUB afile", 1, "afile: exists already, and is not a folder\n"},
          {"C:/ out", 1, "C:\\: name a folder or file in it\n"},
          {"C:/A.TXT C:/a.txt out", 1,
           Shown("out/A.TXT") + ": another file or folder of the run goes there"},
          // Every name that is taken is listed, not only the first.
          {"'C:/*.*' out", 1,
           Shown("out/B.TXT") + ": exists already (--overwrite replaces it)\n" +
               "quarnel-drive: " + Shown("out/C.DOC") +
               ": exists already (--overwrite replaces it)\n"
               "quarnel-drive: nothing copied\n"},
      },
      [&](const drive::Outcome&, const Result& r) {
        // This is the system's own wording for a failed write to a folder. If it appeared, get
        // would have tried the write instead of refusing in its plan.
        EXPECT_FALSE(Has(r.out, "Is a directory")) << r.out;
        EXPECT_FALSE(Has(r.out, "copied C:")) << r.out;
        EXPECT_EQ(Shell("ls -R", dir.Path()).out, before) << "the run wrote on the host";
        EXPECT_EQ(ReadFile(dir / "afile"), "keep");
        EXPECT_EQ(ReadFile(dir / "out/B.TXT"), "keep");
      });
}

// The folder entries that give the file of the entry `entry` (32 bytes) the long name `name`
// and the short name `short_name` (11 characters as stored): the long-name entries, the last
// part first, each with the short name's checksum, then the file's entry renamed.
std::string LongNamed(const std::string& entry, const std::u16string& name,
                      const std::string& short_name) {
  // The checksum ties the long-name entries to the short one; a reader drops a long name whose sum
  // does not fit. For "LONG..." it starts as 4C, becomes 26 + 4F = 75 with the O, and with the N
  // 80 + 3A + 4E = 108, of which the cast to 8 bits keeps 08.
  std::uint8_t sum = 0;
  for (char c : short_name) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
  }
  // Rounds up, with 13 characters to an entry: 200 units give 212 / 13 = 16 entries, and 128 give
  // 10.
  const std::size_t parts = (name.size() + 12) / 13;
  // The byte places of the 13 two-byte units in a long-name entry. They come in three runs, since
  // byte 11 holds the attributes, 12 the type, 13 the checksum, and 26 and 27 a cluster number
  // that stays 0.
  constexpr int kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::string entries;
  for (std::size_t part = parts; part-- > 0;) {
    std::string e(32, '\0');
    // Parts count from 1, and the last part, which is stored first, also carries 40 hexadecimal.
    // With 16 parts the first bytes run 50, 0F, 0E and so on down to 01.
    e[0] = static_cast<char>((part + 1) | (part + 1 == parts ? 0x40 : 0));
    // The attribute value that marks a long-name entry, a combination that no ordinary file has,
    // so that programs without long names pass over it.
    e[11] = 0x0F;
    e[13] = static_cast<char>(sum);
    for (std::size_t k = 0; k < 13; ++k) {
      const std::size_t i = part * 13 + k;
      // After the name one unit 0, then units FFFF.
      const std::uint32_t unit = i < name.size() ? name[i] : i == name.size() ? 0 : 0xFFFF;
      e.replace(static_cast<std::size_t>(kUnitAt[k]), 2, LittleEndian(unit, 2));
    }
    entries += e;
  }
  // From byte 11 on the file's old entry is kept: attributes, times, first cluster and size. The
  // file thus keeps its content and changes only its name.
  return entries + short_name + entry.substr(11);
}

// A name the host cannot hold is refused in the plan, named for what it is, with or without
// --overwrite, and whether its folder is there or made by the run; nothing is written. A name
// of exactly the host's most is copied. (Long names as folder entries of our own, since mtools
// cuts names that long.)
TEST_F(DriveGet, RefusesANameLongerThanTheHostHoldsWritingNothing) {
  if (CurrentLauncher() == Launcher::kWine) {
    GTEST_SKIP() << "Windows counts a name in UTF-16 units, and these names fit its 255";
  }
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  Result r = Shell("mkdir SUB out && for n in 1 2 3; do printf \"file $n\" > SUB/X$n.TXT; done",
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "put hardfile.aboot SUB C:/");
  ASSERT_EQ(r.status, 0) << r.out;
  const Layout l = LayoutOf(dir, spot);
  const std::string image = ReadFile(dir / "hardfile.aboot");
  // The path to SUB's content is followed by hand: its entry in the root, the first cluster number
  // at byte 26 of that, and the cluster's place in the image.
  const std::int64_t sub_entry = EntryAt(dir, l.root, "SUB        ");
  const std::int64_t sub =
      l.Cluster(LittleEndianAt(image, static_cast<std::size_t>(sub_entry) + 26, 2));
  // The new entries are written as one run of bytes, so they have to stay inside SUB's first
  // cluster; past its end they would overwrite whatever lies behind it.
  ASSERT_GE(l.cluster_bytes, 2048u) << "the long names need 44 entries in SUB's one cluster";
  // 400 bytes of UTF-8, 256, and 255: a byte past the host's most, and the most itself.
  const std::u16string e200(200, u'\u00E9'), e128(128, u'\u00E9');
  // The letter used takes two bytes in UTF-8 but one unit in UTF-16. So 127 of them and an "a"
  // make 127 * 2 + 1 = 255 bytes, exactly the most the host takes, while 128 of them make 256.
  const std::u16string e127a = std::u16string(127, u'\u00E9') + u"a";
  std::string entries;
  const struct {
    const char* entry;
    const std::u16string* name;
    const char* short_name;
  } names[] = {{"X1      TXT", &e200, "LONG1~1    "},
               {"X2      TXT", &e128, "LONG2~1    "},
               {"X3      TXT", &e127a, "LONG3~1    "}};
  // The three old entries are collected first and the patch comes after the loop. Patching inside
  // it would overwrite X2 and X3 before they were looked up.
  for (const auto& n : names) {
    const std::int64_t at = EntryAt(dir, sub, n.entry);
    entries += LongNamed(image.substr(static_cast<std::size_t>(at), 32), *n.name, n.short_name);
  }
  // After "." and "..", over the three files' own entries.
  Patch(dir, sub + 64, entries);
  // The entries are handmade, so fsck.fat must accept them first. Otherwise get might refuse the
  // files for damage, and the test would take that for the rule on length.
  ASSERT_EQ(drives::Fsck(dir, spot).status, 0) << drives::Fsck(dir, spot).out;
  std::string s200, s128, s127a;
  for (int i = 0; i < 200; ++i) s200 += "\u00E9";
  for (int i = 0; i < 128; ++i) s128 += "\u00E9";
  // 254 bytes are 127 whole letters of two bytes each; an odd count would cut one in half.
  s127a = s128.substr(0, 254) + "a";
  // The third file is not in the list, as its name fits, but it is not copied either: one refused
  // name stops the whole run.
  const std::string refusals = "C:\\SUB\\LONG1~1: cannot be copied as '" + s200 +
                               "': a name longer than the host holds (400 bytes, at most 255)\n"
                               "quarnel-drive: C:\\SUB\\LONG2~1: cannot be copied as '" +
                               s128 +
                               "': a name longer than the host holds (256 bytes, at most 255)\n"
                               "quarnel-drive: nothing copied\n";
  drive::ExpectOutcomes(dir, "get",
                        {{"hardfile.aboot 'C:/SUB/*.*' out", 1, refusals},
                         {"--overwrite hardfile.aboot 'C:/SUB/*.*' out", 1, refusals},
                         {"hardfile.aboot C:/SUB out", 1, refusals}},
                        [&](const Outcome&, const Result& got) {
                          EXPECT_FALSE(Has(got.out, "exists already")) << got.out;
                          EXPECT_EQ(Shell("ls -A out", dir.Path()).out, "") << "the run wrote";
                        });
  // Asked for alone by its short name, the file with the 255-byte name is written under that long
  // name, which shows the limit itself is allowed.
  r = RunDrive(dir, "get hardfile.aboot C:/SUB/LONG3~1 out");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / ("out/" + s127a)), "file 3");
}

// A path longer than the host's calls take is refused in the plan, with or without
// --overwrite, whether the file goes into a folder the run makes or to a name of its own; the
// run makes nothing. (A folder 4090 bytes deep: SUB fits in it, SUB's file does not.)
TEST_F(DriveGet, RefusesAPathLongerThanTheHostReachesWritingNothing) {
  if (CurrentLauncher() == Launcher::kWine) {
    GTEST_SKIP() << "Windows decides on a path's length at the call itself";
  }
  TempDir dir;
  Filled(dir);
  // 3 + 20 * 201 + 67 makes 4090 bytes. Linux takes paths of at most 4095 bytes and a closing
  // zero: with /SUB the path has 4094 and fits, with /SUB/X.TXT it has 4100 and with /NEW.TXT
  // 4098, and both are refused. Changing the depth by a few bytes would make the folder itself
  // fail, or let the file through.
  std::string deep = "out";
  for (int i = 0; i < 20; ++i) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(66, 'e');
  ASSERT_EQ(deep.size(), 4090u);
  ASSERT_EQ(Shell("mkdir -p " + deep, dir.Path()).status, 0);
  // The system's wording is taken from strerror here and not written out, so that it is the same
  // as the program's whatever the C library says.
  const std::string too_long =
      ": the host cannot reach this name: " + std::string(std::strerror(ENAMETOOLONG));
  const std::string into = deep + "/SUB/X.TXT" + too_long + "\nquarnel-drive: nothing copied\n";
  const std::string named = deep + "/NEW.TXT" + too_long + "\nquarnel-drive: nothing copied\n";
  drive::ExpectOutcomes(dir, "get",
                        {{"hardfile.aboot C:/SUB " + deep, 1, into},
                         {"--overwrite hardfile.aboot C:/SUB " + deep, 1, into},
                         {"hardfile.aboot C:/A.TXT " + deep + "/NEW.TXT", 1, named},
                         {"--overwrite hardfile.aboot C:/A.TXT " + deep + "/NEW.TXT", 1, named}},
                        [&](const Outcome&, const Result&) {
                          EXPECT_EQ(Shell("ls -A " + deep, dir.Path()).out, "") << "the run wrote";
                        });
}

TEST_F(DriveGet, ReplacesLinksAtItsNamesAndFollowsNoLinkToAFolder) {
  if (auto why = Cannot(Need::kLinks)) GTEST_SKIP() << *why;
  TempDir dir;
  Filled(dir);
  // Four kinds of link stand where get wants to write: A.TXT leads to a file, B.TXT to nothing,
  // and C.DOC and SUB to a folder. The last two differ in what the drive has under the name, a
  // file for one and a folder for the other.
  ASSERT_EQ(Shell("mkdir out elsewhere && printf keep > elsewhere/keep.txt"
                  " && ln -s ../elsewhere/keep.txt out/A.TXT && ln -s ../elsewhere/gone out/B.TXT"
                  " && ln -s ../elsewhere out/C.DOC && ln -s ../elsewhere out/SUB",
                  dir.Path())
                .status,
            0);
  // lstat looks at the link itself. stat would follow it, and so report the target's type, or fail
  // for the link that leads nowhere.
  const auto is_link = [&](const std::string& path) {
    struct stat st {};
    return ::lstat((dir / path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  // The long listing holds sizes and times, so a file written through a link would show as a
  // change in it, as would a new file.
  const std::string elsewhere = Shell("ls -l elsewhere", dir.Path()).out;
  // Without --overwrite a link is a name that is taken, whether it leads somewhere or not.
  for (const char* file : {"C:/A.TXT", "C:/B.TXT", "C:/C.DOC"}) {
    SCOPED_TRACE(file);
    Result r = RunDrive(dir, std::string("get hardfile.aboot ") + file + " out");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "exists already (--overwrite replaces it)")) << r.out;
  }
  // A folder is never copied through a link, not even with --overwrite; the run that holds
  // one writes nothing at all.
  for (const char* args : {"C:/SUB out", "--overwrite 'C:/*.*' out"}) {
    SCOPED_TRACE(args);
    Result r = RunDrive(dir, std::string("get hardfile.aboot ") + args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "out/SUB: a link, which get does not follow inside its destination"))
        << r.out;
    EXPECT_EQ(Shell("ls -l elsewhere", dir.Path()).out, elsewhere);
    for (const char* link : {"out/A.TXT", "out/B.TXT", "out/C.DOC", "out/SUB"})
      EXPECT_TRUE(is_link(link)) << link;
  }
  // With --overwrite each link at a file's name is replaced by the file, never written through.
  Result r = RunDrive(dir, "get --overwrite hardfile.aboot C:/A.TXT C:/B.TXT C:/C.DOC out");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const auto& [got, source] :
       {std::pair{"out/A.TXT", "in/a.txt"}, std::pair{"out/B.TXT", "in/b.txt"},
        std::pair{"out/C.DOC", "in/c.doc"}}) {
    EXPECT_FALSE(is_link(got)) << got;
    EXPECT_EQ(ReadFile(dir / got), ReadFile(dir / source)) << got;
    EXPECT_EQ(Mtime(dir / got), kFileTime) << got;
  }
  EXPECT_EQ(Shell("ls -l elsewhere", dir.Path()).out, elsewhere);
  EXPECT_EQ(ReadFile(dir / "elsewhere/keep.txt"), "keep");
  EXPECT_TRUE(is_link("out/SUB"));
}

// ---------------------------------------------------------------------------------------------

class DrivePut : public Judged {};

// The free bytes that check counts on C:.
std::int64_t FreeBytesOf(const TempDir& dir) {
  Result r = RunDrive(dir, "check hardfile.aboot");
  const std::size_t at = r.out.find(" bytes free");
  const std::size_t from = r.out.rfind(' ', at - 1);
  EXPECT_NE(at, std::string::npos) << r.out;
  return at == std::string::npos ? -1 : std::stoll(r.out.substr(from + 1, at - from - 1));
}

// A file's bytes as mtools reads them.
std::string Mtype(const TempDir& dir, const Spot& spot, const std::string& path) {
  return MtoolsOn(dir, spot, "mtype", "'::" + path + "'").out;
}

// SUB exists on the drive already and in/sub was its source, so putting more/sub, another folder
// of the same name, has to add to it: Y.TXT and DEEP appear and X.TXT stays.
TEST_F(DrivePut, CopiesFilesAndFoldersAndMergesFolders) {
  TempDir dir;
  const Spot spot = Filled(dir);
  ASSERT_EQ(Shell("mkdir -p more/sub/deep && printf new > more/sub/y.txt"
                  " && printf deep > more/sub/deep/z.txt",
                  dir.Path())
                .status,
            0);
  Result r = RunDrive(dir, "put hardfile.aboot more/sub C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "put " + Shown("more/sub/y.txt") + " to C:\\SUB\\Y.TXT")) << r.out;
  EXPECT_TRUE(Has(r.out, "made C:\\SUB\\DEEP\\")) << r.out;
  EXPECT_EQ(Mtype(dir, spot, "SUB/X.TXT"), "x");
  EXPECT_EQ(Mtype(dir, spot, "SUB/Y.TXT"), "new");
  EXPECT_EQ(Mtype(dir, spot, "SUB/DEEP/Z.TXT"), "deep");
  EXPECT_EQ(Mtype(dir, spot, "C.DOC"), ReadFile(dir / "in/c.doc"));
  // One file under a new name.
  r = RunDrive(dir, "put hardfile.aboot in/a.txt C:/SUB/OTHER.TXT");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Mtype(dir, spot, "SUB/OTHER.TXT"), "alpha\r\n");
  // The image was written by several runs by now, and A.TXT must still have the time of its host
  // file and not that of a run. mtools pads the hour with a space, hence the gap.
  EXPECT_TRUE(Has(MtoolsOn(dir, spot, "mdir", "::A.TXT").out, "2001-02-03   4:05"));
  r = drives::Fsck(dir, spot);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RunDrive(dir, "check hardfile.aboot").status, 0);
}

TEST_F(DrivePut, ReplacesOnlyWithOverwrite) {
  TempDir dir;
  const Spot spot = Filled(dir);
  ASSERT_EQ(Shell("mkdir again && head -c 20000 /dev/urandom > again/c.doc", dir.Path()).status, 0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  // Taken before the file is replaced, as the baseline for the count of clusters further down.
  const std::int64_t free = FreeBytesOf(dir);
  Result r = RunDrive(dir, "put hardfile.aboot again/c.doc C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(
      Has(r.out, Shown("again/c.doc") + ": C:\\C.DOC exists already (--overwrite replaces it)"))
      << r.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  r = RunDrive(dir, "put hardfile.aboot again/c.doc C:/ --overwrite");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "replaced C:\\C.DOC with " + Shown("again/c.doc"))) << r.out;
  EXPECT_EQ(Mtype(dir, spot, "C.DOC"), ReadFile(dir / "again/c.doc"));
  // The old clusters are free again: no lost clusters, and the free room is as it was less
  // the 8 KiB more that the file takes (20000 bytes in 5 clusters, where 10000 took 3).
  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "no problems")) << r.out;
  EXPECT_EQ(FreeBytesOf(dir), free - 2 * 4096);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Each name breaks the DOS rule in its own way: a space, eleven letters before the dot, a plus
// sign, and an extension of five letters in a folder further down. One run has to report all four,
// and although bad/ok.txt is a good name it is not written either.
TEST_F(DrivePut, RefusesEveryNonDosNameAtOnce) {
  TempDir dir;
  drives::MakeDrive(dir, kFat12);
  ASSERT_EQ(Shell("mkdir -p bad/inner && printf 1 > bad/ok.txt && printf 2 > 'bad/Long Name.txt'"
                  " && printf 3 > bad/toolongname.txt && printf 4 > 'bad/a+b.txt'"
                  " && printf 5 > bad/inner/also.texts",
                  dir.Path())
                .status,
            0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result r = RunDrive(dir, "put hardfile.aboot bad C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  for (const std::string& name :
       {Shown("bad/Long Name.txt: no DOS name"), Shown("bad/toolongname.txt: no DOS name"),
        Shown("bad/a+b.txt: no DOS name"), Shown("bad/inner/also.texts: no DOS name"),
        std::string("--short-names")}) {
    EXPECT_TRUE(Has(r.out, name)) << name << "\n" << r.out;
  }
  EXPECT_FALSE(Has(r.out, "ok.txt")) << r.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
}

TEST_F(DrivePut, MakesShortNamesWhoseLongNamesMtoolsShows) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  ASSERT_EQ(Shell("mkdir -p 'src/My Folder' && printf 1 > 'src/Long Name.txt'"
                  " && printf 2 > 'src/Long Nameless.txt' && printf 3 > src/archive.tar.gz"
                  " && printf 4 > 'src/My Folder/readme.text'",
                  dir.Path())
                .status,
            0);
  Result r = RunDrive(dir, "put --short-names hardfile.aboot src C:/");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::set<std::string> tree = drives::MtoolsTree(dir, spot);
  const std::set<std::string> want = {"/SRC/",
                                      "/SRC/Long Name.txt",
                                      "/SRC/Long Nameless.txt",
                                      "/SRC/archive.tar.gz",
                                      "/SRC/My Folder/",
                                      "/SRC/My Folder/readme.text"};
  EXPECT_EQ(tree, want);
  const std::string shorts = MtoolsOn(dir, spot, "mdir", "-/ ::SRC").out;
  for (const char* name :
       {"LONGNA~1 TXT", "LONGNA~2 TXT", "ARCHIV~1 GZ", "MYFOLD~1", "README~1 TEX"}) {
    EXPECT_TRUE(Has(shorts, name)) << name << "\n" << shorts;
  }
  EXPECT_TRUE(Has(r.out, "named " + Shown("src/Long Name.txt") + " LONGNA~1.TXT")) << r.out;
  EXPECT_EQ(Mtype(dir, spot, "SRC/Long Nameless.txt"), "2");
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(DrivePut, GrowsFoldersForManyLongNamesAndRemovesThemWhole) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  // 150 long names, each two entries: 300 entries, more than the 128 of one cluster.
  ASSERT_EQ(Shell("mkdir -p 'src/My Folder' && for i in $(seq 1 150); do"
                  " printf \"$i\" > \"src/My Folder/A file number $i.txt\"; done",
                  dir.Path())
                .status,
            0);
  Result r = RunDrive(dir, "put --short-names hardfile.aboot src C:");
  ASSERT_EQ(r.status, 0) << r.out;
  // The model is the expected content of the volume by path: a folder has no value, a file its
  // bytes. It is changed in step with each command, and ExpectSame holds the drive against it.
  drives::Model model;
  model["/SRC/"] = std::nullopt;
  model["/SRC/My Folder/"] = std::nullopt;
  for (int i = 1; i <= 150; ++i)
    model["/SRC/My Folder/A file number " + std::to_string(i) + ".txt"] = std::to_string(i);
  drives::ExpectSame(dir, spot, model, "put");
  // Removed by its long name, by a pattern over short names, and a folder made in the gaps.
  // Which long name has which short one, mtools tells.
  std::map<std::string, std::string> shorts;  // long name -> short name
  // The long name stands at the end of mdir's line and the short one in the first 12 columns, so
  // the map is filled by cutting both from one line.
  std::istringstream lines(MtoolsOn(dir, spot, "mdir", "::SRC/MYFOLD~1").out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("A file number");
    if (at == std::string::npos) continue;
    std::string name = line.substr(0, 8);
    while (name.back() == ' ') name.pop_back();
    shorts[line.substr(at)] = name + "." + line.substr(9, 3);
  }
  ASSERT_EQ(shorts.size(), 150u);
  // A number of three digits leaves four letters of the name, as in LONG~100, so the pattern takes
  // names such as AFIL~100. It is written in short names although the folder is given by its long
  // one.
  r = RunDrive(
      dir,
      "rm hardfile.aboot 'C:/SRC/My Folder/A file number 7.txt' 'C:/SRC/MYFOLD~1/AFIL~1*.TXT'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "removed C:\\SRC\\MYFOLD~1\\" + shorts["A file number 7.txt"])) << r.out;
  std::size_t removed = 0;
  // The model loses the same files by the same two rules: the one named in full, and those whose
  // short name begins with AFIL~1. Which files these are is read from mtools' list, not assumed.
  for (const auto& [longname, shortname] : shorts) {
    if (longname != "A file number 7.txt" && shortname.rfind("AFIL~1", 0) != 0) continue;
    model.erase("/SRC/My Folder/" + longname);
    ++removed;
  }
  // Guards against a pattern that matches next to nothing, in which case the model would agree
  // without rm having done much.
  EXPECT_GT(removed, 10u);
  r = RunDrive(dir, "mkdir hardfile.aboot 'C:/SRC/My Folder/SUB'");
  EXPECT_EQ(r.status, 0) << r.out;
  model["/SRC/My Folder/SUB/"] = std::nullopt;
  drives::ExpectSame(dir, spot, model, "rm");
  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "rm -r hardfile.aboot C:/SRC");
  EXPECT_EQ(r.status, 0) << r.out;
  drives::ExpectSame(dir, spot, {}, "rm -r");
  r = RunDrive(dir, "info hardfile.aboot");
  // 843 clusters of 4096 bytes are 3452928, the whole data area. So the clusters the folder gained
  // while it grew must have been freed as well, not just those of the files.
  EXPECT_TRUE(Has(r.out, "3452928 bytes free, 0 files, 0 folders")) << r.out;
}

// A target that ends in \ or / names a folder: put, mv and get refuse one that is not there
// (or is a file) and never make a file of that name; the image stays as it was.
TEST_F(DrivePut, ATargetEndingInASeparatorMustBeAFolderThatIsThere) {
  TempDir dir;
  const Spot spot = Filled(dir);
  ASSERT_EQ(Shell("mkdir back", dir.Path()).status, 0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  const std::vector<Outcome> cases = {
      {"put hardfile.aboot in/a.txt 'C:\\NOFOLDER\\'", 1, "C:\\NOFOLDER: no such folder"},
      {"put hardfile.aboot in/a.txt C:/NOFOLDER/", 1, "C:\\NOFOLDER: no such folder"},
      {"put hardfile.aboot in/a.txt 'C:\\NO\\DEEPER\\'", 1, "C:\\NO: no such folder"},
      {"put hardfile.aboot --overwrite in/a.txt 'C:\\B.TXT\\'", 1, "C:\\B.TXT: not a folder"},
      {"put hardfile.aboot in/sub 'C:\\NEWDIR\\'", 1, "C:\\NEWDIR: no such folder"},
      {"mv hardfile.aboot 'C:\\A.TXT' 'C:\\NEWDIR\\'", 1, "C:\\NEWDIR: no such folder"},
      {"mv hardfile.aboot C:/SUB C:/NEWDIR/", 1, "C:\\NEWDIR: no such folder"},
      {"mv hardfile.aboot --overwrite 'C:\\A.TXT' 'C:\\B.TXT\\'", 1, "C:\\B.TXT: not a folder"},
      {"get hardfile.aboot 'C:\\A.TXT' nofolder/", 1, Shown("nofolder/") + ": no such folder"},
      {"get hardfile.aboot --overwrite 'C:\\A.TXT' in/a.txt/", 1,
       Shown("in/a.txt/") + ": not a folder"},
  };
  drive::ExpectOutcomes(dir, "", cases, [&](const Outcome&, const Result&) {
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  });
  EXPECT_FALSE(Exists(dir / "nofolder")) << "get made a file of the folder's name";
  // The last row aimed at this file with --overwrite and a closing slash, so it must still have
  // its old content.
  EXPECT_EQ(ReadFile(dir / "in/a.txt"), "alpha\r\n");
  // A folder that is there takes the files, separator or not.
  EXPECT_EQ(RunDrive(dir, "put hardfile.aboot in/b.txt 'C:\\SUB\\'").status, 0);
  EXPECT_EQ(RunDrive(dir, "mv hardfile.aboot 'C:\\A.TXT' C:/SUB/").status, 0);
  EXPECT_EQ(RunDrive(dir, "get hardfile.aboot 'C:\\SUB\\A.TXT' back/").status, 0);
  EXPECT_EQ(ReadFile(dir / "back/A.TXT"), "alpha\r\n");
  // B.TXT stands twice, as put copied the host's file into SUB and the one in the root was not
  // touched. A.TXT was moved, so it is found just in SUB.
  const std::set<std::string> tree = drives::MtoolsTree(dir, spot);
  for (const char* path : {"/SUB/A.TXT", "/SUB/B.TXT", "/SUB/X.TXT", "/B.TXT"}) {
    EXPECT_EQ(tree.count(path), 1u) << path;
  }
  EXPECT_EQ(tree.count("/A.TXT"), 0u);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(DrivePut, FillsAFolderOfTenThousandEntriesEachNamedOnce) {
  // 10000 entries in one folder: 4000 8.3 names, and 5999 long names of one start that become
  // LONGNA~1 to LON~6000 (fewer letters as the number grows), passing LONGNA~3.TXT, an 8.3
  // name put there first. Each file holds its own name, a few bytes, so that a file put in
  // the place of another shows.
  TempDir dir;
  // Another kind of drive than in the tests around it, because ten thousand files of one cluster
  // or more each could not fit in the 843 clusters of the FAT12 one.
  const Spot spot = drives::MakeDrive(dir, kKinds[2]);
  ASSERT_EQ(Shell("mkdir -p seed/BIG big && printf seed > seed/BIG/LONGNA~3.TXT && cd big"
                  " && i=0 && while [ $i -lt 4000 ]; do printf \"F$i\" > F$i.TXT; i=$((i+1)); done"
                  " && i=0 && while [ $i -lt 5999 ]; do printf \"L$i\" > \"long name $i.txt\";"
                  " i=$((i+1)); done",
                  dir.Path())
                .status,
            0);
  // Goes first so that the number 3 is taken when the long names get theirs. They then use 1, 2
  // and 4 to 6000, which is 5999 numbers for 5999 names.
  Result r = RunDrive(dir, "put hardfile.aboot seed/BIG C:/");
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "put --short-names hardfile.aboot big C:/");
  // The output has a line for each file, so a failure shows the first 2000 characters instead of
  // the whole.
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_TRUE(Has(r.out, "named " + Shown("big/long name 0.txt") + " LONGNA~1.TXT"))
      << r.out.substr(0, 2000);
  EXPECT_FALSE(Has(r.out, " LONGNA~3.TXT\n"));
  drives::Model model;
  model["/BIG/"] = std::nullopt;
  model["/BIG/LONGNA~3.TXT"] = "seed";
  for (int i = 0; i < 4000; ++i)
    model["/BIG/F" + std::to_string(i) + ".TXT"] = "F" + std::to_string(i);
  for (int i = 0; i < 5999; ++i)
    model["/BIG/long name " + std::to_string(i) + ".txt"] = "L" + std::to_string(i);
  drives::ExpectSame(dir, spot, model, "put of 10000");
  // Every short name once, as mtools lists them: the long names' numbered ones among them.
  std::istringstream lines(MtoolsOn(dir, spot, "mdir", "-a ::BIG").out);
  std::set<std::string> shorts;
  std::size_t listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Keeps the lines of files: they have a space between name and extension at column 8 and do
    // not begin with a space or a dot. Folders and the heading are dropped in the next step.
    if (line.size() < 12 || line[8] != ' ' || line.rfind(' ', 0) == 0 || line[0] == '.') continue;
    if (line.find("<DIR>") != std::string::npos || line.rfind("Directory", 0) == 0) continue;
    shorts.insert(line.substr(0, 12));
    ++listed;
  }
  // Both counts are needed: 10000 lines show that no file is missing, and 10000 different names
  // that no short name was given twice.
  EXPECT_EQ(listed, 10000u);
  EXPECT_EQ(shorts.size(), 10000u);
  for (const char* name : {"LONGNA~1 TXT", "LONGNA~9 TXT", "LONGN~10 TXT", "LONG~100 TXT",
                           "LON~1000 TXT", "LON~6000 TXT", "F3999    TXT"}) {
    EXPECT_EQ(shorts.count(name), 1u) << name;
  }
  EXPECT_EQ(shorts.count("LON~6001 TXT"), 0u);  // one number each, and none passed over
  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(DrivePut, KeepsRoomForTheSystemOnAVolumeWithoutOne) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  ASSERT_EQ(Shell("printf hello > first.txt && mkdir dir", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot first.txt dir C:/").status, 0);
  const Layout l = LayoutOf(dir, spot);
  const std::string image = ReadFile(dir / "hardfile.aboot");
  // The first two root entries are read directly, because a listing would not tell which places
  // its files stand in. A first byte of 00 means never used, E5 means removed.
  const auto root = static_cast<std::size_t>(l.root);
  for (std::size_t slot : {0, 1}) {
    const auto first = static_cast<unsigned char>(image[root + 32 * slot]);
    EXPECT_TRUE(first == 0x00 || first == 0xE5) << "root entry " << slot << " used";
  }
  // Data clusters are numbered from 2, so with 4096-byte clusters the 262144 bytes kept are
  // clusters 2 to 65, and the first one for files is 66.
  const std::uint32_t first_free = 2 + 262144 / l.cluster_bytes;
  for (const char* name : {"FIRST   TXT", "DIR        "}) {
    const auto at = static_cast<std::size_t>(EntryAt(dir, l.root, name));
    EXPECT_GE(LittleEndianAt(image, at + 26, 2), first_free) << name;
  }
  // The first 256 KiB of the data area hold nothing.
  EXPECT_EQ(image.substr(static_cast<std::size_t>(l.data), 262144), std::string(262144, '\0'));
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  // Once a system file stands in the root, that room is no longer kept.
  ASSERT_EQ(Shell("printf sys > io.sys", dir.Path()).status, 0);
  ASSERT_EQ(MtoolsOn(dir, spot, "mcopy",
                     "io.sys ::IO.SYS && MTOOLS_SKIP_CHECK=1 mattrib -i "
                     "hardfile.aboot@@" +
                         std::to_string(spot.Offset()) + " +s ::IO.SYS")
                .status,
            0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot first.txt C:/DIR/").status, 0);
  const std::string after = ReadFile(dir / "hardfile.aboot");
  EXPECT_NE(after.substr(static_cast<std::size_t>(l.data), 262144), std::string(262144, '\0'));
}

// The room for a system is kept only on the volume the drive boots from (the active primary
// partition) while no system is on it, and --no-system-room gives it up: the first file then
// takes the first data cluster and root entry 0. A refusal for room names the room kept.
TEST_F(DrivePut, KeepsTheSystemRoomOnlyOnTheVolumeTheDriveBootsFrom) {
  // The rows vary the three things that decide: whether the partition is active, whether the
  // volume is the primary or a logical drive, and whether the option is given. put and mkdir are
  // both tried, since each makes an entry and takes a cluster.
  struct Case {
    const char* what;
    const drives::Kind& kind;
    char letter;
    bool inactive;        // the active flag of the first partition cleared
    const char* command;  // run on the image, FIRST.TXT (or the folder DIR) going into the root
    const char* made;     // the entry made, as stored
    bool kept;
  };
  const Case cases[] = {
      {"the boot volume", kFat12, 'C', false, "put hardfile.aboot first.txt C:/", "FIRST   TXT",
       true},
      {"the boot volume, given up", kFat12, 'C', false,
       "put --no-system-room hardfile.aboot first.txt C:/", "FIRST   TXT", false},
      {"mkdir on the boot volume", kFat12, 'C', false, "mkdir hardfile.aboot C:/DIR", "DIR        ",
       true},
      {"mkdir, given up", kFat12, 'C', false, "mkdir hardfile.aboot --no-system-room C:/DIR",
       "DIR        ", false},
      {"a primary that is not active", kFat12, 'C', true, "put hardfile.aboot first.txt C:/",
       "FIRST   TXT", false},
      {"the primary of the DOS 3.3 layout", kKinds[3], 'C', false,
       "put hardfile.aboot first.txt C:/", "FIRST   TXT", true},
      {"a logical drive", kKinds[3], 'D', false, "put hardfile.aboot first.txt D:/", "FIRST   TXT",
       false},
      {"mkdir on a logical drive", kKinds[3], 'D', false, "mkdir hardfile.aboot D:/DIR",
       "DIR        ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    drives::MakeDrive(dir, c.kind);
    // The place is looked up by letter, because on the layout with an extended partition MakeDrive
    // hands back that of D:, while some rows need C:.
    const Spot spot = drives::SpotOf(dir, c.letter);
    // Clears the active flag in the first partition entry, the byte at 446 of the drive's first
    // sector, behind the 512 bytes of header.
    if (c.inactive) Patch(dir, 512 + 446, std::string(1, '\0'));
    ASSERT_EQ(Shell("printf hello > first.txt", dir.Path()).status, 0);
    Result r = RunDrive(dir, c.command);
    ASSERT_EQ(r.status, 0) << r.out;
    const Layout l = LayoutOf(dir, spot);
    const std::string image = ReadFile(dir / "hardfile.aboot");
    const auto at = static_cast<std::size_t>(EntryAt(dir, l.root, c.made));
    const std::uint32_t first_free = 2 + 262144 / l.cluster_bytes;
    const std::uint32_t cluster = LittleEndianAt(image, at + 26, 2);
    if (c.kept) {
      // Entries 0 and 1 take 64 bytes, so the first one for files is at root + 64. Where nothing
      // is kept, the file is at the very start of the root and in cluster 2, the first there is.
      EXPECT_GE(at, static_cast<std::size_t>(l.root) + 64) << "root entry 0 or 1 used";
      EXPECT_EQ(cluster, first_free);
    } else {
      EXPECT_EQ(at, static_cast<std::size_t>(l.root));
      EXPECT_EQ(cluster, 2u);
    }
    Result fsck = drives::Fsck(dir, spot);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // info says of the volume the drive boots from how much of its free room is kept.
    const std::string info = RunDrive(dir, "info hardfile.aboot").out;
    // The line break in front makes sure that the volume's own line is found and not a C:
    // somewhere in the text above it.
    const std::size_t volume = info.find(std::string("\n") + c.letter + ": ");
    ASSERT_NE(volume, std::string::npos) << info;
    const std::size_t free = info.find("bytes free", volume);
    const std::string line = info.substr(free, info.find('\n', free) - free);
    // The note depends on the volume and not on how the file was put there: after a run with
    // --no-system-room it is still expected, because the option counts for its own run and there
    // is still no system on the volume.
    EXPECT_EQ(Has(line, "of the bytes free kept for one)"), c.letter == 'C' && !c.inactive) << line;
  }
  // A file that fits only in the room kept: the refusal says how much is kept and what gives
  // it up, the image unchanged; given up, the file goes in.
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  // The size is chosen to lie between the two limits: 3300000 bytes need 806 clusters, more than
  // the 843 - 64 = 779 open to files (3190784 bytes) and fewer than the 843 in all.
  ASSERT_EQ(Shell("head -c 3300000 /dev/urandom > big.bin", dir.Path()).status, 0);
  EXPECT_TRUE(Has(RunDrive(dir, "info hardfile.aboot").out,
                  "3452928 bytes free, 0 files, 0 folders; no system on it yet (262144 of the "
                  "bytes free kept for one)"));
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result r = RunDrive(dir, "put hardfile.aboot big.bin C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "only 3190784 bytes are left; 262144 bytes more are kept free for a "
                  "system (--no-system-room gives them up)"))
      << r.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  r = RunDrive(dir, "put hardfile.aboot --no-system-room big.bin C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  // The status of a pipe is that of its last command, so 0 means cmp found the bytes mtools reads
  // equal to the host file.
  EXPECT_EQ(MtoolsOn(dir, spot, "mtype", "::BIG.BIN | cmp - big.bin").status, 0);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(DrivePut, RefusesWhatDoesNotFitWritingNothing) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  // Each of the two big files would fit alone with its 489 clusters, but together they need 978,
  // so put has to add up the whole run before it writes the first. The 511 others are empty and
  // take no cluster, which leaves the root's entries as their one limit.
  ASSERT_EQ(Shell("mkdir big && head -c 2000000 /dev/urandom > big/one.bin"
                  " && head -c 2000000 /dev/urandom > big/two.bin"
                  " && for i in $(seq 1 511); do : > many$i; done",
                  dir.Path())
                .status,
            0);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result r = RunDrive(dir, "put hardfile.aboot big C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "do not fit")) << r.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  // The root folder's 512 entries, two of them kept for the system, are room too: 510 files
  // fit, 511 do not.
  std::string many;
  for (int i = 1; i <= 510; ++i) many += " many" + std::to_string(i);
  r = RunDrive(dir, "put hardfile.aboot" + many + " many511 C:/");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "the root folder is full; 2 of its entries are kept for a system "
                  "(--no-system-room gives them up)"))
      << r.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  // 510 files and the 2 entries kept make exactly 512, so the limit itself must still work. It
  // runs on the image that two refusals have left unchanged.
  r = RunDrive(dir, "put hardfile.aboot" + many + " C:/");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(drives::MtoolsTree(dir, spot).size(), 510u);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// ---------------------------------------------------------------------------------------------

class DriveMkdir : public Judged {};

TEST_F(DriveMkdir, MakesFoldersAndTheirParents) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kFat12);
  // The rows build on each other and must stay in this order: A is made, refused the second time,
  // and accepted silently with -p. B\C\D is refused while B is missing, and the next row makes all
  // three folders, in capitals though typed small.
  const std::vector<Outcome> cases = {
      {"C:/A", 0, "made C:\\A\\"},
      {"C:/A", 1, "C:\\A\\: exists already"},
      {"C:/A -p", 0, ""},
      {"C:/B/C/D", 1, "C:\\B: no such folder (-p makes it)"},
      {"-p 'C:\\b\\c\\d'", 0, "made C:\\B\\C\\D\\"},
      {"'C:/A/Long Name'", 1, "no DOS name"},
      {"C:/", 1, "the root folder is there already"},
  };
  drive::ExpectOutcomes(dir, "mkdir hardfile.aboot", cases);
  const std::set<std::string> want = {"/A/", "/B/", "/B/C/", "/B/C/D/"};
  EXPECT_EQ(drives::MtoolsTree(dir, spot), want);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// ---------------------------------------------------------------------------------------------

class DriveRm : public Judged {};

TEST_F(DriveRm, RemovesFilesFoldersAndTrees) {
  TempDir dir;
  const Spot spot = Filled(dir);
  // Hidden and system files, which a pattern passes but a name reaches.
  ASSERT_EQ(Shell("printf h > h.txt && printf s > s.txt", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot h.txt s.txt C:/").status, 0);
  // mtools' way to name a volume inside an image: the file, two @ and the byte where the volume
  // starts.
  const std::string at = " -i hardfile.aboot@@" + std::to_string(spot.Offset());
  ASSERT_EQ(
      Shell("MTOOLS_SKIP_CHECK=1 mattrib" + at + " +h ::H.TXT && MTOOLS_SKIP_CHECK=1 mattrib" + at +
                " +s ::S.TXT && MTOOLS_SKIP_CHECK=1 mmd" + at + " ::EMPTY",
            dir.Path())
          .status,
      0);
  // The order matters here too: SUB is refused without -r while it still holds X.TXT and is
  // removed later, and H.TXT can be removed by name just because the pattern passed it over. C.DOC
  // and S.TXT are what the rows leave.
  const std::vector<Outcome> cases = {
      {"C:/SUB", 1, "C:\\SUB: a folder that is not empty (-r removes it whole)"},
      {"C:/NONE.TXT", 1, "no such file or folder"},
      {"C:/", 1, "the root folder cannot be removed"},
      {"'C:\\*.TXT'", 0, "removed C:\\A.TXT"},
      {"C:/EMPTY", 0, "removed C:\\EMPTY\\"},
      {"-r C:/SUB", 0, "removed C:\\SUB\\"},
      {"C:/h.txt", 0, "removed C:\\H.TXT"},
  };
  // The expected text covers one removed file, so for the pattern the callback also looks for the
  // two that must not be named.
  drive::ExpectOutcomes(dir, "rm hardfile.aboot", cases, [](const Outcome& c, const Result& r) {
    if (c.args == "'C:\\*.TXT'") {
      EXPECT_FALSE(Has(r.out, "H.TXT")) << r.out;
      EXPECT_FALSE(Has(r.out, "S.TXT")) << r.out;
    }
  });
  const std::set<std::string> want = {"/C.DOC", "/S.TXT"};
  EXPECT_EQ(drives::MtoolsTree(dir, spot), want);
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  Result check = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(check.status, 0) << check.out;  // every chain freed: no lost clusters
}

// ---------------------------------------------------------------------------------------------

class DriveLabel : public Judged {};

TEST_F(DriveLabel, SetsChangesAndRemovesTheLabel) {
  TempDir dir;
  const Spot spot = Filled(dir);
  struct Case {
    const char* args;
    const char* said;
    const char* mtools;       // what mlabel -s says
    const char* boot_sector;  // the 11 bytes at offset 43 of the boot sector
  };
  // The label is kept in two places, an entry in the root folder, which mlabel reads, and 11 bytes
  // padded with spaces at offset 43 of the boot sector. Each row checks both, so a change that
  // reached one alone would show. The rows follow each other on one drive: a label is set,
  // changed, removed, set again and removed once more without the letter.
  const Case cases[] = {
      {"WORK", "C: label WORK", "Volume label is WORK", "WORK       "},
      {"C: 'games 2'", "C: label GAMES 2", "Volume label is GAMES 2", "GAMES 2    "},
      {"C:", "C: label removed", "has no label", "NO NAME    "},
      {"AGAIN", "C: label AGAIN", "Volume label is AGAIN", "AGAIN      "},
      {"", "C: label removed", "has no label", "NO NAME    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunDrive(dir, std::string("label hardfile.aboot ") + c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, c.said)) << r.out;
    Result m = MtoolsOn(dir, spot, "mlabel", "-s ::");
    EXPECT_TRUE(Has(m.out, c.mtools)) << m.out;
    EXPECT_EQ(
        ReadFile(dir / "hardfile.aboot").substr(static_cast<std::size_t>(spot.Offset()) + 43, 11),
        c.boot_sector);
    Result fsck = drives::Fsck(dir, spot);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }
  // Two labels that are refused: one with a character DOS does not take, and one of 12 characters
  // where 11 are the most.
  Result r = RunDrive(dir, "label hardfile.aboot 'A*B'");
  EXPECT_EQ(r.status, 1) << r.out;
  r = RunDrive(dir, "label hardfile.aboot TWELVECHARSX");
  EXPECT_EQ(r.status, 1) << r.out;
}

// After each change both volumes are read, so a label written to the wrong one of the two would be
// noticed at once.
TEST_F(DriveLabel, LabelsEachDriveOfAnExtendedPartitionApart) {
  TempDir dir;
  const Spot d = drives::MakeDrive(dir, kKinds[3]);
  const Spot c = drives::SpotOf(dir, 'C');
  EXPECT_EQ(RunDrive(dir, "label hardfile.aboot D: DEE").status, 0);
  EXPECT_TRUE(Has(MtoolsOn(dir, d, "mlabel", "-s ::").out, "Volume label is DEE"));
  EXPECT_TRUE(Has(MtoolsOn(dir, c, "mlabel", "-s ::").out, "has no label"));
  EXPECT_EQ(RunDrive(dir, "label hardfile.aboot C: CEE").status, 0);
  EXPECT_TRUE(Has(MtoolsOn(dir, c, "mlabel", "-s ::").out, "Volume label is CEE"));
  EXPECT_TRUE(Has(MtoolsOn(dir, d, "mlabel", "-s ::").out, "Volume label is DEE"));
  Result r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "label hardfile.aboot Q: NONE");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "no drive Q: on it")) << r.out;
}

// ---------------------------------------------------------------------------------------------

class DriveCheck : public Judged {};

TEST_F(DriveCheck, FindsNothingOnCleanVolumes) {
  TempDir dir;
  Filled(dir);
  Result r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "C: 5 files, 1 folder, ")) << r.out;
  EXPECT_TRUE(Has(r.out, " bytes free: no problems\n")) << r.out;
  r = RunDrive(dir, "check hardfile.aboot C:");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "check hardfile.aboot Z:");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "no drive Z: on it")) << r.out;
  // An image with a geometry but no partition on it.
  TempDir empty;
  drive::MakeImage(empty, kFat12.chs);
  r = RunDrive(empty, "check hardfile.aboot");
  EXPECT_EQ(r.status, 1) << r.out;  // no volume at all is no clean volume
}

// Where the files of Filled lie: each entry's byte offset, first cluster and size.
struct Placed {
  std::int64_t entry = 0;
  std::uint32_t cluster = 0;
  std::uint32_t size = 0;
};

// Byte 26 of a folder entry holds the first cluster in two bytes, byte 28 the size in four. The
// position of the entry is returned as well, so that a damage can patch these same fields.
Placed PlacedOf(const TempDir& dir, std::int64_t folder, const std::string& name) {
  const std::int64_t at = EntryAt(dir, folder, name);
  const std::string bytes = ReadFile(dir / "hardfile.aboot");
  const auto i = static_cast<std::size_t>(at);
  return {at, LittleEndianAt(bytes, i + 26, 2), LittleEndianAt(bytes, i + 28, 4)};
}

// A damaged volume: how it is made from Filled, what check says of it, and whether a change
// is refused on it.
struct Damage {
  const char* name;
  // A plain function pointer, which the rows can fill with lambdas because none of them captures
  // anything. It gets the layout as it was read before the damage.
  void (*make)(const TempDir& dir, const Layout& l);
  // Needs at least one text, and the first has to be the one that tells the damage: after a change
  // the test looks for found[0] again to see whether the damage is gone or still there.
  std::vector<std::string> found;  // in check's output
  // Together with an empty `unsafe`, true means that the volume cannot be read at all, and the
  // test of get then skips its copy of the whole drive.
  bool refused;
  const char* refusal;
  bool mended = false;  // not refused, and the change sets it right
  // The files and folders (with a closing \) whose clusters are damaged: get and type refuse
  // them, and a get that takes them in writes nothing at all.
  std::vector<std::string> unsafe = {};
};

// These four find a file by its name as stored and read the image anew at each call. They go on
// working after a patch of the cluster or the size, since those bytes are not part of the name,
// but they then return the patched values.
Placed A(const TempDir& d, const Layout& l) { return PlacedOf(d, l.root, "A       TXT"); }
Placed B(const TempDir& d, const Layout& l) { return PlacedOf(d, l.root, "B       TXT"); }
Placed Doc(const TempDir& d, const Layout& l) { return PlacedOf(d, l.root, "C       DOC"); }
Placed Sub(const TempDir& d, const Layout& l) { return PlacedOf(d, l.root, "SUB        "); }

constexpr const char* kChkdsk =
    "C: is damaged and is not changed; mend it first with quarnel-drive repair (check says what it "
    "does)";

// The values are those of FAT12, where the volume's clusters are 2 to 844. F00 is a number far
// outside them, 0 a free cluster, FF7 a bad one and FFF the end of a chain. Clusters 500 and 600
// lie far behind Filled's few files, so marking them touches none. The chain damages rely on
// C.DOC's three clusters standing next to each other.
const Damage kDamages[] = {
    {"a chain that loops",
     [](const TempDir& d, const Layout& l) {
       // C.DOC's third cluster is pointed back to its first, so a reader that just follows the
       // chain would never come to an end.
       const Placed doc = Doc(d, l);
       SetFat(d, l, doc.cluster + 2, doc.cluster);
     },
     {"C:\\C.DOC: its chain loops back to cluster"},
     true,
     kChkdsk,
     false,
     {"C:\\C.DOC"}},
    {"a first cluster outside the volume",
     [](const TempDir& d, const Layout& l) {
       // With 843 clusters the highest number is 844, so 843 + 10 = 853 is outside the volume but
       // still looks like an ordinary number.
       Patch(d, A(d, l).entry + 26, LittleEndian(l.clusters + 10, 2));
     },
     {"C:\\A.TXT: its first cluster", "lies outside the volume"},
     true,
     kChkdsk,
     false,
     {"C:\\A.TXT"}},
    {"a chain that leaves the volume",
     [](const TempDir& d, const Layout& l) { SetFat(d, l, Doc(d, l).cluster + 1, 0xF00); },
     {"C:\\C.DOC: its chain leaves the volume"},
     true,
     kChkdsk,
     false,
     {"C:\\C.DOC"}},
    {"two files sharing a cluster",
     [](const TempDir& d, const Layout& l) {
       // B.TXT is led to the last cluster of C.DOC. Its 11 bytes fit in that one cluster, so
       // nothing but the sharing is wrong with it.
       Patch(d, B(d, l).entry + 26, LittleEndian(Doc(d, l).cluster + 2, 2));
     },
     {"C:\\C.DOC: cross-linked: it shares cluster", "with C:\\B.TXT"},
     true,
     kChkdsk,
     false,
     {"C:\\B.TXT", "C:\\C.DOC"}},
    {"two files starting at one cluster with different sizes",
     [](const TempDir& d, const Layout& l) {
       // The sizes stay 11 and 7, so the two entries cannot be one file under two names, and this
       // counts as cross-linked. The next row but for the size is the same, and is not refused.
       Patch(d, B(d, l).entry + 26, LittleEndian(A(d, l).cluster, 2));
     },
     {"C:\\B.TXT: cross-linked: it shares cluster", "with C:\\A.TXT"},
     true,
     kChkdsk,
     false,
     {"C:\\A.TXT", "C:\\B.TXT"}},
    {"two names of one file, as a cut move leaves them",
     [](const TempDir& d, const Layout& l) {
       // A.TXT's values are taken once, before the patches. With the same cluster and the same
       // size, B.TXT becomes a second name of one file.
       const Placed a = A(d, l);
       Patch(d, B(d, l).entry + 26, LittleEndian(a.cluster, 2));
       Patch(d, B(d, l).entry + 28, LittleEndian(a.size, 4));
     },
     {"C:\\B.TXT: the same file as C:\\A.TXT, under a second name"},
     false,
     ""},
    {"a folder holding itself",
     [](const TempDir& d, const Layout& l) {
       // X.TXT is turned into a folder, attribute 10 hexadecimal, whose content is SUB's own
       // cluster. SUB then holds itself without end, and a walk through the tree must notice that.
       const Placed sub = Sub(d, l);
       const std::int64_t x = EntryAt(d, l.Cluster(sub.cluster), "X       TXT");
       Patch(d, x + 11, std::string(1, '\x10'));
       Patch(d, x + 26, LittleEndian(sub.cluster, 2));
     },
     {"C:\\SUB\\X.TXT\\"},
     true,
     kChkdsk,
     false,
     {"C:\\SUB\\"}},
    {"a BPB with zero sectors per cluster",
     [](const TempDir& d, const Layout& l) { Patch(d, l.volume + 13, std::string(1, '\0')); },
     {"C: cannot be read"},
     true,
     "C: cannot be read"},
    {"a size beyond the chain",
     [](const TempDir& d, const Layout& l) {
       // One byte more than three clusters hold, 12289, while the chain of A.TXT has one cluster.
       Patch(d, A(d, l).entry + 28, LittleEndian(3 * 4096 + 1, 4));
     },
     {"C:\\A.TXT: 12289 bytes long, but its chain holds only 4096 bytes"},
     true,
     kChkdsk,
     false,
     {"C:\\A.TXT"}},
    {"a size short of the chain",
     [](const TempDir& d, const Layout& l) {
       Patch(d, Doc(d, l).entry + 28, LittleEndian(100, 4));
     },
     {"C:\\C.DOC: its chain has 3 clusters, where its 100 bytes need 1"},
     true,
     kChkdsk,
     false,
     {"C:\\C.DOC"}},
    {"a chain ending in a free cluster",
     [](const TempDir& d, const Layout& l) { SetFat(d, l, Doc(d, l).cluster + 1, 0); },
     {"C:\\C.DOC: its chain ends in a free cluster"},
     true,
     kChkdsk,
     false,
     {"C:\\C.DOC"}},
    {"a chain that runs into a bad cluster",
     [](const TempDir& d, const Layout& l) { SetFat(d, l, Doc(d, l).cluster + 1, 0xFF7); },
     {"C:\\C.DOC: its chain runs into a bad cluster"},
     true,
     kChkdsk,
     false,
     {"C:\\C.DOC"}},
    {"FAT copies that differ",
     [](const TempDir& d, const Layout& l) { SetFat(d, l, 500, 0xFFF, 2); },
     {"C:\\: its FAT copy 2 differs from the first"},
     false,
     "",
     true},
    {"lost clusters",
     [](const TempDir& d, const Layout& l) {
       // 500 leads to 501, which ends its chain, and 600 is a chain by itself: 3 clusters in 2
       // chains that no folder entry points to.
       SetFat(d, l, 500, 501);
       SetFat(d, l, 501, 0xFFF);
       SetFat(d, l, 600, 0xFFF);
     },
     {"C:\\: 3 lost clusters in 2 chains"},
     false,
     ""},
};

TEST_F(DriveCheck, FindsEachDamageWithItsPathAndEveryChangeRefusesIt) {
  // Each damage gets a drive of its own. First check must find it, then the reading commands must
  // come to an end on it, and last the four changes must either be refused with the image
  // unchanged or, where the row allows it, put must go ahead.
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const Spot spot = Filled(dir);
    ASSERT_EQ(Shell("printf new > new.txt", dir.Path()).status, 0);
    damage.make(dir, LayoutOf(dir, spot));
    Result r = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& f : damage.found) EXPECT_TRUE(Has(r.out, f)) << f << "\n" << r.out;
    // Reading never crashes nor hangs: it finishes with what it could read.
    for (const char* read :
         {"info hardfile.aboot", "ls -r hardfile.aboot", "ls hardfile.aboot 'C:/*.*'",
          "get hardfile.aboot 'C:/*.*' out", "get hardfile.aboot C:/SUB out/sub"}) {
      SCOPED_TRACE(read);
      ASSERT_EQ(Shell("rm -rf out && mkdir out", dir.Path()).status, 0);
      // A run that hangs is ended after 60 seconds with status 124, and one that crashes ends with
      // a higher status still. So 0 or 1 is the proof that the program finished by itself.
      Result rd = Shell("env TZ=UTC timeout 60 " + DriveCommand() + " " + read, dir.Path());
      EXPECT_TRUE(rd.status == 0 || rd.status == 1) << rd.status << "\n" << rd.out;
    }
    const std::string before = ReadFile(dir / "hardfile.aboot");
    const char* changes[] = {"put hardfile.aboot new.txt C:/", "mkdir hardfile.aboot C:/NEW",
                             "rm hardfile.aboot C:/B.TXT", "label hardfile.aboot DAMAGED"};
    // Stays empty for a damage that is not refused, and ExpectOutcomes then has nothing to run, so
    // the image reaches the put below as the damage left it.
    std::vector<Outcome> refusals;
    if (damage.refused) {
      for (const char* change : changes) refusals.push_back({change, 1, damage.refusal});
    }
    drive::ExpectOutcomes(dir, "", refusals, [&](const Outcome&, const Result&) {
      EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
    });
    if (!damage.refused) {
      // Lost clusters are no damage to what is there: the change goes ahead, they stay lost.
      // FAT copies that differ (a run cut between them) are made one again by the change.
      Result c = RunDrive(dir, "put hardfile.aboot new.txt C:/");
      EXPECT_EQ(c.status, 0) << c.out;
      EXPECT_EQ(Mtype(dir, spot, "NEW.TXT"), "new");
      Result again = RunDrive(dir, "check hardfile.aboot");
      // Where the change mends the damage, check must now be content and its message gone. In the
      // other rows both must be as before: the change may not hide a damage it did not mend.
      EXPECT_EQ(again.status, damage.mended ? 0 : 1) << again.out;
      EXPECT_EQ(Has(again.out, damage.found[0]), !damage.mended) << again.out;
    }
  }
}

TEST_F(DriveGet, RefusesEveryDamagedChainWritingNothing) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const Spot spot = Filled(dir);
    damage.make(dir, LayoutOf(dir, spot));
    const auto got_nothing = [&] {
      // find lists what is below `out` without `out` itself, and grep ends with 1 when it gets no
      // line, so status 1 means the folder is empty.
      EXPECT_EQ(Shell("find out -mindepth 1 | grep -q .", dir.Path()).status, 1)
          << Shell("find out", dir.Path()).out;
    };
    for (const std::string& unsafe : damage.unsafe) {
      SCOPED_TRACE(unsafe);
      const bool folder = unsafe.back() == '\\';
      // The table marks a folder by a closing backslash; the commands and their messages use the
      // path without it.
      const std::string path = folder ? unsafe.substr(0, unsafe.size() - 1) : unsafe;
      ASSERT_EQ(Shell("rm -rf out && mkdir out", dir.Path()).status, 0);
      Result r = RunDrive(dir, "get hardfile.aboot '" + path + "' out");
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(Has(r.out, path + ": cannot be copied: ")) << r.out;
      EXPECT_TRUE(Has(r.out, "quarnel-drive: nothing copied\n")) << r.out;
      got_nothing();
      if (folder) continue;
      // The redirection catches the standard output in `typed`, so r.out holds just the messages.
      // That way the file shows whether bytes went out before the refusal.
      r = RunDrive(dir, "type hardfile.aboot '" + path + "' >typed");
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(Has(r.out, path + ": not shown: ")) << r.out;
      EXPECT_EQ(ReadFile(dir / "typed"), "") << "type wrote bytes of a damaged chain";
    }
    if (damage.unsafe.empty() && damage.refused) continue;  // the volume cannot be read at all
    // A run that takes in a damaged file lists every one and writes none of the others; on a
    // volume whose chains are whole (lost clusters, FAT copies apart, a second name of one
    // file) every file comes out.
    ASSERT_EQ(Shell("rm -rf out && mkdir out", dir.Path()).status, 0);
    Result r = RunDrive(dir, "get hardfile.aboot 'C:/*.*' out");
    // The pattern takes in damaged and whole files together: each damaged one must be named, and
    // the whole ones must not be written either.
    if (!damage.unsafe.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      for (const std::string& unsafe : damage.unsafe) {
        const std::string path =
            unsafe.back() == '\\' ? unsafe.substr(0, unsafe.size() - 1) : unsafe;
        EXPECT_TRUE(Has(r.out, path + ": cannot be copied: ")) << path << "\n" << r.out;
      }
      got_nothing();
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    // Each file holds what mtools reads of it (two names of one file: its bytes under each).
    for (const char* file : {"A.TXT", "B.TXT", "C.DOC", "SUB/X.TXT"}) {
      EXPECT_EQ(ReadFile(dir / ("out/" + std::string(file))), Mtype(dir, spot, file)) << file;
    }
    const bool twin = Has(damage.name, "two names");
    // In the row with two names B.TXT's entry leads to A.TXT's cluster and has its size, so its
    // content is that of A.TXT; in the other rows it is its own.
    EXPECT_EQ(ReadFile(dir / "out/B.TXT"), twin ? "alpha\r\n" : "beta beta\r\n");
    r = RunDrive(dir, "type hardfile.aboot C:/B.TXT >typed");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "typed"), ReadFile(dir / "out/B.TXT"));
  }
}

// Damages that nobody listed: a few random bytes in the places where they matter. Readers must
// finish, and a put either fails and changes nothing or works and leaves a volume that was in
// order in order.
TEST_F(DriveCheck, SurvivesRandomDamageAndChangesOnlyWhatItChecked) {
  TempDir dir;
  const Spot spot = Filled(dir);
  const Layout l = LayoutOf(dir, spot);
  ASSERT_EQ(Shell("printf new > new.txt", dir.Path()).status, 0);
  const std::string base = ReadFile(dir / "hardfile.aboot");
  // Where damage does harm: the boot sector's fields, the first FAT, the root folder, and the
  // clusters that hold the files and folders.
  const std::pair<std::int64_t, std::int64_t> regions[] = {{l.volume, l.volume + 62},
                                                           {l.fat, l.fat + l.fat_bytes},
                                                           {l.root, l.root + 512},
                                                           {l.Cluster(66), l.Cluster(80)}};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator's numbers are fixed by the C++ standard, and plain remainders are used instead
    // of the library's distributions, whose results are not. A failing seed therefore gives the
    // same image on another system.
    std::mt19937 random(seed);
    std::string image = base;
    // One to four bytes are changed, each in a region drawn first and then at a place drawn within
    // it. Each seed starts from the undamaged image, so a failure depends on its own seed alone.
    for (unsigned n = 1 + random() % 4; n > 0; --n) {
      const auto& [from, to] = regions[random() % std::size(regions)];
      image[static_cast<std::size_t>(from + random() % (to - from))] =
          static_cast<char>(random() & 0xFF);
    }
    WriteFile(dir / "hardfile.aboot", image);
    for (const char* read : {"check hardfile.aboot", "info hardfile.aboot", "ls -r hardfile.aboot",
                             "get hardfile.aboot 'C:/*.*' out"}) {
      ASSERT_EQ(Shell("rm -rf out && mkdir out", dir.Path()).status, 0);
      Result r = Shell("env TZ=UTC timeout 60 " + DriveCommand() + " " + read, dir.Path());
      EXPECT_TRUE(r.status == 0 || r.status == 1) << read << ": " << r.status << "\n" << r.out;
    }
    // fsck.fat judges the image before the put, as its verdict afterwards counts only if there was
    // nothing wrong to begin with. If it had complaints and the put still worked, nothing more is
    // asked of the result.
    const bool clean = drives::Fsck(dir, spot).status == 0;
    Result r = RunDrive(dir, "put hardfile.aboot new.txt C:/SUB/");
    if (r.status != 0) {
      EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == image) << "the image changed" << r.out;
    } else if (clean) {
      Result fsck = drives::Fsck(dir, spot);
      EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(DriveFormat, PassesThroughToQuarnelFormat) {
  TempDir dir;
  drive::MakeImage(dir, kFat12.chs);
  // Both programs start from the same bytes, a copy of one image, so a difference at the end can
  // come just from what they did.
  ASSERT_EQ(Shell("cp hardfile.aboot other.aboot && printf hi > hi.txt", dir.Path()).status, 0);
  // Fixes the clock and the zone for both runs. Without it, times written a second apart would
  // make the two images differ.
  const std::string fixed = "env TZ=UTC SOURCE_DATE_EPOCH=1000000000 ";
  Result ours =
      Shell(fixed + DriveCommand() + " format --label WORK hardfile.aboot hi.txt", dir.Path());
  EXPECT_EQ(ours.status, 0) << ours.out;
  Result theirs = Shell(fixed + FormatCommand() + " --label WORK other.aboot hi.txt", dir.Path());
  EXPECT_EQ(theirs.status, 0) << theirs.out;
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == ReadFile(dir / "other.aboot"))
      << "the drives differ";
  Result ls = RunDrive(dir, "ls hardfile.aboot");
  EXPECT_TRUE(Has(ls.out, "HI       TXT            2")) << ls.out;
  EXPECT_TRUE(Has(ls.out, "Volume in drive C is WORK")) << ls.out;
  // An option the formatter does not know ends with its own status for wrong usage, which must
  // come through unchanged.
  Result r = RunDrive(dir, "format --nosuch hardfile.aboot");
  EXPECT_EQ(r.status, 2) << r.out;
}

// Host paths in messages, joined or typed with /, show the separator of the system: \ on
// Windows, / elsewhere; in what put says it did and in each refusal.
TEST(DriveWords, HostPathsInMessagesShowTheSystemsSeparator) {
  TempDir dir;
  drives::MakeDrive(dir, kFat12);
  // The image is copied into a folder so that its own path has a separator to show in the
  // messages.
  ASSERT_EQ(Shell("mkdir -p in/sub && printf a > in/sub/a.txt && cp hardfile.aboot in/", dir.Path())
                .status,
            0);
  // The rows run in this order for a reason: get reads what the first put wrote, import reads the
  // raw drive that export made, and format comes after all that still need the files.
  const std::vector<Outcome> cases = {
      {"put in/hardfile.aboot in/sub C:/", 0,
       "put " + Shown("in/sub/a.txt") + " to C:\\SUB\\A.TXT"},
      {"put in/hardfile.aboot in/none.txt C:/", 1,
       Shown("in/none.txt") + ": no such file or folder"},
      {"get in/hardfile.aboot C:/SUB/A.TXT in/got.txt", 0,
       "copied C:\\SUB\\A.TXT -> " + Shown("in/got.txt")},
      {"ls in/none.aboot", 1, Shown("in/none.aboot") + ":"},
      {"export in/hardfile.aboot in/raw.img", 0,
       Shown("in/raw.img") +
           ": raw drive of 100,4,17 (3.3 MiB); the emulators' settings:\n"
           "  qemu:   -drive file=" +
           Shown("in/raw.img") + ","},
      {"import in/raw.img in/back.aboot", 0, "from the raw drive " + Shown("in/raw.img")},
      {"info in/hardfile.aboot", 0, Shown("in/hardfile.aboot") + ": AutoBoot drive"},
      {"format --force in/hardfile.aboot", 0, Shown("in/hardfile.aboot") + ": drive"},
      {"put in/hardfile.aboot in/sub 'C:\\NOWHERE\\'", 1, "C:\\NOWHERE: no such folder"},
  };
  drive::ExpectOutcomes(dir, "", cases);
}

// Every command's usage errors (too few or too many operands, an option it does not take, a
// value it cannot read) end with status 2 and say so, before the image is touched.
TEST(DriveUsage, WrongUsageEndsWithStatusTwo) {
  TempDir dir;
  // The image is real and holds A.TXT, so the status 2 of the rows below cannot come from a
  // missing file or image, which would be status 1.
  const Spot spot = drives::MakeDrive(dir, kFat12);
  ASSERT_EQ(Shell("printf a > a.txt", dir.Path()).status, 0);
  ASSERT_EQ(RunDrive(dir, "put hardfile.aboot a.txt C:/").status, 0);
  const char* cases[] = {"",
                         "nosuch hardfile.aboot",
                         "ls",
                         "info",
                         "get hardfile.aboot C:/A.TXT",
                         "put hardfile.aboot a.txt",
                         "mkdir hardfile.aboot",
                         "rm hardfile.aboot",
                         "mkdir hardfile.aboot C:/A -r",
                         "ls hardfile.aboot --overwrite",
                         "put hardfile.aboot -p a.txt C:/",
                         "rm hardfile.aboot --short-names C:/A",
                         "info hardfile.aboot C:",
                         "info hardfile.aboot -r",
                         "check",
                         "check hardfile.aboot C: D:",
                         "check hardfile.aboot C:/A.TXT",
                         "check hardfile.aboot --force",
                         "ls hardfile.aboot C:/ C:/A.TXT",
                         "get hardfile.aboot --no-system-room C:/A.TXT out",
                         "put hardfile.aboot --vhd a.txt C:/",
                         "mkdir hardfile.aboot C:/A C:/B",
                         "mkdir hardfile.aboot --overwrite C:/A",
                         "rm hardfile.aboot -p C:/A.TXT",
                         "label",
                         "label hardfile.aboot C: WORK MORE",
                         "label hardfile.aboot --overwrite WORK",
                         "mv hardfile.aboot C:/A.TXT",
                         "mv hardfile.aboot -r C:/A.TXT C:/B.TXT",
                         "attrib hardfile.aboot",
                         "attrib hardfile.aboot +R",
                         "attrib hardfile.aboot +R -R C:/A.TXT",
                         "attrib hardfile.aboot --overwrite C:/A.TXT",
                         "type hardfile.aboot",
                         "type hardfile.aboot C:/A.TXT C:/A.TXT",
                         "type hardfile.aboot -r C:/A.TXT",
                         "import hardfile.aboot",
                         "import hardfile.aboot new.aboot more.aboot",
                         "import hardfile.aboot new.aboot --vhd",
                         "import hardfile.aboot new.aboot -chs",
                         "export hardfile.aboot",
                         "export hardfile.aboot out.img more.img",
                         "export hardfile.aboot out.img --force",
                         "format",
                         "format --nosuch hardfile.aboot"};
  std::vector<Outcome> outcomes;
  // All these rows look for the same beginning, which stops before the program's full name because
  // format hands its arguments on to quarnel-format, whose usage text names that program.
  for (const char* args : cases) outcomes.push_back({args, 2, "usage: quarnel-"});
  // What the words say where the usage error is one of a value.
  outcomes.push_back({"import hardfile.aboot new.aboot -chs 1,2", 2, "-chs needs C,H,S: 1,2"});
  outcomes.push_back({"attrib hardfile.aboot +X C:/A.TXT", 2,
                      "attrib: no flag +X (the flags are +R -R +H -H +S -S +A -A)"});
  outcomes.push_back({"attrib hardfile.aboot -x C:/A.TXT", 2, "attrib: no flag -x"});
  outcomes.push_back({"attrib hardfile.aboot +RH C:/A.TXT", 2, "attrib: no flag +RH"});
  const std::string before = ReadFile(dir / "hardfile.aboot");
  drive::ExpectOutcomes(dir, "", outcomes, [&](const Outcome&, const Result&) {
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
    // The three paths that the wrong calls of import, export and get name as their targets. None
    // of them may appear.
    EXPECT_FALSE(Exists(dir / "new.aboot") || Exists(dir / "out.img") || Exists(dir / "out"))
        << "a usage error made a file";
  });
  // Refusals and failures are status 1, the flags attrib knows in either case.
  const std::vector<Outcome> refused = {
      {"ls hardfile.aboot C:/NONE", 1, "C:\\NONE: no such file or folder"},
      {"info none.aboot", 1, "none.aboot"},
      {"check none.aboot", 1, "none.aboot"},
      {"attrib hardfile.aboot +r C:/NONE", 1, "C:\\NONE: no such file or folder"},
      {"mkdir hardfile.aboot C:/A.TXT", 1, "a file, not a folder"},
      {"label hardfile.aboot 'A*B'", 1, "a character DOS does not accept"},
      {"type hardfile.aboot C:/NONE", 1, "C:\\NONE: no such file"},
  };
  drive::ExpectOutcomes(dir, "", refused);
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before) << "the image changed";
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  Result help = RunDrive(dir, "--help");
  EXPECT_EQ(help.status, 0);
  // The help must have a line for each of these, indented by two spaces; the space after the name
  // keeps a longer word with the same beginning from counting.
  for (const char* command :
       {"info", "check", "ls", "get", "put", "mkdir", "rm", "label", "format"}) {
    EXPECT_TRUE(Has(help.out, std::string("\n  ") + command + " ")) << command;
  }
}

}  // namespace
