// quarnel-drive under failing system calls (strace's fault injection), and the order of its
// writes and flushes, and quarnel-format's, as strace records them. A failure of any call at any
// point of put, rm and an overwrite ends the run with status 1 and a message naming the file,
// leaves every file that was there whole, and leaves no damage that fsck.fat finds beyond lost
// clusters; each write that a later step relies on is on the disk before that step begins.
// A failure of any call on the host files of a get --overwrite, or a file-size limit, leaves
// each of them as it was or whole and new, and nothing under a temporary name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;

// A small drive, so that a run makes few calls: C: of 32,4,17 starts at the second track.
constexpr const char* kGeometry = "32,4,17";
constexpr std::int64_t kStart = 17;
constexpr std::int64_t kSectors = std::int64_t{32} * 4 * 17 - kStart;
constexpr std::int64_t kVolume = 512 + kStart * 512;
constexpr const char* kImage = "hardfile.aboot";

// A file on the drive and the host file that holds its bytes; an empty host file: not there.
struct Held {
  const char* dos;
  const char* host;
};

// What is on the drive before each command.
constexpr Held kBefore[] = {
    {"KEEP.TXT", "keep.txt"},
    {"OLD/A.BIN", "old/a.bin"},
    {"OLD/SUB/B.TXT", "old/sub/b.txt"},
    {"GONE.BIN", "gone.bin"},
    {"NEW.TXT", ""},
    {"NEWDIR/N1.BIN", ""},
    {"NEWDIR/N2.TXT", ""},
    {"IO.SYS", ""},
    {"MSDOS.SYS", ""},
    {"COMMAND.COM", ""},
    {"KERNEL.SYS", ""},
};

// The system files among them: a system stands on the drive whole or not at all.
constexpr const char* kSystemFiles[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "KERNEL.SYS"};

