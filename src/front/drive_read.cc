// quarnel-drive's commands that only read: info, check, ls and get.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/system.h"
#include "dos/boot/bootcode.h"
#include "front/commands.h"
#include "front/drive.h"
#include "front/say.h"
#include "front/session.h"

namespace quarnel {
namespace {

// Reads a drive image and either reports on it or copies files out of it to the host. Past its
// usage test, each command opens the image into a Session, gathers its text in memory, emits that
// in one piece near the end and leaves through CLOSEIMAGE with its status. The info and check
// commands walk the drive's volume spots and mount them one by one, while ls and get let LOCATE
// turn a DOS path into a volume and the entries found. Lister and Getter then walk folders
// recursively, with a depth count that ends loops.
std::string HEX2(unsigned value) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  return std::string{DIGITS[value >> 4 & 15], DIGITS[value & 15]};
}

// Counts in hundredths of a MiB, which is 2048 sectors of 512 bytes, and adds half the divisor so
// that the division rounds to the nearest. 41820 sectors give 4183024 / 2048 = 2042, shown as
// 20.42 MiB.
std::string MIB(std::uint64_t sectors) {
  const std::uint64_t hundredths = (sectors * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  // A single digit needs its leading zero: 2064 sectors come to 101 hundredths, and 1.01 would
  // otherwise read as 1.1.
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

std::string TRIMMED(const char* bytes, std::size_t size) {
  std::string text(bytes, size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The label as the root folder holds it, or the boot sector's where the root has none.
std::string LABELOF(Session& s, const Volume& v) {
  Folder root;
  if (READFOLDER(s.store, v, 0, root) == 0) {
    for (const Entry& e : ENTRIES(root)) {
      if (e.label()) return TRIMMED(e.name.data(), 11);
    }
  }
  return "";
}

std::string PLURAL(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What a bridgeboard would trip over, on the drive as a whole.
void DRIVEWARNINGS(const Session& s, std::vector<std::string>& out) {
  const Drive& d = s.drive;
  // The length must match exactly, with 512 bytes beyond the sectors themselves: a total of 41820
  // sectors needs 21411840 + 512 = 21412352 bytes. A longer image is reported as well as a shorter
  // one.
  const std::int64_t wanted = 512 + std::int64_t{s.geometry.total()} * 512;
  if (s.length != wanted) {
    out.push_back("the image is " + std::to_string(s.length) +
                  " bytes long, but its geometry needs " + std::to_string(wanted));
  }
  if (d.firstzero) return;
  for (const std::string& p : d.tableproblems) out.push_back(p);
  if (!d.firstcode) out.push_back("the drive's first sector holds no boot code: it cannot boot");
  bool active = false;
  for (const TableEntry& e : d.entries) {
    if (e.table == 0 && e.active) active = true;
    // The sum is made in 64 bits because a damaged table can hold huge values: a start of
    // 4294967280 and a count of 32 would wrap to 16 in 32 bits and go unreported.
    if (std::uint64_t{e.start} + e.count > s.geometry.total()) {
      out.push_back("partition " + std::to_string(e.slot + 1) + " of the table in sector " +
                    std::to_string(e.table) + " reaches past the drive's end");
    }
  }
  if (!active) out.push_back("no partition is active: the drive does not boot");
  for (std::size_t i = 0; i < d.spots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const VolumeSpot& a = d.spots[i];
      const VolumeSpot& b = d.spots[j];
      // The ranges are half-open, so volumes that touch do not overlap: one that starts at 17 with
      // 1000 sectors ends before 1017, where the next may start.
      if (a.start < std::uint64_t{b.start} + b.count &&
          b.start < std::uint64_t{a.start} + a.count) {
        out.push_back(std::string(1, a.letter) + ": overlaps " + std::string(1, b.letter) + ":");
      }
    }
  }
}

// What a bridgeboard would trip over, on one volume.
void VOLUMEWARNINGS(const Session& s, const Volume& v, std::vector<std::string>& out) {
  const std::string x = std::string(1, v.spot.letter) + ": ";
  if (v.bpb.heads != s.geometry.heads || v.bpb.tracksectors != s.geometry.sectors) {
    out.push_back(x + "its boot sector gives " + std::to_string(v.bpb.heads) + " heads and " +
                  std::to_string(v.bpb.tracksectors) + " sectors per track, the drive has " +
                  std::to_string(s.geometry.heads) + " and " + std::to_string(s.geometry.sectors) +
                  ": DOS would read the wrong sectors");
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

int INFOVOLUME(Session& s, const VolumeSpot& spot, std::string& out,
               std::vector<std::string>& warnings) {
  const std::string x = std::string(1, spot.letter) + ": ";
  out += x + (spot.logical ? "logical drive" : "primary partition") + ", type 0x" +
         HEX2(spot.type) + ", start " + std::to_string(spot.start) + ", " +
         std::to_string(spot.count) + " sectors (" + MIB(spot.count) + ")\n";
  Volume v;
  std::string problem;
  // The partition line is already in out, so a volume that does not mount is still listed, with
  // the reason among the warnings, and the volumes after it are still looked at.
  if (!MOUNT(s.store, spot, v, problem)) {
    warnings.push_back(x + "cannot be read: " + problem);
    return DRIVEDONE;
  }
  Checked checked;
  if (int e = CHECKVOLUME(s.store, v, checked))
    return COMPLAIN(s.store.name, ERRORTEXT("reading failed", e));
  // Two groups of four hex digits, the high half first: 0x1A2B3C4D becomes 1A2B-3C4D, nine
  // characters and the closing zero byte.
  char serial[16];
  (void)std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(v.bpb.serial >> 16),
                      static_cast<unsigned>(v.bpb.serial & 0xFFFF));
  const std::string label = LABELOF(s, v);
  out += "   FAT" + std::to_string(v.fatbits) + ", " + PLURAL(v.clusters, "cluster", "clusters") +
         " of " + std::to_string(v.clusterbytes()) + " bytes, " + std::to_string(v.bpb.fats) +
         (v.bpb.fats == 1 ? " FAT" : " FATs") + ", " + std::to_string(v.bpb.rootentries) +
         " root entries\n";
  out += "   label " + (label.empty() ? std::string("(none)") : label) + ", serial " +
         (v.bpb.extended ? std::string(serial) : std::string("(none)")) + "\n";
  out += "   " + std::to_string(std::uint64_t{checked.freeclusters} * v.clusterbytes()) +
         " bytes free, " + PLURAL(checked.files, "file", "files") + ", " +
         PLURAL(checked.folders, "folder", "folders") + "; " +
         (checked.system ? "a system is on it" : "no system on it yet") + "\n";
  VOLUMEWARNINGS(s, v, warnings);
  if (!checked.problems.empty()) {
    warnings.push_back(x + PLURAL(checked.problems.size(), "problem", "problems") +
                       " found: see quarnel-drive check");
  }
  return DRIVEDONE;
}

// The fixed width of four keeps listings aligned, with a dash for each of these flags that is off:
// 0x21 gives A--R.
std::string ATTRIBUTES(std::uint8_t a) {
  std::string text;
  text += a & 0x20 ? 'A' : '-';
  text += a & 0x04 ? 'S' : '-';
  text += a & 0x02 ? 'H' : '-';
  text += a & 0x01 ? 'R' : '-';
  return text;
}

// One line of a listing: name, size or <DIR>, date and time, attributes, long name.
std::string LINE(const Entry& e) {
  std::string name(e.name.data(), 8);
  std::string ext(e.name.data() + 8, 3);
  std::string size = e.folder() ? "<DIR>" : std::to_string(e.size);
  std::string line = name + " " + ext + " ";
  // Pads the size on the left to 12 columns, so <DIR> gets 7 spaces. The test is needed because
  // the subtraction is unsigned and would wrap to a huge count for a longer text.
  line.append(size.size() < 12 ? 12 - size.size() : 0, ' ');
  line += size + "  " + DOSDATE(e.date, e.time) + "  " + ATTRIBUTES(e.attributes);
  if (!e.longname.empty()) line += "  " + e.longname;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Builds a listing in out and keeps running totals over the folders shown. FOLDER returns the raw
// read error without a message, so the caller has to report it. The session and volume are held by
// reference and must outlive the lister.
struct Lister {
  Session& s;
  const Volume& v;
  std::string out;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  // The folder at `cluster`, shown as `path`; with `recursive` each folder inside it after it.
  int FOLDER(std::uint16_t cluster, const std::string& path, bool recursive, std::size_t depth) {
    Folder f;
    if (int e = READFOLDER(s.store, v, cluster, f)) return e;
    out += "\n Folder of " + path + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint16_t, std::string>> below;
    for (const Entry& e : ENTRIES(f)) {
      if (e.label()) continue;
      out += LINE(e);
      if (!e.folder()) {
        ++count;
        size += e.size;
      } else if (!e.dot() && e.cluster != 0 && e.cluster != cluster) {
        // Dot entries lead back to this folder or its parent, and cluster 0 would read the root
        // again, so neither gets here; nor does an entry that points at its own folder.
        below.emplace_back(e.cluster, path + SHORTNAME(e.name) + "\\");
      }
    }
    out += "    " + PLURAL(count, "file", "files") + ", " + std::to_string(size) + " bytes\n";
    files += count;
    bytes += size;
    // A folder deeper than any path DOS can reach is a loop of folders: it goes no further.
    if (!recursive || depth > 32) return 0;
    for (const auto& [c, p] : below) {
      if (int e = FOLDER(c, p, true, depth + 1)) return e;
    }
    return 0;
  }
};

// Accepts a letter with its colon and at most one more character, such as C: or C:\, and sets
// letter on success alone.
bool LETTERONLY(const std::string& text, char& letter) {
  const DosPath p = SPLITPATH(text);
  if (p.letter == 0 || !p.parts.empty() || text.size() > 3) return false;
  letter = p.letter;
  return true;
}

}  // namespace

int INFOCOMMAND(const Call& call) {
  if (call.operands.size() != 1) return SAY("usage: quarnel-drive info IMAGE");
  Session s;
  if (int status = OPENIMAGE(call.operands[0], false, s)) return CLOSEIMAGE(s, status);
  const Geometry& g = s.geometry;
  std::string out = s.store.name + ": AutoBoot drive " + std::to_string(g.cylinders) + "," +
                    std::to_string(g.heads) + "," + std::to_string(g.sectors) + ", " +
                    std::to_string(g.total()) + " sectors (" + MIB(g.total()) + "), " +
                    std::to_string(s.length) + " bytes\n";
  std::vector<std::string> warnings;
  DRIVEWARNINGS(s, warnings);
  if (s.drive.firstzero) out += "the drive area is empty: prepare it with quarnel-format\n";
  for (const TableEntry& e : s.drive.entries) {
    out += (e.table == 0 ? "partition " + std::to_string(e.slot + 1)
                         : "   table in sector " + std::to_string(e.table) + ", entry " +
                               std::to_string(e.slot + 1)) +
           (e.active ? ", active" : "") + ", type 0x" + HEX2(e.type) + ", start " +
           std::to_string(e.start) + ", " + std::to_string(e.count) + " sectors\n";
  }
  for (const VolumeSpot& spot : s.drive.spots) {
    if (int status = INFOVOLUME(s, spot, out, warnings)) return CLOSEIMAGE(s, status);
  }
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  if (!EMIT(STDOUT, out)) return CLOSEIMAGE(s, COMPLAIN("standard output", "writing failed"));
  return CLOSEIMAGE(s, DRIVEDONE);
}

int CHECKCOMMAND(const Call& call) {
  char only = 0;
  if (call.operands.size() > 2 ||
      (call.operands.size() == 2 && !LETTERONLY(call.operands[1], only))) {
    return SAY("usage: quarnel-drive check IMAGE [X:]");
  }
  Session s;
  if (int status = OPENIMAGE(call.operands[0], false, s)) return CLOSEIMAGE(s, status);
  std::string out;
  bool problems = false;
  std::vector<std::string> tables;
  if (only == 0) {
    for (const std::string& p : s.drive.tableproblems) {
      out += s.store.name + ": " + p + "\n";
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
    // A volume that does not mount counts as a problem but does not stop the check of the others,
    // whereas a read error in CHECKVOLUME ends the command.
    if (!MOUNT(s.store, spot, v, problem)) {
      out.append(x).append(" cannot be read: ").append(problem).append("\n");
      problems = true;
      continue;
    }
    Checked checked;
    if (int e = CHECKVOLUME(s.store, v, checked)) {
      return CLOSEIMAGE(s, COMPLAIN(s.store.name, ERRORTEXT("reading failed", e)));
    }
    for (const Problem& p : checked.problems) out += p.path + ": " + p.what + "\n";
    problems = problems || !checked.problems.empty();
    out += x + " " + PLURAL(checked.files, "file", "files") + ", " +
           PLURAL(checked.folders, "folder", "folders") + ", " +
           std::to_string(std::uint64_t{checked.freeclusters} * v.clusterbytes()) +
           " bytes free: " +
           (checked.problems.empty() ? std::string("no problems")
                                     : PLURAL(checked.problems.size(), "problem", "problems")) +
           "\n";
  }
  // Asking for a letter the drive lacks is an error, since an empty report with a good status
  // would pass for a volume without problems.
  if (only != 0 && !seen) {
    return CLOSEIMAGE(s, COMPLAIN(s.store.name, std::string("no drive ") + only + ": on it"));
  }
  if (s.drive.spots.empty() && only == 0) problems = true;
  if (!EMIT(STDOUT, out)) return CLOSEIMAGE(s, COMPLAIN("standard output", "writing failed"));
  return CLOSEIMAGE(s, problems ? DRIVEFAILED : DRIVEDONE);
}

int LSCOMMAND(const Call& call) {
  if (call.operands.size() > 2) return SAY("usage: quarnel-drive ls IMAGE [PATH] [-r]");
  Session s;
  if (int status = OPENIMAGE(call.operands[0], false, s)) return CLOSEIMAGE(s, status);
  const DosPath path =
      SPLITPATH(call.operands.size() == 2 ? call.operands[1] : std::string("C:\\"));
  Volume v;
  std::vector<Found> found;
  if (int status = LOCATE(s, path, v, found)) return CLOSEIMAGE(s, status);
  Lister lister{s, v, {}};
  const std::string label = LABELOF(s, v);
  lister.out = " Volume in drive " + std::string(1, v.spot.letter) + " " +
               (label.empty() ? std::string("has no label") : "is " + label) + "\n";
  // The root, or a folder named in full, is shown from the inside. A folder that a pattern
  // happened to match alone is shown as an entry: GAMES lists what is in it, GAM* gives its own
  // line. The root is tested first because its path has no last part.
  const bool one =
      found.size() == 1 && (found[0].root || (found[0].entry.folder() && !WILD(path.parts.back())));
  if (one) {
    const Found& f = found[0];
    const std::string shown = f.root ? ROOTPATH(v) : f.path + "\\";
    if (int e = lister.FOLDER(FOLDEROF(f), shown, call.recursive, 0)) {
      return CLOSEIMAGE(s, COMPLAIN(s.store.name, ERRORTEXT("reading failed", e)));
    }
  } else {
    const std::string folder = found[0].path.substr(0, found[0].path.rfind('\\') + 1);
    lister.out += "\n Folder of " + folder + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    for (const Found& f : found) {
      lister.out += LINE(f.entry);
      if (!f.entry.folder()) {
        ++count;
        size += f.entry.size;
      }
    }
    lister.out +=
        "    " + PLURAL(count, "file", "files") + ", " + std::to_string(size) + " bytes\n";
    // These lines were written without FOLDER, so the lister's totals have to be raised here, or
    // the grand total would miss them.
    lister.files += count;
    lister.bytes += size;
    if (call.recursive) {
      for (const Found& f : found) {
        // A pattern can match dot entries, and following those would list this folder or its
        // parent again.
        if (!f.entry.folder() || f.entry.dot()) continue;
        if (int e = lister.FOLDER(f.entry.cluster, f.path + "\\", true, 1)) {
          return CLOSEIMAGE(s, COMPLAIN(s.store.name, ERRORTEXT("reading failed", e)));
        }
      }
    }
  }
  if (call.recursive) {
    lister.out += "\n    in all: " + PLURAL(lister.files, "file", "files") + ", " +
                  std::to_string(lister.bytes) + " bytes\n";
  }
  lister.out +=
      "    " + std::to_string(std::uint64_t{FREECOUNT(v)} * v.clusterbytes()) + " bytes free\n";
  if (!EMIT(STDOUT, lister.out))
    return CLOSEIMAGE(s, COMPLAIN("standard output", "writing failed"));
  return CLOSEIMAGE(s, DRIVEDONE);
}

namespace {

constexpr std::size_t CHUNK = std::size_t{64} * 1024;

// Copies entries of one volume to the host. ENTRY chooses between FILE and FOLDER, and FOLDER
// calls ENTRY for what it holds. A failure is reported where it happens and comes back as a status
// that ends the whole walk, while done keeps what was written until then.
struct Getter {
  Session& s;
  const Volume& v;
  bool overwrite;
  std::vector<std::string> done;  // one line for each file and folder written

  // The host name of an entry: its long name where one is stored, else its DOS name.
  static std::string HOSTNAME(const Entry& e) {
    return e.longname.empty() ? SHORTNAME(e.name) : e.longname;
  }

  int FILE(const Entry& e, const std::string& dospath, const std::string& target) {
    SysResult r = UNINTERRUPTED([&] { return SYSCREATE(target, overwrite); });
    if (r.error == EEXIST) return COMPLAIN(target, "exists already (--overwrite replaces it)");
    if (r.error != 0) return COMPLAIN(target, std::strerror(r.error));
    const int fd = static_cast<int>(r.value);
    int status = DRIVEDONE;
    static std::uint8_t chunk[CHUNK];
    bool whole = false;
    const std::uint32_t cb = v.clusterbytes();
    // Asks for as many clusters as the size needs, rounded up: 5000 bytes in clusters of 2048 need
    // 7047 / 2048 = 3, and an empty file needs none.
    const std::vector<std::uint16_t> chain =
        CHAINOF(v, e.cluster, (std::uint64_t{e.size} + cb - 1) / cb, whole);
    if (std::uint64_t{chain.size()} * cb < e.size) {
      status = COMPLAIN(dospath,
                        "its chain of clusters is shorter than its size: run quarnel-drive check");
    }
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < chain.size() && status == DRIVEDONE && written < e.size;) {
      std::size_t run = 1;
      // Neighbouring clusters are joined into one read: with clusters of 2048 bytes the chain 5,
      // 6, 7, 20 takes one read for the first three and one for cluster 20. The last condition
      // keeps a run within the buffer, 32 clusters at this size.
      while (i + run < chain.size() && chain[i + run] == chain[i] + run && (run + 1) * cb <= CHUNK)
        ++run;
      // The final run is cut to what the size leaves, so the unused tail of the last cluster is
      // not copied: 5000 bytes in three joined clusters are read as 5000, not 6144.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(run * cb, e.size - written));
      if (int err = STOREREAD(s.store, v.clusteroffset(chain[i]), chunk, n)) {
        status = COMPLAIN(s.store.name, ERRORTEXT("reading failed", err));
      } else if (int err = WRITEEXACTLY(fd, chunk, n, static_cast<std::int64_t>(written))) {
        status = COMPLAIN(target, ERRORTEXT("writing failed", err));
      }
      written += n;
      i += run;
    }
    // Closing happens on failure too, so the descriptor does not leak. Its own error counts just
    // where nothing failed earlier, and can be the first sign that written data did not arrive.
    SysResult closed = UNINTERRUPTED([&] { return SYSCLOSE(fd); });
    if (closed.error != 0 && status == DRIVEDONE)
      status = COMPLAIN(target, ERRORTEXT("closing failed", closed.error));
    if (status != DRIVEDONE) return status;
    // Set after the last write and the close, since writing would move the modification time to
    // the present.
    SysResult timed =
        UNINTERRUPTED([&] { return SYSSETMODIFIED(target, UNIXTIME(e.date, e.time, false)); });
    if (timed.error != 0)
      return COMPLAIN(target, ERRORTEXT("setting its time failed", timed.error));
    done.push_back(dospath + " -> " + target);
    return DRIVEDONE;
  }

  int FOLDER(std::uint16_t cluster, const std::string& dospath, const std::string& target,
             std::size_t depth) {
    SysResult r = UNINTERRUPTED([&] { return SYSMAKEFOLDER(target); });
    // A folder that is there already is filled further; anything else under that name is an error.
    if (r.error != 0 && !(r.error == EEXIST && SYSFILEINFO(target).kind == FileKind::FOLDER)) {
      return COMPLAIN(target, std::strerror(r.error));
    }
    done.push_back(dospath + "\\ -> " + target);
    // Here a loop is an error and not a quiet stop as in Lister, since the copy would be
    // incomplete.
    if (depth > 32)
      return COMPLAIN(dospath, "folders nested deeper than DOS reaches: a loop of folders");
    Folder f;
    if (int e = READFOLDER(s.store, v, cluster, f))
      return COMPLAIN(s.store.name, ERRORTEXT("reading failed", e));
    for (const Entry& e : ENTRIES(f)) {
      if (int status = ENTRY(e, dospath + "\\" + SHORTNAME(e.name), target, depth + 1))
        return status;
    }
    return DRIVEDONE;
  }

  // Copies `e` into the host folder `into`.
  int ENTRY(const Entry& e, const std::string& dospath, const std::string& into,
            std::size_t depth) {
    if (e.label() || e.dot()) return DRIVEDONE;
    const std::string name = HOSTNAME(e);
    // The name comes from the image and is about to become part of a host path, so it is tested
    // before it is joined to the folder.
    if (const char* why = HOSTNAMEPROBLEM(name))
      return COMPLAIN(dospath, "cannot be copied as '" + name + "': " + why);
    const std::string target = into + "/" + name;
    if (e.folder()) return FOLDER(e.cluster, dospath, target, depth);
    return FILE(e, dospath, target);
  }
};

}  // namespace

// Finds all the sources before it creates anything, so a path that LOCATE refuses stops the
// command with nothing copied. The first operand is the image, the last is the destination and
// those between are DOS paths.
int GETCOMMAND(const Call& call) {
  Session s;
  if (int status = OPENIMAGE(call.operands[0], false, s)) return CLOSEIMAGE(s, status);
  const std::string dest = call.operands.back();
  const FileInfo destinfo = SYSFILEINFO(dest);
  std::vector<std::pair<Found, Volume>> sources;
  for (std::size_t i = 1; i + 1 < call.operands.size(); ++i) {
    const DosPath path = SPLITPATH(call.operands[i]);
    Volume v;
    std::vector<Found> found;
    if (int status = LOCATE(s, path, v, found)) return CLOSEIMAGE(s, status);
    // The root folder has no last part to hold a pattern.
    const bool pattern = !path.parts.empty() && WILD(path.parts.back());
    for (const Found& f : found) {
      // Hidden and system files come only when named: a pattern passes them, as DOS's COPY does.
      if (pattern && (f.entry.attributes & 0x06)) continue;
      // The volume is stored with each match, because the paths may name different drives and v is
      // filled anew for each path.
      sources.emplace_back(f, v);
    }
  }
  // One file or folder into a name that is not a folder: that is its new name.
  const bool rename = destinfo.kind != FileKind::FOLDER;
  // A destination that is not a folder needs exactly one source, and must be missing or be a file
  // that may be overwritten. Two sources into a missing name are refused, and so is one source
  // onto a file without --overwrite.
  if (rename && (sources.size() != 1 || destinfo.kind != FileKind::MISSING) &&
      !(sources.size() == 1 && destinfo.kind == FileKind::FILE && call.overwrite)) {
    return CLOSEIMAGE(
        s, COMPLAIN(dest, destinfo.kind == FileKind::MISSING ? "no such folder" : "not a folder"));
  }
  int status = DRIVEDONE;
  std::string lines;
  for (const auto& [found, v] : sources) {
    Getter getter{s, v, call.overwrite, {}};
    const std::string dospath = found.root ? ROOTPATH(v) : found.path;
    if (found.root) {
      // FOLDER adds its own backslashes, so the path is cut to the letter and colon. Into an
      // existing folder the root is refused, as it has no name to be created under.
      status = rename ? getter.FOLDER(0, dospath.substr(0, 2), dest, 0)
                      : COMPLAIN(dospath, "name a folder or file in it");
    } else if (rename) {
      // Goes past ENTRY, which would build the target from the entry's own name; here dest is
      // already the full new name.
      status = found.entry.folder() ? getter.FOLDER(found.entry.cluster, dospath, dest, 0)
                                    : getter.FILE(found.entry, dospath, dest);
    } else {
      status = getter.ENTRY(found.entry, dospath, dest, 0);
    }
    // Taken over before the status is tested, so that copies finished before a failure are still
    // reported.
    for (const std::string& line : getter.done) lines += "copied " + line + "\n";
    if (status != DRIVEDONE) break;
  }
  if (!EMIT(STDOUT, lines) && status == DRIVEDONE)
    status = COMPLAIN("standard output", "writing failed");
  return CLOSEIMAGE(s, status);
}

}  // namespace quarnel
