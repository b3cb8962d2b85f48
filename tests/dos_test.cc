// Two real DOSes judge a drive that quarnel-format prepared and quarnel-drive filled: booted
// from their floppies in a whole emulated PC, they put their system on it with SYS; the drive
// then boots on its own, DOS types the files we put, writes files of its own and its CHKDSK
// finds nothing wrong; then quarnel-drive reads back what DOS wrote, byte for byte, and finds
// the volume clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;

const std::string kDosPy = QUARNEL_SOURCE_DIR "/tests/dos/dos.py";

// The line each DOS run ends with on COM1, the one that comes before CHKDSK's report, and the
// one before each DIR of a pattern (the pattern follows it on its line).
constexpr const char* kDone = "QUARNEL-DONE";
constexpr const char* kChkdskNext = "QUARNEL-CHKDSK";
constexpr const char* kDirNext = "QUARNEL-DIR ";

// The files of the folder PAT that DOS's DIR lists for each pattern, and the folder beside them.
constexpr const char* kPatternFiles[] = {"HI.TXT", "HA",     "HELLO.TXT", "HOTEL.BAT", "I.TXT",
                                         "AI.TXT", "README", "TAT.T",     "AB.TAT",    "H.C"};
constexpr const char* kPatterns[] = {"H*", "*.",  "*.*", "?I.TXT", "*.T?T",
                                     "H?", "?.*", "*.?", "H*.",    "*"};

// What a CHKDSK report line tells; each line of a clean report is one of these.
enum class Figure { kNone, kFreeBytes, kFiles, kDirectories, kHiddenFiles };

// A line a clean CHKDSK report may hold, # standing for a number; its one group (if any) is
// the figure it gives.
struct ReportLine {
  const char* pattern;
  Figure figure;
};

constexpr ReportLine kFreedosReport[] = {
    {"ChkDsk beta [0-9.]+", Figure::kNone},
    {"Copyright [0-9, ]+ Imre Leber under the GNU GPL", Figure::kNone},
    {"Elapsed time: [0-9hms :]+", Figure::kNone},
    {"The disk serial number is [0-9A-F]{1,4}-[0-9A-F]{1,4}", Figure::kNone},  // no zeros before
    {"# bytes total drive size", Figure::kNone},
    {"# bytes in a total of (#) files", Figure::kFiles},
    {"# bytes in (#) directories", Figure::kDirectories},
    {"# total size of files", Figure::kNone},
    {"(#) bytes available on the volume", Figure::kFreeBytes},
    {"# bytes in every cluster", Figure::kNone},
    {"# total number of clusters", Figure::kNone},
    {"# number of free clusters", Figure::kNone},
    // This CHKDSK takes only ASCII for a name, where DOS itself (its DIR, MS-DOS's CHKDSK)
    // takes every byte from 80h: MÜLLER.TXT, 9Ah for Ü, is a name DOS keeps as it is.
    {"\\\\NEWDIR\\\\M.LLER\\.TXT contains invalid char\\(s\\)", Figure::kNone},
};

constexpr ReportLine kMsdosReport[] = {
    {"Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}", Figure::kNone},
    {"# bytes total disk space", Figure::kNone},
    {"# bytes in (#) hidden files", Figure::kHiddenFiles},
    {"# bytes in (#) directories", Figure::kDirectories},
    {"# bytes in (#) user files", Figure::kFiles},
    {"(#) bytes available on disk", Figure::kFreeBytes},
    {"# bytes in each allocation unit", Figure::kNone},
    {"# total allocation units on disk", Figure::kNone},
    {"# available allocation units on disk", Figure::kNone},
    {"# total bytes memory", Figure::kNone},
    {"# bytes free", Figure::kNone},
};

// One DOS: where its floppy is named, what its floppy does to C:, how its CHKDSK reports.
struct Dos {
  const char* name;
  const char* floppy_variable;
  const char* install;  // the floppy's AUTOEXEC.BAT, lines ending in CR LF
  const ReportLine* report;
  std::size_t report_lines;
  int system_files;  // the files SYS and the floppy's COPYs add to CHKDSK's count of files
  int hidden_files;  // the hidden files CHKDSK counts apart, or -1 where it does not
  bool old_system;   // whether IO.SYS and MSDOS.SYS must be root entries 0 and 1, IO.SYS first
  bool dir_any_extension;  // whether its DIR reads a pattern without a dot as taking any
                           // extension (H* as H*.*), or as taking none (H* as H*.)
};

constexpr Dos kFreedos = {"FreeDOS",
                          "QUARNEL_FREEDOS_FLOPPY",
                          "SYS C: > COM1\r\n"
                          "COPY A:\\CHKDSK.EXE C:\\ > COM1\r\n"
                          "ECHO QUARNEL-DONE > COM1\r\n",
                          kFreedosReport,
                          std::size(kFreedosReport),
                          3,  // KERNEL.SYS, COMMAND.COM, CHKDSK.EXE
                          -1,
                          false,
                          false};

constexpr Dos kMsdos = {"MS-DOS 4.00",
                        "QUARNEL_MSDOS_FLOPPY",
                        "SYS C:\r\n"
                        "COPY A:\\COMMAND.COM C:\\ > COM1\r\n"
                        "COPY A:\\CHKDSK.COM C:\\ > COM1\r\n"
                        "ECHO QUARNEL-DONE > COM1\r\n",
                        kMsdosReport,
                        std::size(kMsdosReport),
                        2,  // COMMAND.COM, CHKDSK.COM; IO.SYS and MSDOS.SYS are hidden
                        2,
                        true,
                        true};

// The drives each DOS is given, and the letter of the volume that gets our files.
struct Drive {
  const char* name;  // of the test case
  const char* chs;
  const char* options;  // quarnel-format's
  char letter;
  const char* what;
};

constexpr Drive kDrives[] = {
    {"Fat12", "20,4,17", "", 'C', "FAT12"},
    {"Fat16", "64,16,32", "", 'C', "FAT16 below 32 MiB"},
    {"Fat16Above32MiB", "1024,16,63", "", 'C', "FAT16 above 32 MiB"},
    {"LogicalDrive", "1024,16,63", "--dos3", 'D', "the first logical drive of the DOS 3.3 layout"},
};

// How a case names its drive in test listings.
void PrintTo(const Drive& drive, std::ostream* out) { *out << drive.what; }

// The drive's own AUTOEXEC.BAT at its first boot alone (X: the volume with our files): types
// our files, deletes one, makes a folder, copies a binary file into it and writes a new one,
// then reports on the volume.
constexpr const char* kFirstBoot =
    "TYPE X:\\HELLO.TXT > COM1\r\n"
    "TYPE X:\\DOCS\\NOTE.TXT > COM1\r\n"
    "TYPE X:\\DOCS\\MORE\\LAST.TXT > COM1\r\n"
    "DEL X:\\DOCS\\NOTE.TXT\r\n"
    "MD X:\\NEWDIR\r\n"
    "COPY X:\\DOCS\\DATA.BIN X:\\NEWDIR\\DATA.BIN\r\n"
    "ECHO Written by DOS> X:\\NEWDIR\\ECHO.TXT\r\n"
    "ECHO QUARNEL-CHKDSK > COM1\r\n"
    "CHKDSK X: > COM1\r\n";

// At its second: types the file put into DOS's folder, on a volume where DOS left a hole, and
// after the report lists that folder, where a name beyond ASCII was put too.
constexpr const char* kSecondBoot =
    "TYPE X:\\NEWDIR\\LATER.TXT > COM1\r\n"
    "ECHO QUARNEL-CHKDSK > COM1\r\n"
    "CHKDSK X: > COM1\r\n"
    "ECHO QUARNEL-DIR NEWDIR > COM1\r\n"
    "DIR X:\\NEWDIR > COM1\r\n"
    "ECHO QUARNEL-DONE > COM1\r\n";