// A drive that quarnel-format filled, and the host files the commands copy in: a system of
// MS-DOS's names (made-up bytes), the same with another IO.SYS (of as many clusters: the
// change that follows a failed run may take the cluster behind the pair), and one of FreeDOS's
// names.
void MakeFilled(const TempDir& dir) {
  drive::MakeImage(dir, kGeometry);
  Result r = Shell(
      "printf 'Keep\\r\\n' > keep.txt && mkdir -p old/sub newdir fresh"
      " && head -c 5000 /dev/urandom > old/a.bin && printf x > old/sub/b.txt"
      " && head -c 3000 /dev/urandom > gone.bin && printf 'New\\r\\n' > new.txt"
      " && head -c 9000 /dev/urandom > newdir/n1.bin && printf 'Two\\r\\n' > newdir/n2.txt"
      " && head -c 10000 /dev/urandom > fresh/keep.txt && mkdir system newer freedos"
      " && head -c 9000 /dev/urandom > system/IO.SYS && head -c 7000 /dev/urandom >"
      " system/MSDOS.SYS && head -c 6000 /dev/urandom > system/COMMAND.COM"
      " && cp system/MSDOS.SYS system/COMMAND.COM newer/ && head -c 11000 /dev/urandom >"
      " newer/IO.SYS && head -c 12000 /dev/urandom > freedos/KERNEL.SYS"
      " && head -c 8000 /dev/urandom > freedos/COMMAND.COM && '" +
          FormatExecutable() + "' hardfile.aboot keep.txt old gone.bin >/dev/null",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// The same drive with the system of `system/` on it, put by sys.
void MakeWithMsDos(const TempDir& dir) {
  MakeFilled(dir);
  Result r = RunDrive(dir, "sys hardfile.aboot system");
  ASSERT_EQ(r.status, 0) << r.out;
}

// The same drive with FreeDOS's files from the first data cluster on, where mtools puts them
// (as a DOS's own SYS may: in the room that MS-DOS's pair needs), behind our loader for it,
// taken from another drive that sys gave it.
void MakeWithFreeDosFirst(const TempDir& dir) {
  MakeFilled(dir);
  const std::string boot = std::to_string(kVolume);
  const std::string code = std::to_string(kVolume + 62);
  Result r = Shell(
      "mkdir other && cd other && '" QUARNEL_EXE "' -y -chs " + std::string(kGeometry) +
          " >/dev/null && '" + FormatExecutable() + "' hardfile.aboot >/dev/null && '" +
          DriveExecutable() +
          "' sys hardfile.aboot ../freedos >/dev/null && cd .."
          " && dd if=other/hardfile.aboot of=hardfile.aboot bs=1 skip=" +
          boot + " seek=" + boot +
          " count=3 conv=notrunc 2>/dev/null && dd if=other/hardfile.aboot of=hardfile.aboot bs=1"
          " skip=" +
          code + " seek=" + code +
          " count=448 conv=notrunc 2>/dev/null && rm -r other"
          " && MTOOLS_SKIP_CHECK=1 mcopy -i hardfile.aboot@@" +
          boot + " freedos/KERNEL.SYS freedos/COMMAND.COM ::",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
}

// A command, and what its files hold once it is done (the others stay as they were).
struct Case {
  const char* name;
  const char* arguments;  // of quarnel-drive
  std::vector<Held> after;
  const char* order;       // its writes and flushes: D data, F FAT, E folder entries, | a flush
  bool boot_last = false;  // it writes the boot sector (B) last: a new one only over the whole
  void (*make)(const TempDir&) = MakeFilled;  // the drive before it
  std::vector<Held> before = {};              // what differs from kBefore there
  bool clears_first = false;  // the old system goes first: a cut may leave no system at all
};

const Case kCases[] = {
    {"put",
     "put hardfile.aboot new.txt newdir 'C:\\'",
     {{"NEW.TXT", "new.txt"},
      {"NEWDIR/N1.BIN", "newdir/n1.bin"},
      {"NEWDIR/N2.TXT", "newdir/n2.txt"}},
     "D|F|E|"},
    {"rm", "rm hardfile.aboot 'C:\\GONE.BIN'", {{"GONE.BIN", ""}}, "E|F|"},
    {"rmtree",
     "rm -r hardfile.aboot 'C:\\OLD'",
     {{"OLD/A.BIN", ""}, {"OLD/SUB/B.TXT", ""}},
     "E|F|"},
    {"overwrite",
     "put --overwrite hardfile.aboot fresh/keep.txt 'C:\\'",
     {{"KEEP.TXT", "fresh/keep.txt"}},
     "D|F|E|F|"},
    {"sys",
     "sys hardfile.aboot system",
     {{"IO.SYS", "system/IO.SYS"},
      {"MSDOS.SYS", "system/MSDOS.SYS"},
      {"COMMAND.COM", "system/COMMAND.COM"}},
     "D|F|E|B|",
     true},
    // The same DOS again with another IO.SYS: the old pair goes first, for the new one takes
    // its entries and clusters; the boot sector keeps its loader.
    {"sysagain",
     "sys hardfile.aboot newer",
     {{"IO.SYS", "newer/IO.SYS"}},
     "E|F|D|F|E|B|",
     false,
     MakeWithMsDos,
     {{"IO.SYS", "system/IO.SYS"},
      {"MSDOS.SYS", "system/MSDOS.SYS"},
      {"COMMAND.COM", "system/COMMAND.COM"}},
     true},
    // FreeDOS over MS-DOS: its kernel goes anywhere, so all of it is one change.
    {"sysfreedos",
     "sys --overwrite hardfile.aboot freedos",
     {{"IO.SYS", ""},
      {"MSDOS.SYS", ""},
      {"KERNEL.SYS", "freedos/KERNEL.SYS"},
      {"COMMAND.COM", "freedos/COMMAND.COM"}},
     "D|F|E|F|B|",
     true,
     MakeWithMsDos,
     {{"IO.SYS", "system/IO.SYS"},
      {"MSDOS.SYS", "system/MSDOS.SYS"},
      {"COMMAND.COM", "system/COMMAND.COM"}}},
    // MS-DOS over a FreeDOS whose files hold the first clusters: those go first.
    {"sysmsdos",
     "sys --overwrite hardfile.aboot system",
     {{"KERNEL.SYS", ""},
      {"IO.SYS", "system/IO.SYS"},
      {"MSDOS.SYS", "system/MSDOS.SYS"},
      {"COMMAND.COM", "system/COMMAND.COM"}},
     "E|F|D|F|E|B|",
     true,
     MakeWithFreeDosFirst,
     {{"KERNEL.SYS", "freedos/KERNEL.SYS"}, {"COMMAND.COM", "freedos/COMMAND.COM"}},
     true},
};

// A case as test names and messages show it.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The host file that holds `dos` before the command and after it.
std::string HostBefore(const Case& c, const std::string& dos) {
  for (const Held& h : c.before) {
    if (dos == h.dos) return h.host;
  }
  for (const Held& h : kBefore) {
    if (dos == h.dos) return h.host;
  }
  return "";
}
std::string HostAfter(const Case& c, const std::string& dos) {
  for (const Held& h : c.after) {
    if (dos == h.dos) return h.host;
  }
  return HostBefore(c, dos);
}

// One system call of a run as strace logged it, and what it concerned.
struct Call {
  std::string kind;
  std::string line;
  std::string path;  // the file it opened or used, where the log tells
  int number = 0;    // of the calls of its kind in the whole run, from 1, as strace counts them
};

// The calls of a run, from the opening of the image on: those before are the dynamic
// loader's and the C library's start, which a sanitizer build has more of.
std::vector<Call> TracedCalls(const TempDir& dir) {
  std::vector<Call> calls;
  std::map<std::string, std::string> open;  // descriptor: path
  std::map<std::string, int> counted;
  bool own = false;
  std::istringstream lines(ReadFile(dir / "trace"));
  static const std::regex kOpening(R"re(^\d+ +openat\(AT_FDCWD, "([^"]*)")re");
  static const std::regex kOpened(R"re(\) = (\d+)$)re");
  static const std::regex kOnFd(R"(^\d+ +[a-z0-9_]+\((\d+)[,)])");
  for (std::string line; std::getline(lines, line);) {
    const std::string kind = drive::TracedCall(line);
    if (kind.empty()) continue;
    const int number = ++counted[kind];
    std::smatch m;
    std::string path;
    if (std::regex_search(line, m, kOpening)) {
      path = m[1];
      if (std::regex_search(line, m, kOpened)) open[m[1]] = path;
    } else if (std::regex_search(line, m, kOnFd) && open.count(m[1]) != 0) {
      path = open[m[1]];
    } else if (kind == "newfstatat" && line.find("AT_FDCWD, \"") != std::string::npos) {
      path = line.substr(line.find('"') + 1);
      path = path.substr(0, path.find('"'));
    }
    own = own || (kind == "openat" && path == kImage);
    if (own) calls.push_back({kind, line, path, number});
  }
  return calls;
}

// Where each part of the drive lies, read from its table and C:'s boot sector, and the
// clusters of the folders that were there before a command.
struct Layout {
  std::int64_t start = 0;  // C:'s first sector in the drive area
  std::int64_t reserved = 0, fats = 0, fat_sectors = 0, root_sectors = 0, cluster_sectors = 1;
  std::int64_t sectors = 0;
  std::set<std::int64_t> folders;
};

std::int64_t Le(const std::string& b, std::size_t at, int bytes) {
  std::int64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

Layout LayoutOf(const TempDir& dir, const std::vector<std::string>& folders) {
  const std::string image = ReadFile(dir / kImage);
  Layout l;
  l.start = Le(image, 512 + 446 + 8, 4);
  const std::size_t boot = 512 + static_cast<std::size_t>(l.start) * 512;
  l.cluster_sectors = Le(image, boot + 13, 1);
  l.reserved = Le(image, boot + 14, 2);
  l.fats = Le(image, boot + 16, 1);
  l.root_sectors = (Le(image, boot + 17, 2) * 32 + 511) / 512;
  l.fat_sectors = Le(image, boot + 22, 2);
  l.sectors = Le(image, boot + 19, 2) != 0 ? Le(image, boot + 19, 2) : Le(image, boot + 32, 4);
  // mshowfat names a chain's clusters as <67> or <67-69>, one such run after another.
  static const std::regex kRun(R"(<(\d+)(-(\d+))?>)");
  for (const std::string& folder : folders) {
    Result r = drive::Mtools(dir, "mshowfat", kVolume, "'::" + folder + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), kRun), end; m != end; ++m) {
      const std::int64_t first = std::stoll((*m)[1]);
      const std::int64_t last = (*m)[3].matched ? std::stoll((*m)[3]) : first;
      for (std::int64_t k = first; k <= last; ++k) l.folders.insert(k);
    }
  }
  return l;
}

// What sector `sector` of the image holds: T the drive's first sector with its table, B the
// volume's reserved sectors, F its FAT (f its further copies), E the root folder or a folder
// that was there before, D any other cluster; X anything else.
char Part(const Layout& l, std::int64_t sector) {
  const std::int64_t driven = sector - 1;  // the image's first sector is the AutoBoot sector
  if (driven == 0) return 'T';
  const std::int64_t v = driven - l.start;
  if (driven < l.start || v >= l.sectors) return 'X';
  if (v < l.reserved) return 'B';
  if (v < l.reserved + l.fat_sectors) return 'F';
  if (v < l.reserved + l.fats * l.fat_sectors) return 'f';
  const std::int64_t data = l.reserved + l.fats * l.fat_sectors + l.root_sectors;
  if (v < data) return 'E';
  return l.folders.count((v - data) / l.cluster_sectors + 2) != 0 ? 'E' : 'D';
}

// The last two numbers of a call's arguments: a write's count and offset, a punch's offset
// and length.
std::pair<std::int64_t, std::int64_t> LastTwo(const std::string& line) {
  const std::string args = line.substr(0, line.rfind(") = "));
  const std::size_t b = args.rfind(", ");
  const std::size_t a = args.rfind(", ", b - 1);
  return {std::stoll(args.substr(a + 2, b - a - 2)), std::stoll(args.substr(b + 2))};
}

// The bytes of the image a write or a punch changes: its offset and its length.
std::pair<std::int64_t, std::int64_t> Changed(const Call& call) {
  const auto [x, y] = LastTwo(call.line);
  return call.kind == "fallocate" ? std::pair{x, y} : std::pair{y, x};
}

// The run's writes and flushes of the image as letters of the parts written (a run of one
// letter as one) and | for each flush; ? for a call that changes the image in another way.
std::string Order(const std::vector<Call>& calls, const Layout& l, bool volume_as_one) {
  std::string order;
  for (const Call& call : calls) {
    if (call.path != kImage) continue;
    if (call.kind == "fdatasync" || call.kind == "fsync") {
      order += '|';
    } else if (call.kind == "pwrite64" || call.kind == "fallocate") {
      const auto [offset, length] = Changed(call);
      for (std::int64_t s = offset / 512; s < (offset + length + 511) / 512; ++s) {
        char part = Part(l, s);
        if (part == 'f') part = 'F';
        if (volume_as_one && std::string("BFED").find(part) != std::string::npos) part = 'V';
        if (order.empty() || order.back() != part) order += part;
      }
    } else if (call.kind != "openat" && call.kind != "close" && call.kind != "newfstatat" &&
               call.kind != "pread64") {
      order += '?';
    }
  }
  return order;
}

class DriveFault : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    drive::NeedsTrace();
    if (IsSkipped() || HasFatalFailure()) return;
    drive::NeedsTools({"mcopy", "fsck.fat"});
  }

  // What `dos` holds: the name of the host file with the same bytes among `hosts`, "" when it
  // is not on the drive, "damaged" otherwise.
  static std::string Holds(const TempDir& dir, const std::string& dos,
                           const std::vector<std::string>& hosts) {
    ::unlink((dir / "got").c_str());
    Result r = drive::Mtools(dir, "mcopy -n", kVolume, "'::" + dos + "' got");
    if (r.status != 0) return r.out.find("not found") != std::string::npos ? "" : "damaged";
    const std::string bytes = ReadFile(dir / "got");
    for (const std::string& host : hosts) {
      if (!host.empty() && ReadFile(dir / host) == bytes) return host;
    }
    return "damaged";
  }

  // fsck.fat finds nothing wrong but lost clusters.
  // With `copies_apart`, also that the FAT copies differ while each is intact.
  static void ExpectNoDamage(const TempDir& dir, bool copies_apart = false) {
    Result fsck = drive::Fsck(dir, kStart, kSectors);
    static const std::regex kHarmless(
        R"(^(|fsck\.fat .*|part: \d+ files?, \d+/\d+ clusters|Leaving filesystem unchanged\.|)"
        R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.|)"
        R"(Checking .*|Reclaiming unconnected clusters\.|Checking for unused clusters\.))");
    static const std::regex kApart(
        R"(^(FATs differ but appear to be intact\.|  Using first FAT\.)$)");
    std::istringstream lines(fsck.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, kHarmless) ||
                  (copies_apart && std::regex_match(line, kApart)))
          << "fsck.fat: " << line << "\n"
          << fsck.out;
    }
  }

  // Each file holds what it held before or, where the command changes it, what it holds after;
  // the system's files are all the old system's, all the new one's or, where the old one goes
  // first, none (`gone` then). Returns whether every one still holds what it held before.
  static bool ExpectWhole(const TempDir& dir, const Case& c, bool* gone = nullptr) {
    bool untouched = true;
    // What the system's files may be read as, told apart by each of them: old, new, none.
    bool old_system = true, new_system = true, no_system = c.clears_first;
    for (const Held& h : kBefore) {
      const std::string before = HostBefore(c, h.dos), after = HostAfter(c, h.dos);
      const std::string holds = Holds(dir, h.dos, {before, after});
      const bool system = std::find(std::begin(kSystemFiles), std::end(kSystemFiles),
                                    std::string(h.dos)) != std::end(kSystemFiles);
      EXPECT_TRUE(holds == before || holds == after || (system && c.clears_first && holds.empty()))
          << h.dos << " holds " << (holds.empty() ? "nothing" : holds);
      if (system) {
        old_system = old_system && holds == before;
        new_system = new_system && holds == after;
        no_system = no_system && holds.empty();
      }
      untouched = untouched && holds == before;
    }
    EXPECT_TRUE(old_system || new_system || no_system) << "half a system";
    if (gone != nullptr) *gone = no_system && !old_system && !new_system;
    return untouched;
  }

  // The code of C:'s boot sector, behind its BPB.
  static std::string BootCode(const TempDir& dir) {
    return ReadFile(dir / kImage).substr(static_cast<std::size_t>(kVolume) + 62, 448);
  }

  static void ExpectDone(const TempDir& dir, const Case& c) {
    for (const Held& h : kBefore) {
      EXPECT_EQ(Holds(dir, h.dos, {HostBefore(c, h.dos), HostAfter(c, h.dos)}), HostAfter(c, h.dos))
          << h.dos;
    }
  }
};

