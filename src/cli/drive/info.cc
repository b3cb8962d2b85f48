// quarnel-drive info: the geometry, the partitions and each volume, with what a bridgeboard
// would trip over.
#include <cstdio>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/code_page.h"
#include "dos/label.h"
#include "dos/system.h"

namespace quarnel {
namespace {

// Builds the whole report in memory and prints it once at the end, so an error that ends the run
// leaves no half report on standard output. InfoCommand opens the image, collects the drive's
// warnings, lists the table entries, then lets InfoVolume add each volume to the same text and the
// same warning list. The warnings come out after the listing and do not change the status handed
// to Closed. A volume that cannot be mounted is only a warning, while a failed check or system
// read stops the command.
std::string Hex2(unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // The shift binds tighter than the mask, so the first digit is bits 4 to 7 and higher bits are
  // dropped. Small values keep their leading zero: 6 gives "06".
  return std::string{kDigits[value >> 4 & 15], kDigits[value & 15]};
}

// 2048 sectors make one MiB. Adding half the divisor rounds to the nearest hundredth in whole
// numbers: 2150 sectors give 216024 / 2048 = 105, and as the remainder 5 needs a leading zero, the
// text is "1.05 MiB".
std::string MibText(std::uint64_t sectors) {
  const std::uint64_t hundredths = (sectors * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

// What a bridgeboard would trip over, on the drive as a whole.
void DriveWarnings(const Session& s, std::vector<std::string>& out) {
  const Drive& d = s.drive;
  const std::int64_t wanted = s.image.ExpectedLength();
  // Compared before the return for an empty drive, so a wrong length is told even when nothing has
  // been prepared on it.
  if (s.image.info.size != wanted) {
    out.push_back("the image is " + Plural(s.image.info.size, "byte", "bytes") +
                  " long, but its geometry needs " + std::to_string(wanted));
  }
  // With an empty first sector the warnings about boot code and an active partition would only
  // repeat what InfoCommand says in one line.
  if (d.first_zero) return;
  for (const std::string& p : d.table_problems) out.push_back(p);
  if (!d.first_code) out.push_back("the drive's first sector holds no boot code: it cannot boot");
  bool active = false;
  for (const TableEntry& e : d.entries) {
    // Only an entry of the table in sector 0 counts here. An active mark in a later table is still
    // listed, but does not silence the warning below.
    if (e.table == 0 && e.active) active = true;
    // Widened to 64 bits before adding, so a damaged entry with a huge start or count cannot wrap
    // round to a small end and pass. An end equal to the total is within the drive.
    if (std::uint64_t{e.start} + e.count > s.image.geometry.Total()) {
      out.push_back("partition " + std::to_string(e.slot + 1) + " of the table in sector " +
                    std::to_string(e.table) + " reaches past the drive's end");
    }
  }
  if (!active) out.push_back("no partition is active: the drive does not boot");
  for (std::size_t i = 0; i < d.spots.size(); ++i) {
    // Stopping before i takes each pair once and never compares a volume with itself.
    for (std::size_t j = 0; j < i; ++j) {
      const VolumeSpot& a = d.spots[i];
      // Each volume runs up to, but not including, start + count, so neighbours do not overlap:
      // with a at 100 for 50 sectors and b at 150, the second test asks 150 < 150 and fails.
      const VolumeSpot& b = d.spots[j];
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
  // The boot sector's values are there only after a successful Mount, so InfoVolume calls this
  // after it. Either number differing is enough, as both go into turning a sector number into
  // cylinder, head and sector.
  if (v.bpb.heads != s.image.geometry.heads || v.bpb.track_sectors != s.image.geometry.sectors) {
    out.push_back(x + "its boot sector gives " + Plural(v.bpb.heads, "head", "heads") + " and " +
                  Plural(v.bpb.track_sectors, "sector", "sectors") + " per track, the drive has " +
                  std::to_string(s.image.geometry.heads) + " and " +
                  std::to_string(s.image.geometry.sectors) + ": DOS would read the wrong sectors");
  }
  if (v.bpb.hidden != v.spot.hidden) {
    out.push_back(x + "its boot sector counts " +
                  Plural(v.bpb.hidden, "hidden sector", "hidden sectors") +
                  ", its partition lies behind " + std::to_string(v.spot.hidden));
  }
  // Any difference is told, a volume smaller than its partition as well as a larger one.
  if (v.bpb.sectors != v.spot.count) {
    out.push_back(x + "its boot sector gives " + Plural(v.bpb.sectors, "sector", "sectors") +
                  ", its partition has " + std::to_string(v.spot.count));
  }
}

// Adds one volume to the report. A result other than kDriveDone makes InfoCommand stop at once, so
// findings about the volume go into the warnings and only failures to read it are returned.
int InfoVolume(Session& s, const VolumeSpot& spot, std::string& out,
               std::vector<std::string>& warnings) {
  const std::string x = std::string(1, spot.letter) + ": ";
  out += x + (spot.logical ? "logical drive" : "primary partition") + ", type 0x" +
         Hex2(spot.type) + ", start " + std::to_string(spot.start) + ", " +
         Plural(spot.count, "sector", "sectors") + " (" + MibText(spot.count) + ")\n";
  Volume v;
  // The heading is already in the text, so a volume that does not mount is still listed by letter,
  // type and place, and the next one gets its turn.
  if (Error e = Mount(s.image.store, spot, v)) {
    warnings.push_back(x + "cannot be read: " + e.what());
    return kDriveDone;
  }
  Checked checked;
  // An error here means the check could not be made. What the check finds wrong lies in
  // checked.problems and is counted further down.
  if (Error e = CheckVolume(s.image.store, v, checked)) return Report(e);
  // Nine characters and the closing null fit. The high half comes first: 0x1A2B3C4D is shown as
  // 1A2B-3C4D.
  char serial[16];
  (void)std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(v.bpb.serial >> 16),
                      static_cast<unsigned>(v.bpb.serial & 0xFFFF));
  const std::string label = ReadLabel(s.image.store, v);
  SystemFound system;
  if (Error e = ReadSystem(s.image.store, v, system)) return Report(e);
  // The check and ReadSystem answer separately: where no kind is recognized, checked.system can
  // still tell that a system is there. Only a recognized kind gets the words on whether the boot
  // sector loads it.
  const std::string dos =
      system.kind == DosKind::kNone
          ? std::string(checked.system ? "a system is on it" : "no system on it yet")
          : std::string(DosKindName(system.kind)) + " is on it, " +
                (system.loads ? "and its boot sector loads it"
                              : "but its boot sector cannot load it (quarnel-drive sys puts a "
                                "loader for it there)");
  out += "   FAT" + std::to_string(v.fat_bits) + ", " + Plural(v.clusters, "cluster", "clusters") +
         " of " + Plural(v.ClusterBytes(), "byte", "bytes") + ", " + std::to_string(v.bpb.fats) +
         (v.bpb.fats == 1 ? " FAT" : " FATs") + ", " +
         Plural(v.bpb.root_entries, "root entry", "root entries") + "\n";
  // The serial number is shown only where the boot sector has the extended fields; otherwise the
  // formatted text is left unused.
  out += "   label " + (label.empty() ? std::string("(none)") : label) + ", serial " +
         (v.bpb.extended ? std::string(serial) : std::string("(none)")) + "\n";
  // The cluster count is widened first, so the product is worked out in 64 bits. The room kept for
  // a system is named beside this figure, not taken off it.
  out += "   " + Plural(std::uint64_t{checked.free_clusters} * v.ClusterBytes(), "byte", "bytes") +
         " free, " + Plural(checked.files, "file", "files") + ", " +
         Plural(checked.folders, "folder", "folders") + "; " + dos +
         // Where a system can go, the changes keep its room: said, as it is free but not for files.
         (!checked.system && BootsFrom(s.drive, spot)
              ? " (" + std::to_string(SystemRoomFree(v)) + " of the bytes free kept for one)"
              : "") +
         "\n";
  VolumeWarnings(s, v, warnings);
  if (!checked.problems.empty()) {
    warnings.push_back(x + Plural(checked.problems.size(), "problem", "problems") +
                       " found: see quarnel-drive check");
  }
  return kDriveDone;
}

}  // namespace

int InfoCommand(const Call& call) {
  if (call.operands.size() != 1) return SayUsage("info IMAGE");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const Geometry& g = s.image.geometry;
  std::string out = ShownPath(s.image.store.name) + ": AutoBoot drive " +
                    std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
                    std::to_string(g.sectors) + ", " + Plural(g.Total(), "sector", "sectors") +
                    " (" + MibText(g.Total()) + "), " + Plural(s.image.info.size, "byte", "bytes") +
                    "\n";
  std::vector<std::string> warnings;
  DriveWarnings(s, warnings);
  if (s.drive.first_zero) out += "the drive area is empty: prepare it with quarnel-format\n";
  // Slots count from 0 and are shown from 1. Entries of later tables are indented and name their
  // sector, since their slot numbers start again in each table.
  for (const TableEntry& e : s.drive.entries) {
    out += (e.table == 0 ? "partition " + std::to_string(e.slot + 1)
                         : "   table in sector " + std::to_string(e.table) + ", entry " +
                               std::to_string(e.slot + 1)) +
           (e.active ? ", active" : "") + ", type 0x" + Hex2(e.type) + ", start " +
           std::to_string(e.start) + ", " + Plural(e.count, "sector", "sectors") + "\n";
  }
  for (const VolumeSpot& spot : s.drive.spots) {
    // kDriveDone is 0, so any other status ends the command here, with the error already reported.
    if (int status = InfoVolume(s, spot, out, warnings)) return status;
  }
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  // The label and the error texts went in as they came, so the finished text is escaped as a
  // whole, line by line.
  if (!Emit(kStdout, EscapedLines(out))) return Complain("standard output", "writing failed");
  return Closed(s, kDriveDone);
}

}  // namespace quarnel