// The texts we put, typed back by DOS.
constexpr const char* kHello = "Hello from the host.\r\nPut here by quarnel-drive.\r\n";
constexpr const char* kNote = "A file in a folder.\r\n";
constexpr const char* kLast = "A file in a folder in a folder.\r\n";
// What ECHO writes into ECHO.TXT.
constexpr const char* kEchoed = "Written by DOS\r\n";
// Our files on the volume at each CHKDSK: HELLO.TXT, LAST.TXT, DATA.BIN and DOS's two, then
// LATER.TXT and MÜLLER.TXT too (NOTE.TXT is gone), and those in PAT; C: also holds
// AUTOEXEC.BAT and the system.
constexpr int kFirstFiles = 5 + static_cast<int>(std::size(kPatternFiles));
constexpr int kSecondFiles = kFirstFiles + 2;
constexpr int kOurFolders = 5;  // DOCS, DOCS\MORE, NEWDIR, PAT, PAT\HDIR

// The first boot's AUTOEXEC.BAT: kFirstBoot, then a DIR of each pattern in PAT.
std::string FirstBoot() {
  std::string text = kFirstBoot;
  for (const char* pattern : kPatterns) {
    text += std::string("ECHO ") + kDirNext + pattern + " > COM1\r\nDIR X:\\PAT\\" + pattern +
            " > COM1\r\n";
  }
  return text + "ECHO QUARNEL-DONE > COM1\r\n";
}

// `text` with X: replaced by the drive's letter.
std::string On(std::string text, char letter) {
  for (std::size_t at = text.find("X:"); at != std::string::npos; at = text.find("X:", at)) {
    text[at] = letter;
  }
  return text;
}

// Some lines of text, longer than a cluster of the smaller drives.
std::string Later() {
  std::string text;
  for (int i = 1; i <= 120; ++i) {
    text += "Line " + std::to_string(i) + " of a file put on a drive that DOS has used.\r\n";
  }
  return text;
}

// Whether the emulator and the judges are here; in CI they must be.
bool ToolsHere() {
  if (Shell("command -v qemu-system-i386 && command -v python3 && command -v mcopy && "
            "command -v fsck.fat")
          .status == 0) {
    return true;
  }
  EXPECT_EQ(std::getenv("CI"), nullptr)
      << "CI must have qemu-system-x86, python3, mtools and dosfstools (scripts/deps)";
  return false;
}

// Some KB that no text transfer would leave alone: every byte value, CR LF, ^Z, in a pattern.
std::string Binary() {
  std::string bytes;
  std::uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 16);
  }
  return bytes;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t Le16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// A volume's partition: its first sector in the drive area and its length.
struct Partition {
  std::int64_t start = 0;
  std::int64_t sectors = 0;
  std::int64_t Offset() const { return 512 + start * 512; }  // in the image
};

// The sector `lba` of the drive area.
std::string ReadSector(const TempDir& dir, std::int64_t lba) {
  std::ifstream image(dir / "hardfile.aboot", std::ios::binary);
  image.seekg(512 + lba * 512);
  std::string bytes(512, '\0');
  image.read(bytes.data(), 512);
  EXPECT_TRUE(image.good()) << "sector " << lba << " is not in the image";
  return bytes;
}

// The partitions of the drive's volumes in DOS's letter order: the primary FAT partitions,
// then the logical drives along the chain of the extended partition.
std::vector<Partition> Volumes(const TempDir& dir) {
  std::vector<Partition> volumes;
  const std::string mbr = ReadSector(dir, 0);
  std::int64_t extended = -1;
  for (std::size_t entry = 446; entry < 510; entry += 16) {
    const unsigned type = static_cast<unsigned char>(mbr[entry + 4]);
    if (type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E) {
      volumes.push_back({Le32(mbr, entry + 8), Le32(mbr, entry + 12)});
    } else if (type == 0x05 || type == 0x0F) {
      extended = Le32(mbr, entry + 8);
    }
  }
  for (std::int64_t next = 0; extended >= 0 && volumes.size() < 26;) {
    const std::string ebr = ReadSector(dir, extended + next);
    if (Le32(ebr, 446 + 12) == 0) break;
    volumes.push_back({extended + next + Le32(ebr, 446 + 8), Le32(ebr, 446 + 12)});
    next = Le32(ebr, 446 + 16 + 8);
    if (next == 0) break;
  }
  return volumes;
}

// What a run of DOS left: its COM1 text, and what the PC's driver said (qemu's errors too).
struct Run {
  std::string serial;
  std::string said;
};

// Boots the PC (from floppy.img when `floppy`) until DOS writes DONE to COM1, or gives up.
Run Boot(const TempDir& dir, const std::string& chs, bool floppy) {
  std::string geometry = chs;
  for (char& c : geometry) c = c == ',' ? ' ' : c;
  Result r = Shell("python3 '" + kDosPy + "' serial.out hardfile.aboot " + geometry + " " + kDone +
                       (floppy ? " floppy.img" : ""),
                   dir.Path());
  return {Exists(dir / "serial.out") ? ReadFile(dir / "serial.out") : "", r.out};
}

// The figures of a CHKDSK report; a line no clean report holds is a problem.
struct Report {
  std::vector<std::string> problems;
  std::int64_t free_bytes = -1;
  int files = -1;
  int directories = -1;
  int hidden_files = -1;
};

// The pattern of a report line: # is a number as the DOSes print it (FreeDOS groups
// thousands with dots).
std::regex Pattern(const char* line) {
  std::string pattern;
  for (const char* p = line; *p != '\0'; ++p) {
    pattern += *p == '#' ? "[0-9][0-9.]*" : std::string(1, *p);
  }
  return std::regex(pattern);
}

std::int64_t NumberIn(const std::string& text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

Report ReadReport(const Dos& dos, const std::string& text) {
  Report report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    line.erase(0, line.find_first_not_of(' '));
    if (line.empty()) continue;
    bool known = false;
    for (std::size_t i = 0; i < dos.report_lines && !known; ++i) {
      std::smatch m;
      if (!std::regex_match(line, m, Pattern(dos.report[i].pattern))) continue;
      known = true;
      const std::int64_t figure = m.size() > 1 ? NumberIn(m[1]) : 0;
      switch (dos.report[i].figure) {
        case Figure::kFreeBytes:
          report.free_bytes = figure;
          break;
        case Figure::kFiles:
          report.files = static_cast<int>(figure);
          break;
        case Figure::kDirectories:
          report.directories = static_cast<int>(figure);
          break;
        case Figure::kHiddenFiles:
          report.hidden_files = static_cast<int>(figure);
          break;
        case Figure::kNone:
          break;
      }
    }
    if (!known) report.problems.push_back(line);
  }
  return report;
}

// The free bytes mtools finds on the volume, from the last line of its listing.
std::int64_t MtoolsFree(const TempDir& dir, const Partition& c) {
  Result r = drive::Mtools(dir, "mdir", c.Offset(), "::");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::size_t end = r.out.rfind(" bytes free");
  if (end == std::string::npos) return -2;
  const std::size_t begin = r.out.rfind('\n', end);
  return NumberIn(r.out.substr(begin == std::string::npos ? 0 : begin, end - begin));
}

