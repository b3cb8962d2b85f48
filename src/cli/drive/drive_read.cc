// quarnel-drive's commands that only read: info, check, ls and get.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/boot/bootcode.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

// Builds the reports of info, check and ls, and copies files out for get. The commands open a
// Session, reach their volumes through Mount or Locate, gather their text in a string and emit it
// once near the end, then return through Closed. DriveWarnings and VolumeWarnings fill one list
// that info prints last. Lister walks folders for ls and Getter for get, which writes host files
// as it goes; both pass a depth down, and that count ends the walk in a loop of folders.
std::string Hex2(unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[value >> 4 & 15], kDigits[value & 15]};
}

std::string MibText(std::uint64_t sectors) {
  // Hundredths of a MiB at 2048 sectors to the MiB, rounded to the nearest by adding half the
  // divisor. 2100 sectors give 211024 / 2048 = 103, shown as "1.03 MiB"; without the ".0" case
  // below it would read "1.3".
  const std::uint64_t hundredths = (sectors * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

std::string Trimmed(const char* bytes, std::size_t size) {
  // DOS pads its name fields at the end, so just trailing blanks and zero bytes go; spaces inside
  // a label stay.
  std::string text(bytes, size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The label as the root folder holds it, or the boot sector's where the root has none.
std::string LabelOf(Session& s, const Volume& v) {
  Folder root;
  if (ReadFolder(s.image.store, v, 0, root) == 0) {
    for (const Entry& e : Entries(root)) {
      if (e.IsLabel()) return Trimmed(e.name.data(), 11);
    }
  }
  return "";
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What a bridgeboard would trip over, on the drive as a whole.
void DriveWarnings(const Session& s, std::vector<std::string>& out) {
  const Drive& d = s.drive;
  const std::int64_t wanted = s.image.ExpectedLength();
  if (s.image.info.size != wanted) {
    out.push_back("the image is " + std::to_string(s.image.info.size) +
                  " bytes long, but its geometry needs " + std::to_string(wanted));
  }
  // An empty drive would also lack boot code and an active partition. Those warnings say nothing
  // new there, as info prints its own line about the empty drive; the length warning above still
  // applies.
  if (d.first_zero) return;
  for (const std::string& p : d.table_problems) out.push_back(p);
  if (!d.first_code) out.push_back("the drive's first sector holds no boot code: it cannot boot");
  bool active = false;
  for (const TableEntry& e : d.entries) {
    // An active mark counts just in the table of sector 0, the one a boot starts from; marks in
    // the tables of logical drives are passed over.
    if (e.table == 0 && e.active) active = true;
    // Added in 64 bits, so that a huge start and count from a damaged table cannot wrap round to a
    // small sum that seems to fit.
    if (std::uint64_t{e.start} + e.count > s.image.geometry.Total()) {
      out.push_back("partition " + std::to_string(e.slot + 1) + " of the table in sector " +
                    std::to_string(e.table) + " reaches past the drive's end");
    }
  }
  if (!active) out.push_back("no partition is active: the drive does not boot");
  for (std::size_t i = 0; i < d.spots.size(); ++i) {
    // `j` stays below `i`, so a pair of volumes is compared once and no volume with itself.
    for (std::size_t j = 0; j < i; ++j) {
      const VolumeSpot& a = d.spots[i];
      const VolumeSpot& b = d.spots[j];
      // Two ranges overlap when each starts before the other's end, the end being the first sector
      // behind it. A volume at 17 with 100 sectors ends at 117, so one that starts at 117 does not
      // overlap it.
      if (a.start < std::uint64_t{b.start} + b.count &&
          b.start < std::uint64_t{a.start} + a.count) {
        out.push_back(std::string(1, a.letter) + ": overlaps " + std::string(1, b.letter) + ":");
      }
    }
  }
}

// What a bridgeboard would trip over, on one volume.
void VolumeWarnings(const Session& s, const Volume& v, std::vector<std::string>& out) {
  const std::string x = std::string(1, v.spot.letter) + ": ";
  // Boot code and DOS turn sector numbers into cylinder, head and sector with these two values, so
  // both must match the drive's own geometry.
  if (v.bpb.heads != s.image.geometry.heads || v.bpb.track_sectors != s.image.geometry.sectors) {
    out.push_back(x + "its boot sector gives " + std::to_string(v.bpb.heads) + " heads and " +
                  std::to_string(v.bpb.track_sectors) + " sectors per track, the drive has " +
                  std::to_string(s.image.geometry.heads) + " and " +
                  std::to_string(s.image.geometry.sectors) + ": DOS would read the wrong sectors");
  }
  if (v.bpb.hidden != v.spot.hidden) {
    out.push_back(x + "its boot sector counts " + std::to_string(v.bpb.hidden) +
                  " hidden sectors, its partition lies behind " + std::to_string(v.spot.hidden));
  }
  if (v.bpb.sectors != v.spot.count) {
    out.push_back(x + "its boot sector gives " + std::to_string(v.bpb.sectors) +
                  " sectors, its partition has " + std::to_string(v.spot.count));
  }
}

int InfoVolume(Session& s, const VolumeSpot& spot, std::string& out,
               std::vector<std::string>& warnings) {
  const std::string x = std::string(1, spot.letter) + ": ";
  out += x + (spot.logical ? "logical drive" : "primary partition") + ", type 0x" +
         Hex2(spot.type) + ", start " + std::to_string(spot.start) + ", " +
         std::to_string(spot.count) + " sectors (" + MibText(spot.count) + ")\n";
  Volume v;
  std::string problem;
  // Becomes a warning and not a failure, so info still describes the other volumes. The line on
  // the partition is in `out` already.
  if (!Mount(s.image.store, spot, v, problem)) {
    warnings.push_back(x + "cannot be read: " + problem);
    return kDriveDone;
  }
  Checked checked;
  if (int e = CheckVolume(s.image.store, v, checked))
    return Complain(s.image.store.name, ErrorText("reading failed", e));
  // The two halves are printed with a dash, as DOS shows a serial: 0x1A2B3C4D reads "1A2B-3C4D".
  // It is shown just where the boot sector has the extended fields that hold one.
  char serial[16];
  (void)std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(v.bpb.serial >> 16),
                      static_cast<unsigned>(v.bpb.serial & 0xFFFF));
  const std::string label = LabelOf(s, v);
  out += "   FAT" + std::to_string(v.fat_bits) + ", " + Plural(v.clusters, "cluster", "clusters") +
         " of " + std::to_string(v.ClusterBytes()) + " bytes, " + std::to_string(v.bpb.fats) +
         (v.bpb.fats == 1 ? " FAT" : " FATs") + ", " + std::to_string(v.bpb.root_entries) +
         " root entries\n";
  out += "   label " + (label.empty() ? std::string("(none)") : label) + ", serial " +
         (v.bpb.extended ? std::string(serial) : std::string("(none)")) + "\n";
  // Widened before the multiplication, so the product is made in 64 bits.
  out += "   " + std::to_string(std::uint64_t{checked.free_clusters} * v.ClusterBytes()) +
         " bytes free, " + Plural(checked.files, "file", "files") + ", " +
         Plural(checked.folders, "folder", "folders") + "; " +
         (checked.system ? "a system is on it" : "no system on it yet") + "\n";
  VolumeWarnings(s, v, warnings);
  // Info gives the number of problems alone; their paths and texts are left to the check command.
  if (!checked.problems.empty()) {
    warnings.push_back(x + Plural(checked.problems.size(), "problem", "problems") +
                       " found: see quarnel-drive check");
  }
  return kDriveDone;
}

// Four fixed places in the order A, S, H, R, with a dash for what is not set, so that columns line
// up: archive and read-only give "A--R".
std::string AttributeLetters(std::uint8_t a) {
  std::string text;
  text += a & kAttrArchive ? 'A' : '-';
  text += a & kAttrSystem ? 'S' : '-';
  text += a & kAttrHidden ? 'H' : '-';
  text += a & kAttrReadOnly ? 'R' : '-';
  return text;
}

// One line of a listing: name, size or <DIR>, date and time, attributes, long name.
std::string Line(const Entry& e) {
  // The 11 bytes of a DOS name are 8 of name and 3 of extension, padded with spaces. Printing them
  // unstripped is what keeps the columns straight.
  std::string name(e.name.data(), 8);
  std::string ext(e.name.data() + 8, 3);
  std::string size = e.IsFolder() ? "<DIR>" : std::to_string(e.size);
  std::string line = name + " " + ext + " ";
  // Right-aligns the size in 12 columns: "<DIR>" gets 7 spaces before it.
  line.append(size.size() < 12 ? 12 - size.size() : 0, ' ');
  line += size + "  " + DosDate(e.date, e.time) + "  " + AttributeLetters(e.attributes);
  if (!e.long_name.empty()) line += "  " + e.long_name;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Holds references to the session and the volume, so both must outlive it. `files` and `bytes`
// grow over all the folders listed and give the "in all" line of ls -r.
struct Lister {
  Session& s;
  const Volume& v;
  std::string out;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  // The folder at `cluster`, shown as `path`; with `recursive` each folder inside it after it.
  int ListFolder(std::uint16_t cluster, const std::string& path, bool recursive,
                 std::size_t depth) {
    Folder f;
    if (int e = ReadFolder(s.image.store, v, cluster, f)) return e;
    out += "\n Folder of " + path + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    // Subfolders are noted here and listed after this folder's own summary, so one folder's lines
    // are not broken up by another's.
    std::vector<std::pair<std::uint16_t, std::string>> below;
    for (const Entry& e : Entries(f)) {
      if (e.IsLabel()) continue;
      out += Line(e);
      if (!e.IsFolder()) {
        ++count;
        size += e.size;
      } else if (!e.IsDot() && e.cluster != 0 && e.cluster != cluster) {
        // Left out are the dot entries, which lead back up, a folder that names its own cluster,
        // and cluster 0, which ReadFolder takes for the root. Each of them would make the walk
        // list a folder again.
        below.emplace_back(e.cluster, path + ShortName(e.name) + "\\");
      }
    }
    out += "    " + Plural(count, "file", "files") + ", " + std::to_string(size) + " bytes\n";
    files += count;
    bytes += size;
    // A folder deeper than any path DOS can reach is a loop of folders: it goes no further.
    if (!recursive || depth > 32) return 0;
    for (const auto& [c, p] : below) {
      // The first folder that cannot be read ends the whole walk; its error passes up through the
      // callers unchanged.
      if (int e = ListFolder(c, p, true, depth + 1)) return e;
    }
    return 0;
  }
};

bool LetterOnly(const std::string& text, char& letter) {
  const DosPath p = SplitPath(text);
  // "C:" and "C:\" pass, while "C:\GAMES" has a part and fails. The length limit bars longer
  // spellings that still split into no parts. `letter` is left alone on failure.
  if (p.letter == 0 || !p.parts.empty() || text.size() > 3) return false;
  letter = p.letter;
  return true;
}

}  // namespace

int InfoCommand(const Call& call) {
  if (call.operands.size() != 1) return Say("usage: quarnel-drive info IMAGE");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const Geometry& g = s.image.geometry;
  std::string out = s.image.store.name + ": AutoBoot drive " + std::to_string(g.cylinders) + "," +
                    std::to_string(g.heads) + "," + std::to_string(g.sectors) + ", " +
                    std::to_string(g.Total()) + " sectors (" + MibText(g.Total()) + "), " +
                    std::to_string(s.image.info.size) + " bytes\n";
  std::vector<std::string> warnings;
  // Called before the volumes are looked at, so the warnings on the drive as a whole come first in
  // the list.
  DriveWarnings(s, warnings);
  if (s.drive.first_zero) out += "the drive area is empty: prepare it with quarnel-format\n";
  for (const TableEntry& e : s.drive.entries) {
    // `slot` counts from 0 and is shown from 1. `table` is the sector its table lies in, so 0
    // marks the drive's main table and other values the tables further in.
    out += (e.table == 0 ? "partition " + std::to_string(e.slot + 1)
                         : "   table in sector " + std::to_string(e.table) + ", entry " +
                               std::to_string(e.slot + 1)) +
           (e.active ? ", active" : "") + ", type 0x" + Hex2(e.type) + ", start " +
           std::to_string(e.start) + ", " + std::to_string(e.count) + " sectors\n";
  }
  for (const VolumeSpot& spot : s.drive.spots) {
    // InfoVolume has complained already when its status is not 0; the text gathered so far is then
    // not printed.
    if (int status = InfoVolume(s, spot, out, warnings)) return status;
  }
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  if (!Emit(kStdout, out)) return Complain("standard output", "writing failed");
  // Warnings do not change the status: info is done once it could tell what it saw. A script that
  // wants a verdict has to run check.
  return Closed(s, kDriveDone);
}

int CheckCommand(const Call& call) {
  // 0 stands for every volume; LetterOnly puts a letter here when one is named.
  char only = 0;
  if (call.operands.size() > 2 ||
      (call.operands.size() == 2 && !LetterOnly(call.operands[1], only))) {
    return Say("usage: quarnel-drive check IMAGE [X:]");
  }
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  std::string out;
  bool problems = false;
  std::vector<std::string> tables;
  // Faults of the partition tables belong to no single volume, so they are left out when one drive
  // letter is asked for.
  if (only == 0) {
    for (const std::string& p : s.drive.table_problems) {
      out += s.image.store.name + ": " + p + "\n";
      problems = true;
    }
  }
  bool seen = false;
  for (const VolumeSpot& spot : s.drive.spots) {
    if (only != 0 && spot.letter != only) continue;
    seen = true;
    const std::string x = std::string(1, spot.letter) + ":";
    Volume v;
    std::string problem;
    // An unmountable volume is a finding, so the loop goes on to the next. An error from
    // CheckVolume below means the image itself could not be read, and that ends the command.
    if (!Mount(s.image.store, spot, v, problem)) {
      out.append(x).append(" cannot be read: ").append(problem).append("\n");
      problems = true;
      continue;
    }
    Checked checked;
    if (int e = CheckVolume(s.image.store, v, checked)) {
      return Complain(s.image.store.name, ErrorText("reading failed", e));
    }
    for (const Problem& p : checked.problems) out += p.path + ": " + p.what + "\n";
    problems = problems || !checked.problems.empty();
    out += x + " " + Plural(checked.files, "file", "files") + ", " +
           Plural(checked.folders, "folder", "folders") + ", " +
           std::to_string(std::uint64_t{checked.free_clusters} * v.ClusterBytes()) +
           " bytes free: " +
           (checked.problems.empty() ? std::string("no problems")
                                     : Plural(checked.problems.size(), "problem", "problems")) +
           "\n";
  }
  // Tells a letter that no volume has from a volume without problems, which would otherwise both
  // end as done.
  if (only != 0 && !seen) {
    return Complain(s.image.store.name, std::string("no drive ") + only + ": on it");
  }
  // No volumes means nothing was checked, which must not pass for a good result.
  if (s.drive.spots.empty() && only == 0) problems = true;
  if (!Emit(kStdout, out)) return Complain("standard output", "writing failed");
  return Closed(s, problems ? kDriveFailed : kDriveDone);
}

int LsCommand(const Call& call) {
  if (call.operands.size() > 2) return Say("usage: quarnel-drive ls IMAGE [PATH] [-r]");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const DosPath path =
      SplitPath(call.operands.size() == 2 ? call.operands[1] : std::string("C:\\"));
  Volume v;
  std::vector<Found> found;
  if (Error e = Locate(s, path, v, found)) return Report(e);
  Lister lister{s, v, {}};
  const std::string label = LabelOf(s, v);
  lister.out = " Volume in drive " + std::string(1, v.spot.letter) + " " +
               (label.empty() ? std::string("has no label") : "is " + label) + "\n";
  // A folder named outright shows its contents, but a pattern such as G* that matches one folder
  // shows that folder as a line. The root is tested first because it has no last part for Wild to
  // look at.
  const bool one = found.size() == 1 &&
                   (found[0].root || (found[0].entry.IsFolder() && !Wild(path.parts.back())));
  if (one) {
    const Found& f = found[0];
    const std::string shown = f.root ? RootPath(v) : f.path + "\\";
    if (int e = lister.ListFolder(FolderOf(f), shown, call.recursive, 0)) {
      return Complain(s.image.store.name, ErrorText("reading failed", e));
    }
  } else {
    // Cuts behind the last backslash: "C:\GAMES\KEEN.EXE" gives "C:\GAMES\". The matches share one
    // folder, so the first stands for all. `found` must hold at least one entry here.
    const std::string folder = found[0].path.substr(0, found[0].path.rfind('\\') + 1);
    lister.out += "\n Folder of " + folder + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    for (const Found& f : found) {
      lister.out += Line(f.entry);
      if (!f.entry.IsFolder()) {
        ++count;
        size += f.entry.size;
      }
    }
    lister.out +=
        "    " + Plural(count, "file", "files") + ", " + std::to_string(size) + " bytes\n";
    // These lines were not written by ListFolder, so their sums are added by hand for the "in all"
    // line.
    lister.files += count;
    lister.bytes += size;
    if (call.recursive) {
      for (const Found& f : found) {
        // A pattern can match the dot entries as well; following them would list this folder or
        // its parent once more.
        if (!f.entry.IsFolder() || f.entry.IsDot()) continue;
        // Depth 1, since the matched folders lie one level below the folder just listed.
        if (int e = lister.ListFolder(f.entry.cluster, f.path + "\\", true, 1)) {
          return Complain(s.image.store.name, ErrorText("reading failed", e));
        }
      }
    }
  }
  if (call.recursive) {
    lister.out += "\n    in all: " + Plural(lister.files, "file", "files") + ", " +
                  std::to_string(lister.bytes) + " bytes\n";
  }
  lister.out +=
      "    " + std::to_string(std::uint64_t{FreeCount(v)} * v.ClusterBytes()) + " bytes free\n";
  if (!Emit(kStdout, lister.out)) return Complain("standard output", "writing failed");
  return Closed(s, kDriveDone);
}

namespace {

// The most that GetFile reads and writes in one step. A cluster must not be larger than this,
// because the first cluster of a run is taken without a test.
constexpr std::size_t kChunk = std::size_t{64} * 1024;

// Serves one source operand on one volume, both held by reference. GetEntry chooses between
// GetFile and GetFolder, and GetFolder calls GetEntry again for what lies inside. They return a
// status and have already complained when it is not kDriveDone.
struct Getter {
  Session& s;
  const Volume& v;
  bool overwrite;
  std::vector<std::string> done;  // one line for each file and folder written

  // The host name of an entry: its long name where one is stored, else its DOS name.
  static std::string HostFileName(const Entry& e) {
    return e.long_name.empty() ? ShortName(e.name) : e.long_name;
  }

  int GetFile(const Entry& e, const std::string& dos_path, const std::string& target) {
    // SysCreate is told whether it may replace a file, so an existing target comes back as EEXIST
    // and gets a message that names the option.
    SysResult r = Uninterrupted([&] { return SysCreate(target, overwrite); });
    if (r.error == EEXIST) return Complain(target, "exists already (--overwrite replaces it)");
    if (r.error != 0) return Complain(target, std::strerror(r.error));
    const int fd = static_cast<int>(r.value);
    int status = kDriveDone;
    // One buffer shared by all calls. That works because a file is finished before the next
    // begins, and it rules out running two copies at once.
    static std::uint8_t chunk[kChunk];
    bool whole = false;
    const std::uint32_t cb = v.ClusterBytes();
    // Asks for as many clusters as the size needs, rounded up: 5000 bytes in clusters of 2048 need
    // 3, and an empty file needs none.
    const std::vector<std::uint16_t> chain =
        ChainOf(v, e.cluster, (std::uint64_t{e.size} + cb - 1) / cb, whole);
    // Setting the status here skips the copying loop but still passes through the close below.
    if (std::uint64_t{chain.size()} * cb < e.size) {
      status = Complain(dos_path,
                        "its chain of clusters is shorter than its size: run quarnel-drive check");
    }
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < chain.size() && status == kDriveDone && written < e.size;) {
      // Clusters that follow each other on the drive are read in one go. With 2048-byte clusters
      // the chain 5, 6, 7, 20 gives a read of 6144 bytes and then one for cluster 20; a run stops
      // at 32 clusters, which fill kChunk.
      std::size_t run = 1;
      while (i + run < chain.size() && chain[i + run] == chain[i] + run && (run + 1) * cb <= kChunk)
        ++run;
      // The last piece ends with the file and not with its cluster: 5000 bytes in three adjacent
      // clusters are read as 5000 and not 6144, so no slack reaches the host file.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(run * cb, e.size - written));
      if (int err = StoreRead(s.image.store, v.ClusterOffset(chain[i]), chunk, n)) {
        status = Complain(s.image.store.name, ErrorText("reading failed", err));
      } else if (int err = WriteExactly(fd, chunk, n, static_cast<std::int64_t>(written))) {
        status = Complain(target, ErrorText("writing failed", err));
      }
      written += n;
      i += run;
    }
    // Closed on every path from here, failed or not. A close can report a late write error, which
    // counts as a failure, but it does not cover up an earlier one.
    SysResult closed = Uninterrupted([&] { return SysClose(fd); });
    if (closed.error != 0 && status == kDriveDone)
      status = Complain(target, ErrorText("closing failed", closed.error));
    if (status != kDriveDone) return status;
    // Set after the last write and the close, since writing would move the time on again.
    SysResult timed =
        Uninterrupted([&] { return SysSetModified(target, UnixTime(e.date, e.time, false)); });
    if (timed.error != 0)
      return Complain(target, ErrorText("setting its time failed", timed.error));
    // Noted last, so a file is reported as copied just when its bytes, its close and its time all
    // went through.
    done.push_back(dos_path + " -> " + target);
    return kDriveDone;
  }

  int GetFolder(std::uint16_t cluster, const std::string& dos_path, const std::string& target,
                std::size_t depth) {
    SysResult r = Uninterrupted([&] { return SysMakeFolder(target); });
    // A folder that exists already is filled up further, with or without --overwrite; that option
    // decides about the files in it. Something else of that name is an error.
    if (r.error != 0 && !(r.error == EEXIST && SysFileInfo(target).kind == FileKind::kFolder)) {
      return Complain(target, std::strerror(r.error));
    }
    done.push_back(dos_path + "\\ -> " + target);
    // A failure here, where ls just stops, since a copy cut short must not look complete.
    if (depth > 32)
      return Complain(dos_path, "folders nested deeper than DOS reaches: a loop of folders");
    Folder f;
    if (int e = ReadFolder(s.image.store, v, cluster, f))
      return Complain(s.image.store.name, ErrorText("reading failed", e));
    for (const Entry& e : Entries(f)) {
      // The path for messages is built from DOS names, while GetEntry picks the host name, so a
      // report can show a short name on the left and a long one on the right.
      if (int status = GetEntry(e, dos_path + "\\" + ShortName(e.name), target, depth + 1))
        return status;
    }
    return kDriveDone;
  }

  // Copies `e` into the host folder `into`.
  int GetEntry(const Entry& e, const std::string& dos_path, const std::string& into,
               std::size_t depth) {
    // Copying "." or ".." would lead back into this folder or its parent, and a label is no file.
    if (e.IsLabel() || e.IsDot()) return kDriveDone;
    const std::string name = HostFileName(e);
    // Names come from the image and are joined into a host path below, so one the host cannot take
    // is refused before anything is created for it.
    if (const char* why = HostFileNameProblem(name))
      return Complain(dos_path, "cannot be copied as '" + name + "': " + why);
    const std::string target = into + "/" + name;
    if (e.IsFolder()) return GetFolder(e.cluster, dos_path, target, depth);
    return GetFile(e, dos_path, target);
  }
};

}  // namespace

int GetCommand(const Call& call) {
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const std::string dest = call.operands.back();
  const FileInfo dest_info = SysFileInfo(dest);
  // Holds a Volume beside each match, since the operands may name different drives. All operands
  // are located before the first copy, so a misspelt path stops the command with nothing written.
  std::vector<std::pair<Found, Volume>> sources;
  // Leaves out operand 0, the image, and the last one, which is DEST.
  for (std::size_t i = 1; i + 1 < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    Volume v;
    std::vector<Found> found;
    if (Error e = Locate(s, path, v, found)) return Report(e);
    // The root folder has no last part to hold a pattern.
    const bool pattern = !path.parts.empty() && Wild(path.parts.back());
    for (const Found& f : found) {
      // Hidden and system files come only when named: a pattern passes them, as DOS's COPY does.
      if (pattern && (f.entry.attributes & (kAttrHidden | kAttrSystem))) continue;
      sources.emplace_back(f, v);
    }
  }
  // One file or folder into a name that is not a folder: that is its new name.
  const bool rename = dest_info.kind != FileKind::kFolder;
  // A DEST that is no folder fits one source alone: it may be missing, or be a file when
  // --overwrite is given. Two sources into a missing DEST are told "no such folder", and one onto
  // a file without --overwrite "not a folder".
  if (rename && (sources.size() != 1 || dest_info.kind != FileKind::kMissing) &&
      !(sources.size() == 1 && dest_info.kind == FileKind::kFile && call.overwrite)) {
    return Complain(dest, dest_info.kind == FileKind::kMissing ? "no such folder" : "not a folder");
  }
  int status = kDriveDone;
  std::string lines;
  for (const auto& [found, v] : sources) {
    Getter getter{s, v, call.overwrite, {}};
    const std::string dos_path = found.root ? RootPath(v) : found.path;
    if (found.root) {
      // The root needs a new name, as it has none to carry into a folder. "C:\" is cut to "C:"
      // because GetFolder adds the backslash itself, and cluster 0 stands for the root.
      status = rename ? getter.GetFolder(0, dos_path.substr(0, 2), dest, 0)
                      : Complain(dos_path, "name a folder or file in it");
    } else if (rename) {
      // Goes round GetEntry, which would append the entry's own name; here DEST is the whole
      // target.
      status = found.entry.IsFolder() ? getter.GetFolder(found.entry.cluster, dos_path, dest, 0)
                                      : getter.GetFile(found.entry, dos_path, dest);
    } else {
      status = getter.GetEntry(found.entry, dos_path, dest, 0);
    }
    // Lines are taken over before the status is tested, so what was copied ahead of a failure is
    // still reported.
    for (const std::string& line : getter.done) lines += "copied " + line + "\n";
    if (status != kDriveDone) break;
  }
  if (!Emit(kStdout, lines) && status == kDriveDone)
    status = Complain("standard output", "writing failed");
  return Closed(s, status);
}

}  // namespace quarnel
