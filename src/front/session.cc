// What quarnel-drive's subcommands share: the image, its volumes, paths and messages.
#include "front/session.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/system.h"
#include "front/drive.h"
#include "front/say.h"
#include "image/sector.h"

namespace quarnel {

// Opens an AutoBoot image, finds a volume and entries on it, and carries a change through to the
// printed result. OPENIMAGE fills the Session that the later calls read, MOUNTLETTER picks a
// volume from it, and FIND resolves a path there. A change goes START, CHANGEOF, FINISH, so damage
// is checked for before a Change exists. Failures are reported where they are met and come back as
// a nonzero status, except in FOLLOW, which hands its error number to the caller.
int SAY(std::string_view text) { return SAYAS("quarnel-drive", text, DRIVEFAILED); }

int COMPLAIN(std::string_view what, std::string_view why) {
  return SAY(std::string(what) + ": " + std::string(why));
}

// On an early failure the descriptor stays in s.store.fd, so CLOSEIMAGE is needed after a failed
// call too.
int OPENIMAGE(const std::string& name, bool write, Session& s) {
  s.store.name = name;
  SysResult opened = UNINTERRUPTED([&] { return SYSOPENEXISTING(name, write); });
  if (opened.error != 0) return COMPLAIN(name, std::strerror(opened.error));
  s.store.fd = static_cast<int>(opened.value);
  FileInfo info;
  // A signal can interrupt the query, which says nothing about the file, so EINTR asks again.
  do {
    info = SYSFDINFO(s.store.fd);
  } while (info.kind == FileKind::UNREADABLE && info.error == EINTR);
  if (info.kind == FileKind::UNREADABLE) return COMPLAIN(name, std::strerror(info.error));
  if (info.kind != FileKind::FILE) return COMPLAIN(name, "not a regular file");
  s.length = info.size;
  ABootSector sector;
  if (info.size < std::int64_t{2} * ABOOTSECTORSIZE)
    return COMPLAIN(name, "not an AutoBoot image (too short)");
  if (int e = READEXACTLY(s.store.fd, sector, sizeof sector, 0)) {
    return COMPLAIN(name, ERRORTEXT("reading failed", e));
  }
  std::uint16_t c = 0, h = 0, n = 0;
  if (!READABOOTSECTOR(sector, c, h, n)) {
    return COMPLAIN(name, "not an AutoBoot image (no ABOOT signature)");
  }
  s.geometry = {c, h, n};
  const std::string chs = std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(n);
  // Checked before total() is used, so the length below comes from counts within their limits.
  if (c < 1 || c > MOSTCYLINDERS || h < 1 || h > MOSTHEADS || n < 1 || n > MOSTSECTORS) {
    return COMPLAIN(name, "not an AutoBoot image (geometry " + chs + " out of range)");
  }
  // The drive area is what the geometry says, and never more than the file holds.
  const std::int64_t area = std::int64_t{s.geometry.total()} * 512;
  s.store.base = ABOOTSECTORSIZE;
  // For reading, a file shorter than its geometry is still accepted, with the store ending where
  // the file does.
  s.store.length = std::min(area, info.size - ABOOTSECTORSIZE);
  // Writing needs the exact length: a longer file is refused as well as a shorter one.
  if (write && info.size - ABOOTSECTORSIZE != area) {
    return COMPLAIN(name, std::to_string(info.size) + " bytes, but its geometry " + chs +
                              " needs " + std::to_string(area + ABOOTSECTORSIZE) +
                              "; it is not changed");
  }
  std::string problem;
  if (!READDRIVE(s.store, s.geometry, s.drive, problem)) return COMPLAIN(name, problem);
  return DRIVEDONE;
}

int CLOSEIMAGE(Session& s, int status) {
  if (s.store.fd < 0) return status;
  SysResult r = UNINTERRUPTED([&] { return SYSCLOSE(s.store.fd); });
  // Forgetting the descriptor makes a second call do nothing but return its status.
  s.store.fd = -1;
  // An earlier failure keeps its own status and message; a close error counts only after success.
  if (r.error != 0 && status == DRIVEDONE) {
    return COMPLAIN(s.store.name, ERRORTEXT("closing failed", r.error));
  }
  return status;
}

int MOUNTLETTER(Session& s, char letter, Volume& volume) {
  // A path without a drive letter means C:.
  if (letter == 0) letter = 'C';
  for (const VolumeSpot& spot : s.drive.spots) {
    if (spot.letter != letter) continue;
    std::string problem;
    if (!MOUNT(s.store, spot, volume, problem)) {
      return COMPLAIN(s.store.name, std::string(1, letter) + ": cannot be read: " + problem);
    }
    return DRIVEDONE;
  }
  if (s.drive.spots.empty()) {
    const std::string why = s.drive.tableproblems.empty() ? "no DOS partition on the drive"
                                                          : s.drive.tableproblems.front();
    return COMPLAIN(s.store.name, why);
  }
  return COMPLAIN(s.store.name, std::string("no drive ") + letter + ": on it (it has C: to " +
                                    std::string(1, s.drive.spots.back().letter) + ":)");
}

// Walks from the root one part at a time. A nonzero return is a read error; a name not found
// returns 0 with `missing` set to the path up to the failing part, so callers must look at both.
int FOLLOW(Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found,
           std::string& missing) {
  found.clear();
  missing.clear();
  // Cluster 0 stands for the root folder, which has no entry of its own; hence the made-up entry
  // for an empty path.
  std::uint16_t folder = 0;
  std::string shown = ROOTPATH(v);
  if (path.parts.empty()) {
    Found root;
    root.root = true;
    root.path = shown;
    found.push_back(root);
    return 0;
  }
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    const bool last = i + 1 == path.parts.size();
    Folder f;
    if (int e = READFOLDER(s.store, v, folder, f)) return e;
    bool any = false;
    for (const Entry& e : ENTRIES(f)) {
      if (e.label()) continue;
      // Wildcards count only in the last part, where they skip "." and ".."; a plain name can
      // still match those two.
      if (last && WILD(part) ? (!e.dot() && MATCHES(e.name, part)) : NAMED(e, part)) {
        if (!last) {
          // A file in the middle of a path leaves `any` false, so it is reported as not found.
          if (!e.folder()) break;
          any = true;
          folder = e.cluster;
          shown += SHORTNAME(e.name) + "\\";
          break;
        }
        Found hit;
        hit.folder = folder;
        hit.entry = e;
        hit.path = shown + SHORTNAME(e.name);
        // DOS stores cluster 0 in a ".." entry whose parent is the root.
        if (e.dot() && e.cluster == 0) hit.root = true;  // ".." back to the root
        found.push_back(hit);
        any = true;
        // A plain name stops at its first match, while a pattern goes on to collect the rest.
        if (!WILD(part)) break;
      }
    }
    if (!any) {
      missing = shown + part;
      return 0;
    }
  }
  return 0;
}