// A host file's modification time.
std::time_t Mtime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// The minute since 1970 that mtools lists for the file at `path` (the clock taken as UTC).
std::time_t MtoolsMinute(const TempDir& dir, const Partition& volume, const std::string& path) {
  Result r =
      Shell("TZ=UTC0 mdir -i hardfile.aboot@@" + std::to_string(volume.Offset()) + " ::" + path,
            dir.Path());
  std::smatch m;
  const std::regex when("([0-9]{4})-([0-9]{2})-([0-9]{2}) +([0-9]{1,2}):([0-9]{2})");
  if (r.status != 0 || !std::regex_search(r.out, m, when)) {
    ADD_FAILURE() << "mtools lists no time for " << path << ":\n" << r.out;
    return -1;
  }
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  return ::timegm(&t) / 60;
}

// The host file that get wrote as `name` in `folder`, named as on the drive.
std::string Got(const TempDir& dir, const std::string& folder, const std::string& name) {
  const std::string path = dir / (folder + "/" + name);
  if (Exists(path)) return ReadFile(path);
  ADD_FAILURE() << "get wrote no " << name << " into " << folder;
  return "";
}

// Where C:'s tables lie: the bytes of the volume up to its data area, and its layout.
struct Volume {
  std::string bytes;  // from the boot sector to the first data cluster
  std::size_t fat = 0;
  std::size_t root = 0;
  std::size_t cluster_bytes = 0;
  bool fat12 = false;
};

Volume ReadVolume(const TempDir& dir, const Partition& c) {
  const std::string image =
      ReadFile(dir / "hardfile.aboot", static_cast<std::size_t>(c.Offset()) + 512);
  const std::string boot = image.substr(static_cast<std::size_t>(c.Offset()));
  Volume v;
  v.fat = Le16(boot, 14) * std::size_t{512};
  v.root = v.fat + static_cast<unsigned char>(boot[16]) * Le16(boot, 22) * std::size_t{512};
  const std::size_t data = v.root + Le16(boot, 17) * std::size_t{32};
  v.cluster_bytes = static_cast<unsigned char>(boot[13]) * std::size_t{512};
  std::uint32_t sectors = Le16(boot, 19);
  if (sectors == 0) sectors = Le32(boot, 32);
  v.fat12 = (sectors - data / 512) / static_cast<unsigned char>(boot[13]) < 4085;
  v.bytes = ReadFile(dir / "hardfile.aboot", static_cast<std::size_t>(c.Offset()) + data)
                .substr(static_cast<std::size_t>(c.Offset()));
  return v;
}

// The FAT's entry for `cluster`.
std::uint32_t Next(const Volume& v, std::uint32_t cluster) {
  if (!v.fat12) return Le16(v.bytes, v.fat + cluster * 2);
  const std::uint32_t pair = Le16(v.bytes, v.fat + cluster * 3 / 2);
  return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

// On a drive with no system yet, put leaves SYS its room: root entries 0 and 1, and the
// first 256 KiB of the data area.
void ExpectRoomKept(const TempDir& dir, const Partition& c) {
  const Volume v = ReadVolume(dir, c);
  for (std::size_t entry : {0, 1}) {
    const unsigned char first = static_cast<unsigned char>(v.bytes[v.root + entry * 32]);
    EXPECT_TRUE(first == 0x00 || first == 0xE5) << "put used root entry " << entry;
  }
  const std::uint32_t clusters = static_cast<std::uint32_t>(256 * 1024 / v.cluster_bytes);
  std::vector<std::uint32_t> used;
  for (std::uint32_t cluster = 2; cluster < 2 + clusters; ++cluster) {
    if (Next(v, cluster) != 0) used.push_back(cluster);
  }
  EXPECT_TRUE(used.empty()) << "put used " << used.size() << " of the first " << clusters
                            << " clusters, the first being cluster "
                            << (used.empty() ? 0 : used.front());
}

// On a logical drive, where no system can go, put keeps no room: the first file it put,
// `name` as stored, takes root entry 0 and the first data cluster.
void ExpectNoRoomKept(const TempDir& dir, const Partition& volume, const std::string& name) {
  const Volume v = ReadVolume(dir, volume);
  EXPECT_EQ(v.bytes.substr(v.root, 11), name) << "root entry 0";
  EXPECT_EQ(Le16(v.bytes, v.root + 26), 2u) << name << " does not start at the first cluster";
}

// The names DIR listed on COM1 for each pattern (after the line kDirNext PATTERN), "." and
// ".." left out, which no pattern of ours matches. A line of DIR's listing holds the name in
// its first eight columns and the extension in the three after a blank, then a size or <DIR>.
std::map<std::string, std::set<std::string>> DirNames(const std::string& serial) {
  std::map<std::string, std::set<std::string>> listed;
  const std::regex entry("([^ ]{1,8}) *( [^ ]{1,3})? +(<DIR>|[0-9][0-9,.]*) .*");
  std::set<std::string>* names = nullptr;
  std::istringstream lines(serial);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind(kDirNext, 0) == 0) {
      names = &listed[line.substr(std::string(kDirNext).size())];
      continue;
    }
    if (line.rfind("QUARNEL-", 0) == 0) names = nullptr;
    if (names == nullptr || line.size() < 13 || line[8] != ' ' || !std::regex_match(line, entry)) {
      continue;
    }
    std::string name = line.substr(0, 8);
    std::string ext = line.substr(9, 3);
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (name == "." || name == "..") continue;
    names->insert(ext.empty() ? name : name.append(".").append(ext));
  }
  return listed;
}

// The names our ls lists for `path`: none where it finds nothing.
std::set<std::string> LsNames(const TempDir& dir, const std::string& path) {
  std::set<std::string> names;
  Result r = drive::RunDrive(dir, "ls hardfile.aboot '" + path + "'");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 13 || line[0] == ' ') continue;
    std::string name = line.substr(0, 8);
    std::string ext = line.substr(9, 3);
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    names.insert(ext.empty() ? name : name.append(".").append(ext));
  }
  EXPECT_TRUE(r.status == 0 || (r.status == 1 && names.empty())) << path << ": " << r.out;
  return names;
}

// Each pattern lists the same names under DOS's DIR as under our ls. Ours, as MS-DOS's DIR,
// reads a pattern without a dot as taking any extension; a DIR that reads it as taking none
// is compared with our ls of the pattern with a dot added.
void ExpectDirMatches(const Dos& dos, const TempDir& dir, const std::string& serial, char letter) {
  const std::map<std::string, std::set<std::string>> listed = DirNames(serial);
  for (const char* pattern : kPatterns) {
    SCOPED_TRACE(std::string("DIR ") + pattern);
    const auto theirs = listed.find(pattern);
    if (theirs == listed.end()) {
      ADD_FAILURE() << "DOS ran no DIR of " << pattern;
      continue;
    }
    std::string ours = std::string(1, letter) + ":\\PAT\\" + pattern;
    if (!dos.dir_any_extension && ours.find('.') == std::string::npos) ours += ".";
    std::string shown;
    for (const std::string& n : theirs->second) shown += " " + n;
    EXPECT_EQ(LsNames(dir, ours), theirs->second) << "ls " << ours << "; DIR lists:" << shown;
  }
}