// What tells one call from another across runs: its kind, its first argument and the file it
// concerns, not its result nor the addresses and bytes it moved.
std::string Identity(const Call& call) {
  static const std::regex kFirst(R"(^\d+ +[a-z0-9_]+\(([^,)]*))");
  std::smatch m;
  const std::string first = std::regex_search(call.line, m, kFirst) ? std::string(m[1]) : "";
  return call.kind + "(" + first + ") " + call.path;
}

// The call of the run traced in `dir` that is the `number`-th of its kind; empty where none is.
std::string IdentityAt(const TempDir& dir, const std::string& kind, int number) {
  for (const Call& call : TracedCalls(dir)) {
    if (call.kind == kind && call.number == number) return Identity(call);
  }
  return "";
}

// The number that the call of `before` which `call` is has among the calls of `after`: the
// same identity, met as often before it; its own number where `after` has no such call.
int NumberOf(const std::vector<Call>& after, const Call& call, const std::vector<Call>& before) {
  int seen = 0;
  for (const Call& b : before) {
    if (&b == &call) break;
    if (Identity(b) == Identity(call)) ++seen;
  }
  for (const Call& a : after) {
    if (Identity(a) == Identity(call) && seen-- == 0) return a.number;
  }
  return call.number;
}

// Runs `arguments` in a fresh folder that `make` fills, with `call` (one of the clean run's
// `calls`) failing with EIO; `fresh` gets the folder. strace numbers an injection's calls from
// the process's start, the runtime's own included: where a run made another number of them
// than the clean run before the call meant, the failure hit some other call. The call is then
// counted again on a clean run of its own, and the injected run made again.
Result RunFailing(const Call& call, const std::vector<Call>& calls, const std::string& arguments,
                  void (*make)(const TempDir&), std::unique_ptr<TempDir>& fresh) {
  Result r;
  int number = call.number;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    fresh = std::make_unique<TempDir>();
    make(*fresh);
    const std::string aimed = call.kind + ":error=EIO:when=" + std::to_string(number);
    r = drive::RunTraced(*fresh, DriveExecutable(), "-e inject=" + aimed, arguments);
    if (IdentityAt(*fresh, call.kind, number) == Identity(call)) return r;
    TempDir recount;
    make(recount);
    (void)drive::RunTraced(recount, DriveExecutable(), "", arguments);
    number = NumberOf(TracedCalls(recount), call, calls);
  }
  ADD_FAILURE() << "five runs made other calls than the clean run before the one meant";
  return r;
}

