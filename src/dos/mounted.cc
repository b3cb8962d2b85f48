// An AutoBoot image opened for quarnel-drive: tables, volumes, paths and the check.
#include "dos/mounted.h"

#include "base/say.h"

namespace quarnel {

// Takes an image from its name to a change ready to be written. Opening fills a Session with the
// image and its drive's tables; mounting by letter picks a volume from those tables, and the path
// functions walk that volume's folders one part at a time, reading each from the store. Start runs
// the steps in the order a change needs them, leaving the results in a Changing, from which
// ChangeOf then builds the change.
Error OpenImage(const std::string& name, bool write, Session& s) {
  if (Error e = OpenAutoBootImage(name, write, s.image)) return e;
  if (write) {
    // Only writing is refused here: an image of the wrong length can still be opened for reading.
    if (Error e = LengthProblem(s.image)) {
      return Error::Because(e.cause(), e.path(), e.what() + "; it is not changed");
    }
  }
  return ReadDrive(s.image.store, s.image.geometry, s.drive);
}

Error MountLetter(const Session& s, char letter, Volume& volume) {
  const std::string& name = s.image.store.name;
  if (letter == 0) letter = 'C';
  for (const VolumeSpot& spot : s.drive.spots) {
    if (spot.letter != letter) continue;
    if (Error e = Mount(s.image.store, spot, volume)) {
      return Error::Because(Cause::kDamaged, name,
                            std::string(1, letter) + ": cannot be read: " + e.what());
    }
    return {};
  }
  // This must come before the last return, whose back() needs at least one spot.
  if (s.drive.spots.empty()) {
    return Error::Because(Cause::kNotFound, name,
                          s.drive.table_problems.empty() ? "no DOS partition on the drive"
                                                         : s.drive.table_problems.front());
  }
  return Error::Because(Cause::kNotFound, name,
                        std::string("no drive ") + letter + ": on it (it has C: to " +
                            std::string(1, s.drive.spots.back().letter) + ":)");
}

// The first match in the order of `entries` wins. The pointer leads into that vector, so it holds
// only while the vector lives unchanged.
const Entry* Lookup(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (!e.IsLabel() && !e.IsDot() && Named(e, name)) return &e;
  }
  return nullptr;
}

// `folder` and `shown` advance together: for C:\GAMES\KEEN.EXE the first part moves both into
// GAMES, and the second gives the hit its path. `found` is filled by the last part alone, so it
// stays empty whenever `missing` is set.
Error Follow(const Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found,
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
    return {};
  }
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    const bool last = i + 1 == path.parts.size();
    Folder f;
    if (Error e = ReadFolder(s.image.store, v, folder, f)) return e;
    bool any = false;
    for (const Entry& e : Entries(f)) {
      if (e.IsLabel()) continue;
      // Wildcards count in the last part only; an earlier part is compared as a plain name.
      // Patterns pass over "." and "..", which a plain part can still name.
      if (last && Wild(part) ? (!e.IsDot() && Matches(e.name, part)) : Named(e, part)) {
        if (!last) {
          // A file on the way is named as what it is, rather than as missing.
          if (!e.IsFolder() && !e.IsDot()) {
            return Error::Because(Cause::kRefused, shown + ShortName(e.name),
                                  "a file, not a folder");
          }
          // Only a dot entry not marked as a folder gets here; `any` stays false, so the path ends
          // as missing.
          if (!e.IsFolder()) break;
          any = true;
          // A ".." with cluster 0 leads to the root, since 0 is how the root is read on the next
          // round.
          folder = e.cluster;
          shown += ShortName(e.name) + "\\";
          break;
        }
        Found hit;
        hit.folder = folder;
        hit.entry = e;
        hit.path = shown + ShortName(e.name);
        if (e.IsDot() && e.cluster == 0) hit.root = true;  // ".." back to the root
        // A path that ends in \ or / names a folder: a pattern so written matches only
        // folders, and a file named so is no folder.
        if (path.folder && !e.IsFolder()) {
          if (!Wild(part)) return Error::Because(Cause::kRefused, hit.path, "not a folder");
          // `any` is left false, so a pattern that meets nothing but files ends as missing.
          continue;
        }
        found.push_back(hit);
        any = true;
        if (!Wild(part)) break;
      }
    }
    if (!any) {
      missing = shown + part;
      return {};
    }
  }
  return {};
}

Error Find(const Session& s, const Volume& v, const DosPath& path, std::vector<Found>& found) {
  std::string missing;
  if (Error e = Follow(s, v, path, found, missing)) return e;
  if (!missing.empty()) return Error::Because(Cause::kNotFound, missing, "no such file or folder");
  return {};
}

Error Locate(const Session& s, const DosPath& path, Volume& v, std::vector<Found>& found) {
  if (Error e = MountLetter(s, path.letter, v)) return e;
  return Find(s, v, path, found);
}

Error CheckBeforeChange(const Session& s, const Volume& v, Checked& checked) {
  if (Error e = CheckVolume(s.image.store, v, checked)) return e;
  if (!checked.Damaged()) return {};
  return Error::Because(Cause::kRefused, s.image.store.name,
                        std::string(1, v.spot.letter) +
                            ": is damaged and is not changed; mend it first with quarnel-drive "
                            "repair (check says what it does)");
}

// The time is settled first, so a bad SOURCE_DATE_EPOCH is refused before the image is opened for
// writing.
Error Start(const std::string& image, char letter, Changing& c) {
  if (!Now(c.now, c.utc)) {
    return Error::Because(Cause::kRefused, "SOURCE_DATE_EPOCH",
                          "not a whole number of seconds since 1970");
  }
  if (Error e = OpenImage(image, true, c.s)) return e;
  if (Error e = MountLetter(c.s, letter, c.v)) return e;
  return CheckBeforeChange(c.s, c.v, c.checked);
}

// Call it after Start: the room to keep, the twins and the time all come from what Start filled
// in.
Change ChangeOf(Changing& c) {
  Change change{c.s.image.store, c.v};
  change.keep_room = !c.checked.system && !c.no_system_room && BootsFrom(c.s.drive, c.v.spot);
  change.keep = c.checked.twins;
  change.made = ToDosTime(c.now, c.utc);
  return change;
}

Error CommitChange(Change& change) { return Commit(change); }

}  // namespace quarnel
