// An AutoBoot image opened for quarnel-drive: its tables read, its volumes mounted by letter,
// DOS paths followed to their entries, and a volume checked and made ready to change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dos/change.h"
#include "dos/check.h"
#include "dos/image.h"
#include "dos/partition.h"
#include "dos/volume.h"

namespace quarnel {

/// An open image and what its tables say; the image closes when the session ends.
struct Session {
  AutoBootImage image;
  Drive drive;
};

/// Opens `name` (for writing too with `write`) and reads its AutoBoot sector and tables. An
/// image to be written must be exactly as long as its geometry asks.
Error OpenImage(const std::string& name, bool write, Session& session);

/// Mounts the volume of `letter` (0: C:).
Error MountLetter(const Session& session, char letter, Volume& volume);

/// A path followed: the folder it ends in and, unless it names the root, the entry.
struct Found {
  std::uint16_t folder = 0;  // the cluster of the folder holding `entry` (0: the root)
  Entry entry;
  bool root = false;  // the path names the root folder itself
  std::string path;   // as DOS shows it, "C:\GAMES\KEEN.EXE"
};

/// The entry among `entries` named `name` (short or long), not the label nor "." or "..";
/// nullptr where none is.
const Entry* Lookup(const std::vector<Entry>& entries, std::string_view name);

/// Follows the parts of `path`; the entries named by the last part (several where it holds
/// * or ?). A path that leads nowhere is no error: `missing` then says how far it led. A file
/// on the way is refused as "a file, not a folder". A path that ends in \ or / names folders
/// only: its pattern passes files, and a file it names is refused as "not a folder".
Error Follow(const Session& session, const Volume& volume, const DosPath& path,
             std::vector<Found>& found, std::string& missing);

/// Follows `path` on the mounted `volume`; a path that leads nowhere is kNotFound.
Error Find(const Session& session, const Volume& volume, const DosPath& path,
           std::vector<Found>& found);

/// Mounts the volume `path` names and follows it there.
Error Locate(const Session& session, const DosPath& path, Volume& volume,
             std::vector<Found>& found);

/// The folder that `found` names: its cluster (0: the root).
inline std::uint16_t FolderOf(const Found& found) { return found.root ? 0 : found.entry.cluster; }

/// Checks the volume before a change and refuses a damaged one; its damage is then in
/// `checked.problems` for the caller to show before the refusal.
Error CheckBeforeChange(const Session& session, const Volume& volume, Checked& checked);

/// A session whose volume is mounted, checked and ready to change.
struct Changing {
  Session s;
  Volume v;
  Checked checked;
  std::int64_t now = 0;
  bool utc = false;
  bool no_system_room = false;  // the room for a system is given up (--no-system-room)
};

/// Takes the moment of the change, opens `image` for writing, mounts the volume of `letter`
/// and checks it (see CheckBeforeChange).
Error Start(const std::string& image, char letter, Changing& changing);

/// The change of the volume that Start made ready. It keeps the room for a system (see
/// Change::keep_room) on the volume the drive boots from while no system is on it, unless
/// `no_system_room`; a logical drive, or a primary one that is not active, keeps none.
Change ChangeOf(Changing& changing);

/// Writes the change out in its safe order (see Commit).
Error CommitChange(Change& change);

}  // namespace quarnel