// The calls injected: those that touch the image, the host files and folders, the disk and
// standard output.
constexpr const char* kKinds[] = {"openat",   "newfstatat", "getdents64", "pread64",
                                  "pwrite64", "fdatasync",  "close",      "write"};

// The calls that open, change, flush and close the image, for a record of its writes.
constexpr const char* kWrites =
    "openat,close,pwrite64,pwritev,pwritev2,write,writev,fallocate,ftruncate,fdatasync,fsync,"
    "sync_file_range,copy_file_range";

// The C library reads the time zone for itself and goes on without it.
bool IsLibraryCall(const Call& call) { return call.path.rfind("/etc/", 0) == 0; }

TEST_P(DriveFault, EachFailedCallLeavesEveryFileWhole) {
  const Case& c = GetParam();
  TempDir base;
  c.make(base);
  Result clean = drive::RunTraced(base, DriveExecutable(), "", c.arguments);
  ASSERT_EQ(clean.status, 0) << clean.out;
  ExpectDone(base, c);
  const std::vector<Call> calls = TracedCalls(base);
  ASSERT_FALSE(calls.empty()) << "the image was never opened: the trace is not what it was";
  std::string new_boot;
  if (c.boot_last) {
    TempDir before;
    c.make(before);
    new_boot = BootCode(base);
    ASSERT_NE(BootCode(before), new_boot) << "the command left the boot sector as it was";
  }
  const Layout layout = LayoutOf(base, {});
  int injected = 0;
  for (const Call& call : calls) {
    bool wanted = false;
    for (const char* kind : kKinds) wanted = wanted || call.kind == kind;
    if (!wanted) continue;
    ++injected;
    const std::string injection = call.kind + ":error=EIO:when=" + std::to_string(call.number);
    SCOPED_TRACE(injection + " on " + call.line.substr(0, 120));
    std::unique_ptr<TempDir> fresh;
    const Result r = RunFailing(call, calls, c.arguments, c.make, fresh);
    const TempDir& dir = *fresh;
    if (!IsLibraryCall(call)) {
      EXPECT_EQ(r.status, 1) << "a failed call went unnoticed\n" << r.out;
    }
    if (r.status != 0) {
      // A line names the image, a file or path of the command, or standard output (what the
      // run did is on the lines before, where only the closing failed).
      static const std::regex kMessage(R"(^quarnel-drive: ([^:]+|[A-Z]:\\[^:]*): .+$)");
      bool named = false;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, kMessage)) continue;
        const std::string name = m[1];
        named = named || name == "standard output" ||
                std::string(c.arguments).find(name.substr(0, name.find('/'))) != std::string::npos;
      }
      EXPECT_TRUE(named) << "no message names a file of the command:\n" << r.out;
    }
    // A write into the second FAT that failed leaves the copies apart; DOS reads the first.
    const bool copies_apart = call.kind == "pwrite64" && call.path == kImage &&
                              Part(layout, Changed(call).first / 512) == 'f';
    ExpectNoDamage(dir, copies_apart);
    if (r.status != 0) {
      // A failed run leaves a drive that takes the next change, which brings the FAT copies
      // together again.
      Result later = RunDrive(dir, "mkdir hardfile.aboot 'C:\\LATER'");
      EXPECT_EQ(later.status, 0) << later.out;
      ExpectNoDamage(dir);
    }
    // Nothing changed that a file shows, or sys was cut: the same command then works. A sys
    // cut where the old system was gone says so.
    const bool repeats = std::string(c.arguments).rfind("sys ", 0) == 0;
    bool gone = false;
    const bool untouched = ExpectWhole(dir, c, &gone);
    if (gone && r.status != 0) {
      EXPECT_NE(r.out.find("C: may hold no system now"), std::string::npos) << r.out;
    }
    if ((untouched || repeats) && r.status != 0) {
      Result again = RunDrive(dir, c.arguments);
      EXPECT_EQ(again.status, 0) << again.out;
      ExpectDone(dir, c);
      ExpectNoDamage(dir);
    } else if (r.status == 0) {
      ExpectDone(dir, c);
    }
    // A new boot sector stands only over the whole of what it loads.
    if (c.boot_last && BootCode(dir) == new_boot) ExpectDone(dir, c);
  }
  EXPECT_GT(injected, 10) << "too few calls: the trace is not what it was";
}