// Old DOSes load IO.SYS from the first data cluster, whole, named by root entry 0, and
// MSDOS.SYS next.
void ExpectOldSystemFirst(const TempDir& dir, const Partition& c) {
  const Volume v = ReadVolume(dir, c);
  EXPECT_EQ(v.bytes.substr(v.root, 11), "IO      SYS");
  EXPECT_EQ(v.bytes.substr(v.root + 32, 11), "MSDOS   SYS");
  std::uint32_t cluster = Le16(v.bytes, v.root + 26);
  EXPECT_EQ(cluster, 2u) << "IO.SYS does not start at the first data cluster";
  // Along its chain, each cluster the next one; a chain that never ends stops at the bound.
  const std::uint32_t end = v.fat12 ? 0xFF8 : 0xFFF8;
  std::uint32_t next = Next(v, cluster);
  for (int steps = 0; next >= 2 && next < end && steps < 4096; ++steps) {
    EXPECT_EQ(next, cluster + 1) << "IO.SYS is not in one piece";
    cluster = next;
    next = Next(v, cluster);
  }
  EXPECT_GE(next, end) << "IO.SYS's chain does not end";
}

// Judges what DOS reported at a boot of the drive alone: it ran the newest AUTOEXEC.BAT,
// typed `typed`, and its CHKDSK found nothing wrong, `files` files of ours and our folders,
// and the free room that mtools finds. False when the boot never got to CHKDSK.
bool ExpectReported(const Dos& dos, const TempDir& dir, const Run& run, const Drive& drive,
                    const Partition& volume, const std::string& typed, int files) {
  const std::string& serial = run.serial;
  const std::size_t from = serial.find(kChkdskNext);
  if (serial.find("QUARNEL-STALE") != std::string::npos || from == std::string::npos) {
    ADD_FAILURE() << "the drive did not boot on its own, or it ran an old AUTOEXEC.BAT, or "
                     "that stopped before CHKDSK:\n"
                  << run.said;
    return false;
  }
  EXPECT_EQ(serial.substr(0, from), typed) << "TYPE's copies differ";
  const std::size_t begin = serial.find('\n', from) + 1;
  std::size_t end = serial.find(kDirNext, begin);
  if (end == std::string::npos) end = serial.rfind(kDone);
  EXPECT_NE(end, std::string::npos) << "CHKDSK never ended (it asks when it finds errors):\n"
                                    << run.said;
  const std::string text = serial.substr(begin, end - begin);
  const Report report = ReadReport(dos, text);
  const bool system = drive.letter == 'C';
  std::string problems;
  for (const std::string& line : report.problems) problems += "  " + line + "\n";
  EXPECT_TRUE(report.problems.empty()) << "CHKDSK reports:\n" << problems << "in:\n" << text;
  EXPECT_EQ(report.files, files + (system ? 1 + dos.system_files : 0)) << text;
  EXPECT_EQ(report.directories, kOurFolders) << text;
  EXPECT_EQ(report.hidden_files, system ? dos.hidden_files : -1) << text;
  EXPECT_EQ(report.free_bytes, MtoolsFree(dir, volume)) << text;
  return true;
}

// Puts `files` (in the folder host) into the folder `path` of the image; false when it fails.
bool Put(const TempDir& dir, const std::string& files, const std::string& path,
         const std::string& options = "") {
  Result r = drive::RunDrive(
      dir, "put " + options + " ../hardfile.aboot " + files + " '" + path + "'", "host");
  EXPECT_EQ(r.status, 0) << "put " << options << (options.empty() ? "" : " ") << files << " "
                         << path << ": " << r.out;
  return r.status == 0;
}