int LOCATE(Session& s, const DosPath& path, Volume& v, std::vector<Found>& found) {
  if (int status = MOUNTLETTER(s, path.letter, v)) return status;
  return FIND(s, v, path, found);
}

int FIND(Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found) {
  std::string missing;
  if (int e = FOLLOW(s, v, path, found, missing)) {
    return COMPLAIN(s.store.name, ERRORTEXT("reading failed", e));
  }
  if (!missing.empty()) return COMPLAIN(missing, "no such file or folder");
  return DRIVEDONE;
}

int CHECKBEFORECHANGE(Session& s, const Volume& v, Checked& checked) {
  if (int e = CHECKVOLUME(s.store, v, checked)) {
    return COMPLAIN(s.store.name, ERRORTEXT("reading failed", e));
  }
  if (!checked.damaged()) return DRIVEDONE;
  for (const Problem& p : checked.problems) {
    // Problems that are not damage are passed over in silence and do not block the change.
    if (p.damage) (void)COMPLAIN(p.path, p.what);
  }
  return COMPLAIN(s.store.name,
                  std::string(1, v.spot.letter) +
                      ": is damaged and is not changed; repair it with DOS's CHKDSK /F first");
}

// Date 22629 and time 28064 give "2024-03-05 13:45": 1980 + 44, month 3, day 5, hour 13, minute
// 45. The low five bits of the time, the seconds, are dropped.
std::string DOSDATE(std::uint16_t date, std::uint16_t time) {
  // Written digit by digit: a listing formats thousands of these.
  std::string text = "0000-00-00 00:00";
  const auto put = [&](std::size_t at, unsigned value, int digits) {
    // Fills from the last digit backwards, so short values get leading zeros.
    for (int d = digits - 1; d >= 0; --d, value /= 10)
      text[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + value % 10);
  };
  put(0, 1980u + (date >> 9), 4);
  put(5, (date >> 5) & 15u, 2);
  put(8, date & 31u, 2);
  put(11, time >> 11, 2);
  put(14, (time >> 5) & 63u, 2);
  return text;
}

// The time is settled first, so a bad SOURCE_DATE_EPOCH ends the run before the image is opened.
int START(const std::string& image, char letter, Changing& c) {
  if (!NOW(c.now, c.utc))
    return COMPLAIN("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  if (int status = OPENIMAGE(image, true, c.s)) return status;
  if (int status = MOUNTLETTER(c.s, letter, c.v)) return status;
  return CHECKBEFORECHANGE(c.s, c.v, c.checked);
}

// Call only after START has succeeded, since it uses the check's results and the time taken there.
Change CHANGEOF(Changing& c) {
  Change change{c.s.store, c.v};
  change.keeproom = !c.checked.system;
  change.keep = c.checked.twins;
  change.made = DOSTIME(c.now, c.utc);
  return change;
}

int FINISH(Change& change, const std::string& lines) {
  CommitFailure failure;
  if (!COMMIT(change, failure)) return COMPLAIN(failure.file, failure.what);
  // Printed only once the commit has succeeded, so a failure here does not mean the image is
  // unchanged.
  if (!EMIT(STDOUT, lines)) return COMPLAIN("standard output", "writing failed");
  return DRIVEDONE;
}

}  // namespace quarnel