TEST_P(DriveFault, InterruptedCallsAreRepeated) {
  // Every other call of each kind interrupted before it did anything: the run still succeeds.
  const Case& c = GetParam();
  TempDir base;
  c.make(base);
  ASSERT_EQ(drive::RunTraced(base, DriveExecutable(), "", c.arguments).status, 0);
  std::map<std::string, int> first;  // the first own call of each kind
  for (const Call& call : TracedCalls(base)) first.emplace(call.kind, call.number);
  TempDir dir;
  c.make(dir);
  std::string injections;
  for (const char* kind : kKinds) {
    // An interrupted close has released the descriptor: it is not repeated.
    if (std::string(kind) != "close" && first.count(kind) != 0) {
      injections += std::string(" -e inject=") + kind +
                    ":error=EINTR:when=" + std::to_string(first[kind]) + "..1000+2";
    }
  }
  Result r = drive::RunTraced(dir, DriveExecutable(), injections, c.arguments);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(ReadFile(dir / "trace").find("EINTR"), std::string::npos) << "nothing interrupted";
  ExpectDone(dir, c);
  ExpectNoDamage(dir);
}

TEST_P(DriveFault, EachStepIsFlushedBeforeTheNext) {
  // Data, then the FAT that links it, then the entries that point at it, then the FAT that
  // frees what no entry points at: each on the disk before the next begins.
  const Case& c = GetParam();
  TempDir dir;
  c.make(dir);
  const Layout layout = LayoutOf(dir, {"OLD", "OLD/SUB"});
  ASSERT_EQ(layout.folders.size(), 2u);
  Result r =
      drive::RunTraced(dir, DriveExecutable(), "-e trace=" + std::string(kWrites), c.arguments);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Order(TracedCalls(dir), layout, false), c.order);
}