// The whole life of one drive under one DOS.
void Judge(const Dos& dos, const std::string& floppy, const Drive& drive) {
  TempDir dir;
  const std::string x = std::string(1, drive.letter) + ":\\";
  // 1. A drive made and formatted by us, and filled by put while it holds no system yet.
  drive::MakeImage(dir, drive.chs);
  Result r = Shell(FormatCommand() + " " + drive.options + " hardfile.aboot", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Partition> volumes = Volumes(dir);
  const std::size_t index = static_cast<std::size_t>(drive.letter - 'C');
  ASSERT_GT(volumes.size(), index) << "no " << x << " on the drive";
  const Partition& c = volumes[0];
  const Partition& volume = volumes[index];
  ASSERT_EQ(Shell("mkdir -p host/DOCS/MORE host/PAT/HDIR back tree", dir.Path()).status, 0);
  for (const char* name : kPatternFiles) WriteFile(dir / (std::string("host/PAT/") + name), name);
  WriteFile(dir / "host/HELLO.TXT", kHello);
  WriteFile(dir / "host/DOCS/NOTE.TXT", kNote);
  WriteFile(dir / "host/DOCS/MORE/LAST.TXT", kLast);
  WriteFile(dir / "host/DOCS/DATA.BIN", Binary());
  const std::time_t made = Mtime(dir / "host/DOCS/DATA.BIN");
  // An AUTOEXEC.BAT that the one put after SYS must replace: a boot that runs it fails.
  WriteFile(dir / "host/AUTOEXEC.BAT", "ECHO QUARNEL-STALE > COM1\r\n");
  if (!Put(dir, "HELLO.TXT DOCS PAT", x) || !Put(dir, "AUTOEXEC.BAT", "C:\\")) return;
  ExpectRoomKept(dir, c);
  if (index != 0) ExpectNoRoomKept(dir, volume, "HELLO   TXT");

  // 2. DOS from its floppy puts its system on C:.
  r = Shell("gzip -dc '" + floppy + "' > floppy.img", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  WriteFile(dir / "AUTOEXEC.BAT", dos.install);
  r = Shell("mcopy -o -i floppy.img AUTOEXEC.BAT ::AUTOEXEC.BAT", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  Run run = Boot(dir, drive.chs, true);
  ASSERT_NE(run.serial.find(kDone), std::string::npos) << "the floppy's AUTOEXEC.BAT never ended:\n"
                                                       << run.said;
  if (dos.old_system) ExpectOldSystemFirst(dir, c);
  ASSERT_EQ(Shell("rm floppy.img", dir.Path()).status, 0);

  // 3. The drive boots alone and runs the AUTOEXEC.BAT put gives it over the first one.
  WriteFile(dir / "host/AUTOEXEC.BAT", On(FirstBoot(), drive.letter));
  if (!Put(dir, "AUTOEXEC.BAT", "C:\\", "--overwrite")) return;
  run = Boot(dir, drive.chs, false);
  if (!ExpectReported(dos, dir, run, drive, volume, std::string(kHello) + kNote + kLast,
                      kFirstFiles)) {
    return;
  }
  ExpectDirMatches(dos, dir, run.serial, drive.letter);

  // 4. A file put into DOS's folder, where DOS left a hole, and typed at the next boot.
  WriteFile(dir / "host/LATER.TXT", Later());
  WriteFile(dir / "host/M\xC3\xBCller.txt", kHello);  // Müller.txt, MÜLLER.TXT on the drive
  WriteFile(dir / "host/AUTOEXEC.BAT", On(kSecondBoot, drive.letter));
  if (!Put(dir, "LATER.TXT 'M\xC3\xBCller.txt'", x + "NEWDIR") ||
      !Put(dir, "AUTOEXEC.BAT", "C:\\", "--overwrite")) {
    return;
  }
  run = Boot(dir, drive.chs, false);
  if (ExpectReported(dos, dir, run, drive, volume, Later(), kSecondFiles)) {
    // DOS's DIR lists the name we put, its bytes read as code page 437 by Python's codec.
    const std::size_t at = run.serial.find(kDirNext);
    WriteFile(dir / "dir.out", run.serial.substr(at == std::string::npos ? 0 : at));
    r = Shell(
        "python3 -c 'import sys; sys.stdout.buffer.write(open(\"dir.out\", \"rb\").read()"
        ".decode(\"cp437\").encode())'",
        dir.Path());
    EXPECT_NE(r.out.find("\nM\xC3\x9CLLER   TXT "), std::string::npos) << r.out;
  }

  // 5. What DOS wrote, read back by get, byte for byte; the drive clean to us and fsck.fat.
  r = drive::RunDrive(
      dir, "get hardfile.aboot '" + x + "NEWDIR\\DATA.BIN' '" + x + "NEWDIR\\ECHO.TXT' back");
  EXPECT_EQ(r.status, 0) << "get: " << r.out;
  EXPECT_TRUE(Got(dir, "back", "DATA.BIN") == Binary()) << "DOS's copy of DATA.BIN differs";
  EXPECT_EQ(Got(dir, "back", "ECHO.TXT"), kEchoed);
  // The times DOS keeps, to its two seconds: COPY keeps the time put gave DATA.BIN, and
  // ECHO.TXT has the time of DOS's clock, which mtools reads (to the minute) as get does.
  if (Exists(dir / "back/DATA.BIN") && Exists(dir / "back/ECHO.TXT")) {
    EXPECT_NEAR(Mtime(dir / "back/DATA.BIN"), made, 2);
    EXPECT_EQ(Mtime(dir / "back/ECHO.TXT") / 60, MtoolsMinute(dir, volume, "NEWDIR/ECHO.TXT"));
  }
  // The whole folder DOS made, with the file put into it later.
  r = drive::RunDrive(dir, "get hardfile.aboot '" + x + "NEWDIR' tree");
  EXPECT_EQ(r.status, 0) << "get of a folder: " << r.out;
  EXPECT_TRUE(Got(dir, "tree/NEWDIR", "DATA.BIN") == Binary());
  EXPECT_EQ(Got(dir, "tree/NEWDIR", "ECHO.TXT"), kEchoed);
  EXPECT_EQ(Got(dir, "tree/NEWDIR", "LATER.TXT"), Later());
  EXPECT_EQ(Got(dir, "tree/NEWDIR", "M\xC3\x9CLLER.TXT"), kHello);  // a UTF-8 host name
  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << "check: " << r.out;
  for (const Partition& judged : {c, volume}) {
    r = drive::Fsck(dir, judged.start, judged.sectors);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Skips the test, saying why, unless the floppy of `dos` and the tools to boot it are here;
// the floppy's path in `floppy`.
void NeedDos(const Dos& dos, std::string& floppy) {
  const char* named = std::getenv(dos.floppy_variable);
  if (named == nullptr || *named == '\0') {
    GTEST_SKIP() << dos.floppy_variable << " names no " << dos.name
                 << " floppy (floppy.img.gz); scripts/check sets it where ../shared/ has one";
  }
  if (!Exists(named)) GTEST_SKIP() << dos.floppy_variable << ": no such file: " << named;
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, python3, mtools and fsck.fat";
  floppy = named;
}

// Runs Judge for `dos` on `drive`, or says why it cannot.
void JudgeOn(const Dos& dos, const Drive& drive) {
  std::string floppy;
  NeedDos(dos, floppy);
  if (floppy.empty()) return;
  SCOPED_TRACE(std::string(dos.name) + " on " + drive.chs + (*drive.options ? " " : "") +
               drive.options + ", " + drive.letter + ": " + drive.what);
  Judge(dos, floppy, drive);
}

// CHKDSK reports as each DOS wrote them to COM1 (some cut short), clean and damaged: every
// line of a clean one is known and gives its figures; a damaged one shows its problems.
TEST(ChkdskReport, ReadsTheFiguresOfACleanReportAndKeepsEveryOtherLine) {
  struct Case {
    const Dos& dos;
    const char* text;
    std::size_t problems;
    int files;
    int directories;
    int hidden_files;
    std::int64_t free_bytes;
  };
  const Case cases[] = {
      {kFreedos,
       "ChkDsk beta 0.9.2\r\nCopyright 2002, 2003, 2009 Imre Leber under the GNU GPL\r\n\r\n"
       "Elapsed time: 1s\r\nThe disk serial number is 1EF2-C17\r\n\r\n"
       "        667.648 bytes total drive size\r\n\r\n"
       "        221.184 bytes in a total of 9 files\r\n         12.288 bytes in 3 directories\r\n"
       "        193.699 total size of files\r\n        434.176 bytes available on the volume\r\n"
       "\r\n          4.096 bytes in every cluster\r\n            163 total number of clusters\r\n"
       "            106 number of free clusters\r\n",
       0, 9, 3, -1, 434176},
      {kFreedos,
       "ChkDsk beta 0.9.2\r\n\r\nFound 1 lost clusters in 1 chains\r\n\r\n\r\n"
       "Errors were found. You did not use the /F switch. Errors are not corrected\r\n\r\n"
       "        225.280 bytes in a total of 10 files\r\n",
       2, 10, -1, -1, -1},
      {kMsdos,
       "Volume Serial Number is 0C17-1E09\r\n\r\n  16709632 bytes total disk space\r\n"
       "     73728 bytes in 2 hidden files\r\n      4096 bytes in 2 directories\r\n"
       "     75776 bytes in 7 user files\r\n  16556032 bytes available on disk\r\n\r\n"
       "      2048 bytes in each allocation unit\r\n      8159 total allocation units on disk\r\n"
       "      8084 available allocation units on disk\r\n\r\n    655360 total bytes memory\r\n"
       "    589216 bytes free\r\n",
       0, 7, 2, 2, 16556032},
      {kMsdos,
       "Volume Serial Number is 2717-1E14\r\nErrors found, F parameter not specified\r\n"
       "Corrections will not be written to disk\r\n\r\n\r\n\r\n"
       "Convert lost chains to files (Y/N)?",
       3, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Report report = ReadReport(c.dos, c.text);
    EXPECT_EQ(report.problems.size(), c.problems);
    EXPECT_EQ(report.files, c.files);
    EXPECT_EQ(report.directories, c.directories);
    EXPECT_EQ(report.hidden_files, c.hidden_files);
    EXPECT_EQ(report.free_bytes, c.free_bytes);
  }
}

// The offset in the image of the root entry named `name` (11 characters as stored) of `v`.
std::int64_t RootEntry(const Partition& c, const Volume& v, const std::string& name) {
  for (std::size_t at = v.root; at + 32 <= v.bytes.size(); at += 32) {
    if (v.bytes.compare(at, 11, name) == 0) return c.Offset() + static_cast<std::int64_t>(at);
  }
  ADD_FAILURE() << "no root entry " << name;
  return c.Offset() + static_cast<std::int64_t>(v.root);
}

// A drive left damaged as a cut DOS leaves it (a size beyond its chain, two files sharing
// clusters, one name twice, a lost chain, FAT copies apart), mended by repair and then judged
// by MS-DOS 4.00's own CHKDSK, started from its floppy: one boot.
TEST(RepairedDrive, MsDosChkdskFindsNothingWrong) {
  std::string floppy;
  NeedDos(kMsdos, floppy);
  if (IsSkipped()) return;
  TempDir dir;
  const std::string chs = "64,16,32";
  drive::MakeImage(dir, chs);
  Result r = Shell(FormatCommand() + " hardfile.aboot", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Shell("mkdir -p host/DOCS", dir.Path()).status, 0);
  WriteFile(dir / "host/HELLO.TXT", kHello);
  WriteFile(dir / "host/NOTE.TXT", kNote);
  WriteFile(dir / "host/DATA.BIN", Binary());
  WriteFile(dir / "host/DOCS/LAST.TXT", kLast);
  if (!Put(dir, "HELLO.TXT NOTE.TXT DATA.BIN DOCS", "C:\\")) return;
  const Partition c = Volumes(dir).at(0);
  const Volume v = ReadVolume(dir, c);
  const std::int64_t hello = RootEntry(c, v, "HELLO   TXT");
  const std::int64_t note = RootEntry(c, v, "NOTE    TXT");
  const std::uint32_t data =
      Le16(v.bytes, static_cast<std::size_t>(RootEntry(c, v, "DATA    BIN") - c.Offset()) + 26);
  const auto patch = [&](std::int64_t at, const std::string& bytes) {
    std::fstream f(dir / "hardfile.aboot", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
  };
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
  };
  ASSERT_FALSE(v.fat12);
  patch(hello + 28, le(50000, 4));    // its size beyond its chain
  patch(note + 26, le(data + 1, 2));  // into DATA.BIN's second cluster
  patch(note, "HELLO   TXT");         // and HELLO.TXT's name
  patch(c.Offset() + static_cast<std::int64_t>(v.fat) + 2 * 3000, le(0xFFFF, 2));  // lost
  r = drive::RunDrive(dir, "repair hardfile.aboot");
  ASSERT_EQ(r.status, 0) << r.out;
  r = drive::Fsck(dir, c.start, c.sectors);
  EXPECT_EQ(r.status, 0) << r.out;

  r = Shell("gzip -dc '" + floppy + "' > floppy.img", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  WriteFile(dir / "AUTOEXEC.BAT", std::string("ECHO ") + kChkdskNext +
                                      " > COM1\r\nCHKDSK C: > COM1\r\nECHO " + kDone +
                                      " > COM1\r\n");
  r = Shell("mcopy -o -i floppy.img AUTOEXEC.BAT ::AUTOEXEC.BAT", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const ::Run run = Boot(dir, chs, true);
  const std::size_t from = run.serial.find(kChkdskNext);
  const std::size_t end = run.serial.find(kDone);
  ASSERT_TRUE(from != std::string::npos && end != std::string::npos)
      << "CHKDSK never ended (it asks when it finds errors):\n"
      << run.serial << run.said;
  const std::size_t start = from + std::string(kChkdskNext).size();
  const Report report = ReadReport(kMsdos, run.serial.substr(start, end - start));
  std::string problems;
  for (const std::string& p : report.problems) problems += p + "\n";
  EXPECT_TRUE(report.problems.empty()) << "CHKDSK reports:\n" << problems;
  // HELLO.TXT, DATA.BIN, the renamed second HELLO.TXT, LAST.TXT, and FILE0000.CHK onward:
  // NOTE.TXT's old cluster, the tail of DATA.BIN that NOTE.TXT's chain ran on into (DATA.BIN
  // reads a copy of it now), and the lost one.
  EXPECT_EQ(report.files, 7) << run.serial;
  EXPECT_EQ(report.directories, 1) << run.serial;
}

// What MS-DOS 4.00 leaves when the disk starts to refuse writes: started from its floppy, it
// makes a folder and copies its files onto the drive while every write to the first sector of
// C:'s first FAT fails (qemu's blkdebug), and is told to Fail each one. Then the drive as DOS
// left it is repaired: the files put before are whole, byte for byte as mtools reads them, and
// fsck.fat and our check find nothing wrong.
TEST(RepairedDrive, WhatMsDosLeavesWhenAFatSectorRefusesWritesIsMended) {
  std::string floppy;
  NeedDos(kMsdos, floppy);
  if (IsSkipped()) return;
  TempDir dir;
  drive::MakeImage(dir, "64,16,32");
  Result r = Shell(FormatCommand() + " hardfile.aboot", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Shell("mkdir -p host", dir.Path()).status, 0);
  WriteFile(dir / "host/HELLO.TXT", kHello);
  WriteFile(dir / "host/DATA.BIN", Binary());
  if (!Put(dir, "HELLO.TXT DATA.BIN", "C:\\")) return;
  const Partition c = Volumes(dir).at(0);
  const Volume v = ReadVolume(dir, c);
  // The sector blkdebug counts in the image file: the drive area starts at its second.
  const std::int64_t fat_sector = c.start + static_cast<std::int64_t>(v.fat / 512) + 1;
  WriteFile(dir / "refuse.conf",
            "[inject-error]\nevent = \"write_aio\"\nerrno = \"5\"\n"
            "iotype = \"write\"\nsector = \"" +
                std::to_string(fat_sector) + "\"\n");
  r = Shell("gzip -dc '" + floppy + "' > floppy.img", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  WriteFile(
      dir / "AUTOEXEC.BAT",
      std::string("MD C:\\NEW\r\nCOPY A:\\*.* C:\\NEW > COM1\r\nECHO ") + kDone + " > COM1\r\n");
  r = Shell("mcopy -o -i floppy.img AUTOEXEC.BAT ::AUTOEXEC.BAT", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = Shell("QUARNEL_BLKDEBUG=\"$PWD/refuse.conf\" QUARNEL_KEY=f python3 '" + kDosPy +
                "' serial.out hardfile.aboot 64 16 32 " + kDone + " floppy.img",
            dir.Path());
  ASSERT_EQ(r.status, 0) << "DOS never ended its copy:\n" << r.out;

  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 1) << "the refused writes left nothing to mend:\n" << r.out;
  r = drive::RunDrive(dir, "repair hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = drive::Fsck(dir, c.start, c.sectors);
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Shell("mkdir -p back", dir.Path()).status, 0);
  r = drive::Mtools(dir, "MTOOLS_SKIP_CHECK=1 mcopy -n", c.Offset(),
                    "::HELLO.TXT ::DATA.BIN back/");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "back/HELLO.TXT"), kHello);
  EXPECT_TRUE(ReadFile(dir / "back/DATA.BIN") == Binary()) << "DATA.BIN differs";
}

// One case per drive, so that they run side by side.
class RealDos : public testing::TestWithParam<Drive> {};

TEST_P(RealDos, FreeDosSysBootsTheDriveThatPutFilledAndFindsItWhole) {
  JudgeOn(kFreedos, GetParam());
}

TEST_P(RealDos, MsDosSysFindsTheRoomPutKeptAndBootsTheDrive) { JudgeOn(kMsdos, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Drives, RealDos, testing::ValuesIn(kDrives),
                         [](const testing::TestParamInfo<Drive>& info) {
                           return std::string(info.param.name);
                         });

// Judges a boot of a resized drive alone: it got to CHKDSK, typed `typed` before it, and
// CHKDSK ended finding nothing wrong; `text` and `report` are what CHKDSK said. False when the
// boot never got to CHKDSK or CHKDSK never ended.
bool ResizedBootReported(const Dos& dos, const Run& run, const std::string& typed,
                         std::string& text, Report& report) {
  const std::size_t from = run.serial.find(kChkdskNext);
  if (from == std::string::npos) {
    ADD_FAILURE() << "the resized drive did not boot on its own:\n" << run.said;
    return false;
  }
  EXPECT_EQ(run.serial.substr(0, from), typed) << "TYPE's copy differs";
  const std::size_t begin = run.serial.find('\n', from) + 1;
  const std::size_t end = run.serial.rfind(kDone);
  if (end == std::string::npos) {
    ADD_FAILURE() << "CHKDSK never ended (it asks when it finds errors):\n" << run.said;
    return false;
  }
  text = run.serial.substr(begin, end - begin);
  report = ReadReport(dos, text);
  std::string problems;
  for (const std::string& line : report.problems) problems += "  " + line + "\n";
  EXPECT_TRUE(report.problems.empty()) << "CHKDSK reports:\n" << problems << "in:\n" << text;
  return true;
}

// A drive that boots, resized: made small with the DOS on it by quarnel-format, grown to
// 504 MiB (a FAT type and cluster size of another size), it boots alone with the new geometry,
// DOS types a file put before the resize, and its CHKDSK (put on the drive too) finds nothing
// wrong and the free room mtools finds. One boot per DOS.
void JudgeResized(const Dos& dos, const std::string& floppy, const std::string& from) {
  TempDir dir;
  const std::string to = "1024,16,63";
  drive::MakeImage(dir, from);
  Result r = Shell("gzip -dc '" + floppy +
                       "' > floppy.img && mkdir -p host/DOCS/MORE"
                       " && mcopy -i floppy.img '::CHKDSK.*' host/",
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  WriteFile(dir / "host/DOCS/MORE/LAST.TXT", kLast);
  WriteFile(dir / "host/DOCS/DATA.BIN", Binary());
  WriteFile(dir / "host/AUTOEXEC.BAT",
            "TYPE C:\\DOCS\\MORE\\LAST.TXT > COM1\r\nECHO QUARNEL-CHKDSK > COM1\r\n"
            "CHKDSK C: > COM1\r\nECHO QUARNEL-DONE > COM1\r\n");
  r = Shell(FormatCommand() +
                " --system floppy.img hardfile.aboot host/AUTOEXEC.BAT host/CHKDSK.*"
                " host/DOCS && rm floppy.img",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = drive::RunDrive(dir, "resize hardfile.aboot -chs " + to);
  ASSERT_EQ(r.status, 0) << "resize: " << r.out;
  const Run run = Boot(dir, to, false);
  std::string text;
  Report report;
  ASSERT_TRUE(ResizedBootReported(dos, run, kLast, text, report));
  EXPECT_EQ(report.directories, 2) << text;  // DOCS, DOCS\MORE
  EXPECT_EQ(report.free_bytes, MtoolsFree(dir, Volumes(dir).at(0))) << text;
}

// Runs JudgeResized for `dos`, or says why it cannot.
void JudgeResizedOn(const Dos& dos, const std::string& from) {
  std::string floppy;
  NeedDos(dos, floppy);
  if (floppy.empty()) return;
  JudgeResized(dos, floppy, from);
}

TEST(ResizedDrive, MsDosGrownFrom20MiBBootsAloneAndChkdskFindsNothing) {
  JudgeResizedOn(kMsdos, "615,4,17");
}

TEST(ResizedDrive, FreeDosGrownFromFat12BootsAloneAndChkdskFindsNothing) {
  JudgeResizedOn(kFreedos, "306,4,17");
}

// What DOS's own FDISK and FORMAT made, seen through mtools: each folder's entries (names,
// sizes, times) as mdir lists them with the free room left out, then every entry's attributes.
std::string MtoolsTree(const TempDir& dir, const Partition& c) {
  Result listed = drive::Mtools(dir, "mdir -/ -a", c.Offset(), "::");
  Result attributes = drive::Mtools(dir, "mattrib -/", c.Offset(), "::");
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(attributes.status, 0) << attributes.out;
  std::string tree;
  std::istringstream lines(listed.out + attributes.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" bytes free") == std::string::npos) tree += line + "\n";
  }
  return tree;
}

// The entries that a listing of a whole tree shows, ours (ls -r) or mdir's (-/ -a): each
// file's or folder's path from the root, with its size or <DIR>; "." and ".." left out. Both
// give a folder's entries under a line naming it, the name in the first eight columns and the
// extension in the three after a blank, then the size.
std::map<std::string, std::string> ListedTree(const std::string& listing) {
  std::map<std::string, std::string> tree;
  std::string folder;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    for (const std::string head : {" Folder of C:\\", "Directory for ::/"}) {
      if (line.rfind(head, 0) != 0) continue;
      folder = line.substr(head.size());
      for (char& ch : folder) ch = ch == '\\' ? '/' : ch;
      if (!folder.empty() && folder.back() != '/') folder += '/';
      line.clear();
    }
    if (line.size() < 13 || line[0] == ' ' || line[8] != ' ') continue;
    std::string name = line.substr(0, 8);
    std::string ext = line.substr(9, 3);
    name.erase(name.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (name == "." || name == "..") continue;
    std::istringstream rest(line.substr(12));
    std::string size;
    rest >> size;
    tree[folder + name + (ext.empty() ? "" : "." + ext)] = size;
  }
  return tree;
}

// Writes `bytes` into the image at byte `at`.
void PatchImage(const TempDir& dir, std::int64_t at, const std::string& bytes) {
  std::fstream f(dir / "hardfile.aboot", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << "no write at byte " << at;
}

// `value` as `count` bytes, the lowest first.
std::string LittleEndian(std::uint32_t value, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The geometry DOS's FDISK and FORMAT get (504 MiB: a partition of type 06 with clusters of
// 8 KiB), and the one the drive they made is resized to (a FAT12 volume of 10 MiB).
constexpr const char* kFdiskChs = "1024,16,63";
constexpr const char* kShrunkChs = "306,4,17";

// The floppy's AUTOEXEC.BAT at its second boot: FORMAT puts the system on the partition FDISK
// made at the first, then DOS fills the drive: a folder, a file ECHO writes into it, copies
// from the floppy, and the AUTOEXEC.BAT the drive boots with after its resize.
constexpr const char* kFormatBoot =
    "FORMAT C: /S /AUTOTEST\r\n"
    "MD C:\\DOCS\r\n"
    "ECHO Written by DOS> C:\\DOCS\\ECHO.TXT\r\n"
    "COPY A:\\COMMAND.COM C:\\DOCS > COM1\r\n"
    "COPY A:\\FDISK.EXE C:\\ > COM1\r\n"
    "COPY A:\\CHKDSK.COM C:\\ > COM1\r\n"
    "COPY A:\\RUN.BAT C:\\AUTOEXEC.BAT > COM1\r\n"
    "ECHO QUARNEL-DONE > COM1\r\n";
constexpr const char* kResizedBoot =
    "TYPE C:\\DOCS\\ECHO.TXT > COM1\r\n"
    "ECHO QUARNEL-CHKDSK > COM1\r\n"
    "CHKDSK C: > COM1\r\n"
    "ECHO QUARNEL-DONE > COM1\r\n";

// A drive that MS-DOS 4.00 made itself: started from its floppy, its FDISK makes an active
// primary partition over the empty drive, and after a restart its FORMAT puts the system on
// it and DOS copies files onto it. Our check finds it clean and our ls lists what mdir lists.
// Then one copy is damaged as a cut DOS leaves a drive (a lost chain, FAT copy 2 apart, a size
// beyond its chain: bytes written where the drive's own partition table and boot sector say)
// and repaired: fsck.fat finds it clean, every healthy file reads as before and a second
// repair writes nothing. The other copy is resized to a FAT12 drive: mtools reads the same
// tree, and it boots with no floppy, where DOS types a file and its CHKDSK finds nothing wrong.
// Three boots in all.
TEST(DosMadeDrive, FdiskAndFormatDriveIsRepairedAndResized) {
  std::string floppy;
  NeedDos(kMsdos, floppy);
  if (IsSkipped()) return;
  TempDir dir;
  drive::MakeImage(dir, kFdiskChs);
  Result r = Shell("gzip -dc '" + floppy + "' > floppy.img", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  WriteFile(dir / "AUTOEXEC.BAT", "FDISK 1 /PRI:2000 /Q > COM1\r\nECHO QUARNEL-DONE > COM1\r\n");
  r = Shell("mcopy -o -i floppy.img AUTOEXEC.BAT ::AUTOEXEC.BAT", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  ::Run run = Boot(dir, kFdiskChs, true);
  ASSERT_NE(run.serial.find(kDone), std::string::npos) << "FDISK never ended:\n" << run.said;
  ASSERT_EQ(Volumes(dir).size(), 1u) << "FDISK made no partition of DOS";
  WriteFile(dir / "AUTOEXEC.BAT", kFormatBoot);
  WriteFile(dir / "RUN.BAT", kResizedBoot);
  r = Shell("mcopy -o -i floppy.img AUTOEXEC.BAT RUN.BAT ::", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  run = Boot(dir, kFdiskChs, true);
  ASSERT_NE(run.serial.find(kDone), std::string::npos) << "FORMAT or a copy never ended:\n"
                                                       << run.said;

  // The drive as DOS made it: clean to us and to fsck.fat, listed alike by ls and mdir.
  const Partition c = Volumes(dir).at(0);
  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << "check of the drive DOS made: " << r.out;
  r = drive::Fsck(dir, c.start, c.sectors);
  ASSERT_EQ(r.status, 0) << "fsck.fat of the drive DOS made: " << r.out;
  r = drive::RunDrive(dir, "ls -r hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::map<std::string, std::string> ours = ListedTree(r.out);
  const Result listed = drive::Mtools(dir, "mdir -/ -a", c.Offset(), "::");
  EXPECT_EQ(ours, ListedTree(listed.out)) << "ls -r:\n" << r.out << "mdir:\n" << listed.out;
  EXPECT_EQ(ours.size(), 9u) << r.out;  // the system's three, DOCS and the five DOS put
  EXPECT_EQ(ours.count("DOCS/ECHO.TXT"), 1u) << r.out;
  EXPECT_EQ(ours.count("IO.SYS"), 1u) << r.out;
  const std::string tree = MtoolsTree(dir, c);
  r = Shell(
      "mkdir made && mcopy -s -n -i hardfile.aboot@@" + std::to_string(c.Offset()) + " '::*' made/",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "made/DOCS/ECHO.TXT"), kEchoed);
  TempDir resized;
  r = Shell("cp --sparse=always '" + (dir / "hardfile.aboot") + "' hardfile.aboot", resized.Path());
  ASSERT_EQ(r.status, 0) << r.out;

  // Damage, at offsets read from the partition table and the boot sector DOS wrote.
  const Volume v = ReadVolume(dir, c);
  ASSERT_FALSE(v.fat12) << "FORMAT made no FAT16 volume of 504 MiB";
  const std::string boot = ReadSector(dir, c.start);
  ASSERT_EQ(static_cast<unsigned char>(boot[16]), 2u) << "FORMAT made other than two FATs";
  const std::size_t fat_bytes = (v.root - v.fat) / 2;
  std::uint32_t sectors = Le16(boot, 19);
  if (sectors == 0) sectors = Le32(boot, 32);
  const std::uint32_t clusters =
      (sectors - static_cast<std::uint32_t>(v.bytes.size() / 512)) / (v.cluster_bytes / 512);
  std::uint32_t last = 2;
  for (std::uint32_t k = 2; k < clusters + 2; ++k) {
    if (Next(v, k) != 0) last = k;
  }
  ASSERT_LT(last + 20, clusters) << "the drive DOS made is full";
  // A lost chain of two clusters, in both FATs, its bytes a pattern.
  const std::uint32_t lost = last + 10;
  std::string pattern(2 * v.cluster_bytes, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
  const std::int64_t fat = c.Offset() + static_cast<std::int64_t>(v.fat);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    const std::int64_t at = fat + static_cast<std::int64_t>(copy * fat_bytes + lost * 2);
    PatchImage(dir, at, LittleEndian(lost + 1, 2) + LittleEndian(0xFFFF, 2));
  }
  PatchImage(dir,
             c.Offset() + static_cast<std::int64_t>(v.bytes.size() + (lost - 2) * v.cluster_bytes),
             pattern);
  // FAT copy 2 apart from the first: a free cluster in use in it alone.
  PatchImage(dir, fat + static_cast<std::int64_t>(fat_bytes + (lost + 5) * 2),
             LittleEndian(0xFFFF, 2));
  // DOCS\ECHO.TXT, third in DOCS's first sector, longer than its one cluster.
  const std::uint32_t docs =
      Le16(v.bytes, static_cast<std::size_t>(RootEntry(c, v, "DOCS       ") - c.Offset()) + 26);
  const std::int64_t docs_sector =
      c.start +
      static_cast<std::int64_t>(v.bytes.size() / 512 + (docs - 2) * (v.cluster_bytes / 512));
  ASSERT_EQ(ReadSector(dir, docs_sector).substr(64, 11), "ECHO    TXT");
  PatchImage(dir, 512 + docs_sector * 512 + 64 + 28, LittleEndian(50000, 4));
  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 1) << "check finds no damage:\n" << r.out;

  // Repaired: clean, every healthy file as DOS wrote it, the lost chain's bytes saved.
  r = drive::RunDrive(dir, "repair hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* says : {"C:\\DOCS\\ECHO.TXT: its size set to 8192 bytes",
                           "C:\\FILE0000.CHK: 2 lost clusters from cluster"}) {
    EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
  }
  r = drive::Fsck(dir, c.start, c.sectors);
  EXPECT_EQ(r.status, 0) << "fsck.fat after repair: " << r.out;
  r = Shell("mkdir mended && mcopy -s -n -i hardfile.aboot@@" + std::to_string(c.Offset()) +
                " '::*' mended/ && diff -r -x ECHO.TXT -x FILE0000.CHK made mended",
            dir.Path());
  EXPECT_EQ(r.status, 0) << "a healthy file differs after repair: " << r.out;
  const std::string echo = ReadFile(dir / "mended/DOCS/ECHO.TXT");
  EXPECT_EQ(echo.size(), v.cluster_bytes);
  EXPECT_EQ(echo.substr(0, std::string(kEchoed).size()), kEchoed);
  EXPECT_TRUE(ReadFile(dir / "mended/FILE0000.CHK") == pattern) << "the lost chain's bytes";
  r = Shell("cp --sparse=always hardfile.aboot once.aboot", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = drive::RunDrive(dir, "repair hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Shell("cmp once.aboot hardfile.aboot", dir.Path());
  EXPECT_EQ(r.status, 0) << "a second repair wrote: " << r.out;

  // Resized: the same tree, and it boots alone, clean to DOS's CHKDSK.
  r = drive::RunDrive(resized, std::string("resize hardfile.aboot -chs ") + kShrunkChs);
  ASSERT_EQ(r.status, 0) << "resize of the drive DOS made: " << r.out;
  const Partition shrunk = Volumes(resized).at(0);
  EXPECT_TRUE(ReadVolume(resized, shrunk).fat12);
  EXPECT_EQ(MtoolsTree(resized, shrunk), tree);
  r = Shell("mkdir moved && mcopy -s -n -i hardfile.aboot@@" + std::to_string(shrunk.Offset()) +
                " '::*' moved/ && diff -r '" + (dir / "made") + "' moved",
            resized.Path());
  EXPECT_EQ(r.status, 0) << "a file differs after resize: " << r.out;
  r = drive::Fsck(resized, shrunk.start, shrunk.sectors);
  EXPECT_EQ(r.status, 0) << "fsck.fat after resize: " << r.out;
  run = Boot(resized, kShrunkChs, false);
  std::string text;
  Report report;
  ASSERT_TRUE(ResizedBootReported(kMsdos, run, kEchoed, text, report));
  EXPECT_EQ(report.hidden_files, 2) << text;  // IO.SYS, MSDOS.SYS
  EXPECT_EQ(report.files, 6) << text;
  EXPECT_EQ(report.directories, 1) << text;
  EXPECT_EQ(report.free_bytes, MtoolsFree(resized, shrunk)) << text;
}

}  // namespace
