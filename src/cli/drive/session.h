// What quarnel-drive's subcommands share: the image opened and checked, its volumes mounted,
// DOS paths followed to their entries, and messages naming the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/change.h"
#include "dos/check.h"
#include "dos/fat.h"
#include "dos/store.h"

namespace quarnel {

/// "quarnel-drive: TEXT" on standard error; kDriveFailed.
int Say(std::string_view text);

/// "quarnel-drive: WHAT: WHY"; kDriveFailed.
int Complain(std::string_view what, std::string_view why);

/// An open image.
struct Session {
  Store store;
  Geometry geometry;
  Drive drive;
  std::int64_t length = 0;  // of the whole file
};

/// Opens `name` (for writing too with `write`) and reads its AutoBoot sector and tables; a
/// status other than kDriveDone after saying why.
int OpenImage(const std::string& name, bool write, Session& session);

/// Closes the image; a failed close turns `status` into a failure.
int CloseImage(Session& session, int status);

/// Mounts the volume of `letter` (0: C:); a failure says why.
int MountLetter(Session& session, char letter, Volume& volume);

/// A path followed: the folder it ends in and, unless it names the root, the entry.
struct Found {
  std::uint16_t folder = 0;  // the cluster of the folder holding `entry` (0: the root)
  Entry entry;
  bool root = false;  // the path names the root folder itself
  std::string path;   // as DOS shows it, "C:\GAMES\KEEN.EXE"
};

/// Follows the parts of `path`; the entries named by the last part (several where it holds
/// * or ?). `missing` tells a path that leads nowhere from a read that failed.
int Follow(Session& session, const Volume& volume, const DosPath& path, std::vector<Found>& found,
           std::string& missing);

/// Follows `path` on the mounted `volume`; a status other than kDriveDone after saying why (a
/// failed read, or a path that leads nowhere).
int Find(Session& session, const Volume& volume, const DosPath& path, std::vector<Found>& found);

/// Mounts the volume `path` names and follows it there; a status other than kDriveDone after
/// saying why (a failed read, or a path that leads nowhere).
int Locate(Session& session, const DosPath& path, Volume& volume, std::vector<Found>& found);

/// The folder that `found` names: its cluster (0: the root).
inline std::uint16_t FolderOf(const Found& found) { return found.root ? 0 : found.entry.cluster; }

/// Checks the volume before a change; refuses (kDriveFailed, said) a damaged one.
int CheckBeforeChange(Session& session, const Volume& volume, Checked& checked);

/// "YYYY-MM-DD HH:MM" of a DOS date and time.
std::string DosDate(std::uint16_t date, std::uint16_t time);

/// A session whose volume is mounted, checked and ready to change.
struct Changing {
  Session s;
  Volume v;
  Checked checked;
  std::int64_t now = 0;
  bool utc = false;
};

/// Opens `image` for writing, mounts the volume of `letter` and checks it; a status other than
/// kDriveDone after saying why.
int Start(const std::string& image, char letter, Changing& changing);

/// The change of the volume that Start made ready.
Change ChangeOf(Changing& changing);

/// Writes the change out and says what it did, a line each; the status.
int Finish(Change& change, const std::string& lines);

}  // namespace quarnel
