// What quarnel-drive's subcommands share: the image, its volumes, paths and messages.
#include "cli/drive/session.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/drive.h"
#include "dos/image.h"
#include "image/sector.h"

namespace quarnel {

int Say(std::string_view text) { return SayAs("quarnel-drive", text, kDriveFailed); }

int Complain(std::string_view what, std::string_view why) {
  return Say(std::string(what) + ": " + std::string(why));
}

int OpenImage(const std::string& name, bool write, Session& s) {
  s.store.name = name;
  SysResult opened = Uninterrupted([&] { return SysOpenExisting(name, write); });
  if (opened.error == EAGAIN) return Complain(name, "in use by another program");
  if (opened.error != 0) return Complain(name, std::strerror(opened.error));
  s.store.fd = static_cast<int>(opened.value);
  FileInfo info;
  do {
    info = SysFdInfo(s.store.fd);
  } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
  if (info.kind == FileKind::kUnreadable) return Complain(name, std::strerror(info.error));
  if (info.kind != FileKind::kFile) return Complain(name, "not a regular file");
  if (Error e = LockImage(s.store.fd, name, write)) return Say(e.Message());
  s.length = info.size;
  ABootSector sector;
  if (info.size < std::int64_t{2} * kAbootSectorSize)
    return Complain(name, "not an AutoBoot image (too short)");
  if (int e = ReadExactly(s.store.fd, sector, sizeof sector, 0)) {
    return Complain(name, ErrorText("reading failed", e));
  }
  std::uint16_t c = 0, h = 0, n = 0;
  if (!ReadAbootSector(sector, c, h, n)) {
    return Complain(name, "not an AutoBoot image (no ABOOT signature)");
  }
  s.geometry = {c, h, n};
  const std::string chs = std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(n);
  if (c < 1 || c > kMostCylinders || h < 1 || h > kMostHeads || n < 1 || n > kMostSectors) {
    return Complain(name, "not an AutoBoot image (geometry " + chs + " out of range)");
  }
  // The drive area is what the geometry says, and never more than the file holds.
  const std::int64_t area = std::int64_t{s.geometry.Total()} * 512;
  s.store.base = kAbootSectorSize;
  s.store.length = std::min(area, info.size - kAbootSectorSize);
  if (write && info.size - kAbootSectorSize != area) {
    return Complain(name, std::to_string(info.size) + " bytes, but its geometry " + chs +
                              " needs " + std::to_string(area + kAbootSectorSize) +
                              "; it is not changed");
  }
  std::string problem;
  if (!ReadDrive(s.store, s.geometry, s.drive, problem)) return Complain(name, problem);
  return kDriveDone;
}

int CloseImage(Session& s, int status) {
  if (s.store.fd < 0) return status;
  SysResult r = Uninterrupted([&] { return SysClose(s.store.fd); });
  s.store.fd = -1;
  if (r.error != 0 && status == kDriveDone) {
    return Complain(s.store.name, ErrorText("closing failed", r.error));
  }
  return status;
}

int MountLetter(Session& s, char letter, Volume& volume) {
  if (letter == 0) letter = 'C';
  for (const VolumeSpot& spot : s.drive.spots) {
    if (spot.letter != letter) continue;
    std::string problem;
    if (!Mount(s.store, spot, volume, problem)) {
      return Complain(s.store.name, std::string(1, letter) + ": cannot be read: " + problem);
    }
    return kDriveDone;
  }
  if (s.drive.spots.empty()) {
    const std::string why = s.drive.table_problems.empty() ? "no DOS partition on the drive"
                                                           : s.drive.table_problems.front();
    return Complain(s.store.name, why);
  }
  return Complain(s.store.name, std::string("no drive ") + letter + ": on it (it has C: to " +
                                    std::string(1, s.drive.spots.back().letter) + ":)");
}

int Follow(Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found,
           std::string& missing) {
  found.clear();
  missing.clear();
  std::uint16_t folder = 0;
  std::string shown = RootPath(v);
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
    if (int e = ReadFolder(s.store, v, folder, f)) return e;
    bool any = false;
    for (const Entry& e : Entries(f)) {
      if (e.IsLabel()) continue;
      if (last && Wild(part) ? (!e.IsDot() && Matches(e.name, part)) : Named(e, part)) {
        if (!last) {
          if (!e.IsFolder()) break;
          any = true;
          folder = e.cluster;
          shown += ShortName(e.name) + "\\";
          break;
        }
        Found hit;
        hit.folder = folder;
        hit.entry = e;
        hit.path = shown + ShortName(e.name);
        if (e.IsDot() && e.cluster == 0) hit.root = true;  // ".." back to the root
        found.push_back(hit);
        any = true;
        if (!Wild(part)) break;
      }
    }
    if (!any) {
      missing = shown + part;
      return 0;
    }
  }
  return 0;
}

int Locate(Session& s, const DosPath& path, Volume& v, std::vector<Found>& found) {
  if (int status = MountLetter(s, path.letter, v)) return status;
  return Find(s, v, path, found);
}

int Find(Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found) {
  std::string missing;
  if (int e = Follow(s, v, path, found, missing)) {
    return Complain(s.store.name, ErrorText("reading failed", e));
  }
  if (!missing.empty()) return Complain(missing, "no such file or folder");
  return kDriveDone;
}

int CheckBeforeChange(Session& s, const Volume& v, Checked& checked) {
  if (int e = CheckVolume(s.store, v, checked)) {
    return Complain(s.store.name, ErrorText("reading failed", e));
  }
  if (!checked.Damaged()) return kDriveDone;
  for (const Problem& p : checked.problems) {
    if (p.damage) (void)Complain(p.path, p.what);
  }
  return Complain(s.store.name,
                  std::string(1, v.spot.letter) +
                      ": is damaged and is not changed; repair it with DOS's CHKDSK /F first");
}

std::string DosDate(std::uint16_t date, std::uint16_t time) {
  // Written digit by digit: a listing formats thousands of these.
  std::string text = "0000-00-00 00:00";
  const auto put = [&](std::size_t at, unsigned value, int digits) {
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

int Start(const std::string& image, char letter, Changing& c) {
  if (!Now(c.now, c.utc))
    return Complain("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  if (int status = OpenImage(image, true, c.s)) return status;
  if (int status = MountLetter(c.s, letter, c.v)) return status;
  return CheckBeforeChange(c.s, c.v, c.checked);
}

Change ChangeOf(Changing& c) {
  Change change{c.s.store, c.v};
  change.keep_room = !c.checked.system;
  change.keep = c.checked.twins;
  change.made = ToDosTime(c.now, c.utc);
  return change;
}

int Finish(Change& change, const std::string& lines) {
  CommitFailure failure;
  if (!Commit(change, failure)) return Complain(failure.file, failure.what);
  if (!Emit(kStdout, lines)) return Complain("standard output", "writing failed");
  return kDriveDone;
}

}  // namespace quarnel