TEST(FormatOrder, TheTableIsWrittenOnlyOnceTheVolumeIsOnTheDisk) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  // A fresh drive: the volume, a flush, the table, a flush. Over a prepared one (--force) the
  // old table goes first, so that no cut leaves it over a half-made volume.
  TempDir dir;
  drive::MakeImage(dir, kGeometry);
  ASSERT_EQ(Shell("printf 'Keep\\r\\n' > keep.txt && mkdir -p old && head -c 5000 /dev/urandom > "
                  "old/a.bin",
                  dir.Path())
                .status,
            0);
  for (const auto& [force, order] : {std::pair{"", "V|T|"}, std::pair{"--force ", "T|V|T|"}}) {
    SCOPED_TRACE(force);
    Result r = drive::RunTraced(dir, FormatExecutable(), "-e trace=" + std::string(kWrites),
                                std::string(force) + "hardfile.aboot keep.txt old");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Order(TracedCalls(dir), LayoutOf(dir, {}), true), order);
  }
}

// get --overwrite over host files that are there: a file of several writes whose end is zeros
// (given its length by a call of its own), and a small one.
class GetFault : public ::testing::Test {
 protected:
  static constexpr const char* kGet = "get --overwrite hardfile.aboot C:/BIG.BIN C:/SMALL.TXT out";
  static constexpr const char* kFiles[] = {"BIG.BIN", "SMALL.TXT"};

  static void Make(const TempDir& dir) {
    drive::MakeImage(dir, kGeometry);
    Result r = Shell(
        "head -c 200000 /dev/urandom > big.bin && head -c 20000 /dev/zero >> big.bin"
        " && printf 'small\\r\\n' > small.txt"
        " && mkdir out && printf 'old big' > out/BIG.BIN"
        " && printf 'old small' > out/SMALL.TXT && '" +
            FormatExecutable() + "' hardfile.aboot big.bin small.txt >/dev/null",
        dir.Path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // Each host file holds its old bytes or all of its new ones (all new ones where `done`), and
  // nothing stands under a temporary name.
  static void ExpectOldOrWhole(const TempDir& dir, bool done) {
    for (const char* file : kFiles) {
      const std::string now = ReadFile(dir / ("out/" + std::string(file)));
      const std::string old = file == kFiles[0] ? "old big" : "old small";
      const std::string fresh = ReadFile(dir / (file == kFiles[0] ? "big.bin" : "small.txt"));
      EXPECT_TRUE(now == fresh || (!done && now == old))
          << file << " holds " << now.size() << " bytes: " << now.substr(0, 16);
    }
    Result left = Shell("ls out | grep -v -x -e BIG.BIN -e SMALL.TXT", dir.Path());
    EXPECT_EQ(left.status, 1) << "left behind in out: " << left.out;
  }
};

// A call on the host files: the ones out/ names, by its path or its descriptor, and the files
// without a name made in out itself.
bool OnHostFile(const Call& call) {
  return call.path.rfind("out/", 0) == 0 || call.path == "out" ||
         call.line.find("\"out/") != std::string::npos;
}

TEST_F(GetFault, EachFailedCallKeepsTheOldFileOrPlacesTheWholeNewOne) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir base;
  Make(base);
  Result clean = drive::RunTraced(base, DriveExecutable(), "", kGet);
  ASSERT_EQ(clean.status, 0) << clean.out;
  ExpectOldOrWhole(base, true);
  const std::vector<Call> calls = TracedCalls(base);
  // Each of these failing must fail the run: the new file is not whole, not flushed, not in
  // place, or not of its time.
  const std::set<std::string> vital = {"ftruncate", "pwrite64", "fdatasync",
                                       "fsync",     "rename",   "utimensat"};
  std::set<std::string> kinds;
  int injected = 0;
  for (const Call& call : calls) {
    if (!OnHostFile(call)) continue;
    kinds.insert(call.kind);
    ++injected;
    const std::string injection = call.kind + ":error=EIO:when=" + std::to_string(call.number);
    SCOPED_TRACE(injection + " on " + call.line.substr(0, 120));
    std::unique_ptr<TempDir> fresh;
    const Result r = RunFailing(call, calls, kGet, Make, fresh);
    const bool temporary = call.line.find(".quarnel-") != std::string::npos;
    if (vital.count(call.kind) != 0 || (call.kind == "openat" && temporary)) {
      EXPECT_EQ(r.status, 1) << "a failed call went unnoticed\n" << r.out;
    }
    if (r.status != 0) {
      EXPECT_TRUE(drives::Has(r.out, "quarnel-drive: ")) << r.out;
    }
    ExpectOldOrWhole(*fresh, r.status == 0);
  }
  for (const char* kind : {"openat", "ftruncate", "pwrite64", "fdatasync", "rename", "utimensat"})
    EXPECT_EQ(kinds.count(kind), 1u) << kind << " never made on a host file";
  EXPECT_GT(injected, 15) << "too few calls: the trace is not what it was";
}

// A run killed while it writes the new files leaves each old one as it was and nothing beside
// them: the new files have no name until they are whole, where the system makes such files.
TEST_F(GetFault, AKilledRunLeavesTheOldFilesAndNothingBeside) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* when : {"1", "3"}) {
    SCOPED_TRACE(std::string("killed at pwrite64 ") + when);
    TempDir dir;
    Make(dir);
    const Result r = drive::RunTraced(
        dir, DriveExecutable(), std::string("-e inject=pwrite64:signal=KILL:when=") + when, kGet);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/BIG.BIN"), "old big");
    ExpectOldOrWhole(dir, false);
  }
}

TEST_F(GetFault, AFileSizeLimitKeepsTheOldFile) {
  if (auto why = Cannot(Need::kFileSizeLimit)) GTEST_SKIP() << *why;
  // The limit (at most 100 KiB, whatever the shell's unit) lets SMALL.TXT through and stops
  // BIG.BIN at a write: the run fails, with status 1 rather than the signal, and BIG.BIN is as
  // it was.
  TempDir dir;
  Make(dir);
  Result r = Shell("ulimit -f 100 && env TZ=UTC " + DriveCommand() + " " + kGet, dir.Path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(drives::Has(r.out, "out/BIG.BIN: cannot write: ")) << r.out;
  EXPECT_EQ(ReadFile(dir / "out/BIG.BIN"), "old big");
  ExpectOldOrWhole(dir, false);
}

// The drive (64,16,17) of the runs of many files at once, in `made`, beside the folders A and B
// of 120 files each (of 7 to 1,560 bytes); then `then`, run there, whose result it is.
Result TwoFoldersOf120(const TempDir& made, const std::string& then) {
  drive::MakeImage(made, "64,16,17");
  return Shell(
      "mkdir A B && for i in $(seq 120); do head -c $((i * 13)) /dev/urandom > A/F$i.TXT;"
      " head -c $((i * 7)) /dev/urandom > B/G$i.TXT; done && " +
          then,
      made.Path());
}

// get of 240 files, which go out on several threads at once where the machine has the
// processors: a call failing in every thread stops the run with each file whole or not there,
// and the lines say exactly which are there.
TEST(GetAtOnce, AFailureInEveryThreadLeavesEachFileWholeOrMissing) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir made;
  Result r = TwoFoldersOf120(made, "'" + FormatExecutable() + "' hardfile.aboot A B >/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  constexpr const char* kRun = "get hardfile.aboot C:/A C:/B out";
  for (const char* injection : {"linkat:error=EIO:when=3", "pwrite64:error=ENOSPC:when=20",
                                "utimensat:error=EIO:when=9", "openat:error=EMFILE:when=40+"}) {
    SCOPED_TRACE(injection);
    TempDir dir;
    ASSERT_EQ(Shell("cp -r '" + made.Path() + "'/. . && mkdir out", dir.Path()).status, 0);
    r = drive::RunTraced(dir, DriveExecutable(), "-e inject=" + std::string(injection), kRun);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(drives::Has(r.out, "quarnel-drive: out/")) << r.out;
    // Each line names a file that is there and whole; every other file is missing.
    std::set<std::string> listed;
    std::istringstream lines(r.out);
    static const std::regex kCopied(R"(^copied C:\\[AB]\\[^ ]+ -> (out/[AB]/[^ ]+)$)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kCopied)) listed.insert(m[1]);
    }
    Result there = Shell("cd out && find . -type f | sed 's|^\\./|out/|' | sort", dir.Path());
    std::set<std::string> present;
    std::istringstream names(there.out);
    for (std::string name; std::getline(names, name);) present.insert(name);
    EXPECT_EQ(present, listed);
    EXPECT_LT(present.size(), 240u) << "the failure did not stop the run";
    for (const std::string& name : present) {
      EXPECT_EQ(ReadFile(dir / name), ReadFile(made / name.substr(4))) << name;
    }
  }
}

// put of 240 files, which are opened and read on several threads at once where the machine has
// the processors: a call failing in every thread stops the run with the drive as it was.
TEST(PutAtOnce, AFailureInEveryThreadLeavesTheDriveAsItWas) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir made;
  Result r = TwoFoldersOf120(made, "'" + FormatExecutable() + "' hardfile.aboot >/dev/null && '" +
                                       DriveExecutable() + "' ls -r hardfile.aboot");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string empty = r.out;
  // The reads of the files, their closing, and every open from the 60th on (while the tree is
  // read, and again when it is read once more one by one).
  for (const char* injection :
       {"pread64:error=EIO:when=30", "close:error=EIO:when=50", "openat:error=EMFILE:when=60+"}) {
    SCOPED_TRACE(injection);
    TempDir dir;
    ASSERT_EQ(Shell("cp -r '" + made.Path() + "'/. .", dir.Path()).status, 0);
    r = drive::RunTraced(dir, DriveExecutable(), "-e inject=" + std::string(injection),
                         "put hardfile.aboot A B C:/");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(drives::Has(r.out, "quarnel-drive: ")) << r.out;
    Result after = Shell("'" + DriveExecutable() + "' ls -r hardfile.aboot && '" +
                             DriveExecutable() + "' check hardfile.aboot",
                         dir.Path());
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(drives::Has(after.out, empty)) << after.out;
    EXPECT_FALSE(drives::Has(after.out, "F1.TXT")) << after.out;
  }
}

// A put that cannot write all its data gives back the host blocks it wrote into holes of the
// image: the image takes the room it took before, its bytes are as they were, and the drive is
// unchanged. The blocks of free clusters that hold data (a removed file's) are never taken
// from it, nor those of the files there. Each case makes its drive in `dir` (a folder of its
// own, or a small tmpfs) and runs the put that fails.
class RoomGivenBack : public ::testing::Test {
 protected:
  // A drive holding KEEP.BIN (1 MiB) in front of the clusters of a removed file (1 MiB, its
  // data still in the image), the rest of it holes; big.bin (9 MB) beside it.
  void MakeDrive(const std::string& where) {
    Result r =
        Shell("'" QUARNEL_EXE "' -y -chs 100,16,17 >/dev/null && '" + FormatExecutable() +
                  "' hardfile.aboot >/dev/null && head -c 1048576 /dev/urandom > '" + dir_.Path() +
                  "/keep.bin' && head -c 1048576 /dev/urandom > gone.bin &&"
                  " head -c 9000000 /dev/urandom > '" +
                  dir_.Path() + "/big.bin' && '" + DriveExecutable() + "' put hardfile.aboot '" +
                  dir_.Path() + "/keep.bin' gone.bin C:/ >/dev/null && '" + DriveExecutable() +
                  "' rm hardfile.aboot C:/GONE.BIN >/dev/null && rm gone.bin && cp "
                  "hardfile.aboot '" +
                  dir_.Path() + "/before.aboot'",
              where);
    ASSERT_EQ(r.status, 0) << r.out;
    image_ = where + "/hardfile.aboot";
    allocated_ = AllocatedBytes(image_);
    listing_ = RunDrive(dir_, "ls before.aboot").out;
  }

  // The put failed, saying why, and left the image and its room as they were.
  void ExpectAsBefore(const Result& r, const std::string& why) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(drives::Has(r.out, why)) << r.out;
    EXPECT_EQ(AllocatedBytes(image_), allocated_) << "the image kept room it took";
    // Every byte in front of the clusters, the FATs and the root among them, as it was; the
    // clusters that stay free may hold other leftovers than before.
    const std::string before = ReadFile(dir_ / "before.aboot");
    const std::int64_t start = Le(before, 512 + 446 + 8, 4);
    const auto boot = static_cast<std::size_t>(512 + start * 512);
    const std::int64_t clusters = 512 + 512 * (start + Le(before, boot + 14, 2) +
                                               Le(before, boot + 16, 1) * Le(before, boot + 22, 2) +
                                               (Le(before, boot + 17, 2) * 32 + 511) / 512);
    EXPECT_EQ(
        Shell("cmp -n " + std::to_string(clusters) + " '" + image_ + "' before.aboot", dir_.Path())
            .status,
        0)
        << "the FATs or the folders changed";
    Result check = Shell("'" + DriveExecutable() + "' check '" + image_ + "'", dir_.Path());
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(Shell("'" + DriveExecutable() + "' ls '" + image_ + "'", dir_.Path()).out, listing_);
    Result keep = Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + image_ + "@@" +
                            std::to_string(512 + start * 512) + "' ::KEEP.BIN | cmp - keep.bin",
                        dir_.Path());
    EXPECT_EQ(keep.status, 0) << keep.out;
  }

  TempDir dir_;
  std::string image_;
  std::int64_t allocated_ = 0;
  std::string listing_;
};

// The host's file system full: a tmpfs of 6 MiB, mounted by the test, where the image (14 MB,
// sparse) takes about 2 MiB.
TEST_F(RoomGivenBack, APutOntoAFullHostDiskLeavesTheImageAsSparseAsItWas) {
  if (CurrentLauncher() == Launcher::kWine) {
    GTEST_SKIP() << "wine keeps a Windows program's sparse files its own way, not the host's";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_EQ(Shell("mkdir small", dir_.Path()).status, 0);
  Result mounted = Shell("mount -t tmpfs -o size=6m tmpfs small", dir_.Path());
  if (mounted.status != 0) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.out;
  struct Unmount {
    const TempDir& dir;
    ~Unmount() { (void)Shell("umount small", dir.Path()); }
  } unmount{dir_};
  MakeDrive(dir_ / "small");
  if (HasFatalFailure()) return;
  Result r = Shell("'" + DriveExecutable() + "' put small/hardfile.aboot big.bin C:/", dir_.Path());
  ExpectAsBefore(r, "hardfile.aboot: writing failed: " + std::string(std::strerror(ENOSPC)));
  // The host's disk has its room back: the 9 MB file would not fit, but 3 MB do.
  ASSERT_EQ(Shell("head -c 3000000 big.bin > part.bin", dir_.Path()).status, 0);
  r = Shell("'" + DriveExecutable() + "' put small/hardfile.aboot part.bin C:/", dir_.Path());
  EXPECT_EQ(r.status, 0) << r.out;
}

// The same where the system says so of the second write of data: no root needed.
TEST_F(RoomGivenBack, APutWhoseDataCannotAllBeWrittenGivesBackWhatItTook) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  MakeDrive(dir_.Path());
  if (HasFatalFailure()) return;
  for (const char* when : {"1", "2", "4"}) {
    SCOPED_TRACE(when);
    ASSERT_EQ(Shell("cp before.aboot hardfile.aboot", dir_.Path()).status, 0);
    Result r = drive::RunTraced(
        dir_, DriveExecutable(),
        "-P hardfile.aboot -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=" +
            std::string(when),
        "put hardfile.aboot big.bin C:/");
    allocated_ = AllocatedBytes(dir_ / "before.aboot");
    ExpectAsBefore(r, "hardfile.aboot: writing failed: " + std::string(std::strerror(ENOSPC)));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, DriveFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
