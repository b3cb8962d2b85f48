// Changing a FAT volume in an order that no cut can turn into damage.
//
// Everything is decided in memory first: clusters taken from the FAT, entries put into
// folders, chains to be freed. Commit then writes it out in five steps, each flushed before the
// next: the new data (files and new folder clusters) into clusters that were free; the FAT
// that links them; the folder entries that point at them; the entries a move leaves behind,
// removed only once their new places are on the disk; and only then the FAT freeing what
// entries no longer point at. A run cut at any point leaves at worst lost clusters, never an
// entry pointing at clusters that were not written, never a file half old and half new.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "dos/partition.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// A file's bytes to go into a chain of clusters: `size` bytes of the host file `source`
/// (read from `file` where it is open already), or, where `source` is empty, the bytes held
/// in `bytes` (a file read from another volume).
struct DataCopy {
  std::string source;
  std::vector<std::uint16_t> chain;
  std::int64_t size = 0;
  std::vector<std::uint8_t> bytes;
  File file;
};

/// A volume being changed.
struct Change {
  Change(Store& s, Volume& v) : store(s), volume(v) {}
  Store& store;
  Volume& volume;
  bool keep_room = false;  // no system yet: root entries 0 and 1 and the first clusters stay free
  DosTime made;            // the time new folders get
  std::map<std::uint16_t, Folder> folders;  // read and changed, by first cluster (0: the root)
  std::vector<std::pair<std::uint16_t, std::size_t>> dirty;  // changed slots: folder, slot
  std::vector<std::uint16_t> fresh;  // folder clusters that were free: written whole
  std::vector<DataCopy> copies;
  std::vector<std::uint16_t> to_free;  // first clusters of chains freed once entries are gone
  std::vector<std::uint16_t> keep;     // chains never freed: files that stand under two names
  std::vector<std::pair<std::uint16_t, Entry>> later;  // removed after the new entries: folder
  std::uint32_t cursor = 0;                            // where the search for free clusters goes on
  Gather gather;                                       // files' data, neighbours written together
};

/// The folder at `cluster`, read once; the error of a failed read, or 0.
Error FolderAt(Change& change, std::uint16_t cluster, Folder*& folder);

/// The free clusters that may be handed out.
std::uint32_t FreeClusters(const Change& change);

/// The first cluster behind the room kept for a system on `volume` (the volume's end where
/// it is smaller).
std::uint32_t SystemRoomEnd(const Volume& volume);

/// The bytes of the free clusters in front of SystemRoomEnd: what keeping the room for a
/// system holds back from files.
std::uint64_t SystemRoomFree(const Volume& volume);

/// What a refusal for room adds while the room for a system is kept: the bytes kept free (or,
/// with `entries`, the root entries kept) and the option that gives them up; empty where no
/// room is kept.
std::string KeptRoomNote(const Change& change, bool entries);

/// Takes `count` free clusters, chained in order; false when too few are free.
bool Allocate(Change& change, std::uint32_t count, std::vector<std::uint16_t>& chain);

/// Adds an entry to `folder` (with long-name slots before it where `long_name` is given),
/// growing a folder other than the root by a cluster when it is full; a refusal that names
/// no path where there is no room. `at`, where given, gets the slot of the entry itself.
Error AddEntry(Change& change, Folder& folder, const FolderEntry& entry,
               const std::string& long_name, std::size_t* at = nullptr);

/// Rewrites the 32 bytes of `entry`'s own slot.
void SetEntry(Change& change, Folder& folder, const Entry& entry, const FolderEntry& now);

/// Rewrites slot `slot` of `folder` with `bytes` exactly, as stored (a leading 05h for E5h).
void SetSlot(Change& change, Folder& folder, std::size_t slot, const std::uint8_t bytes[32]);

/// Marks the long-name slots before `entry` free, leaving the entry itself; for a new name
/// that the long name no longer matches.
void RemoveLongName(Change& change, Folder& folder, const Entry& entry);

/// Marks `entry` and its long-name slots free; its chain is freed after the entries are written.
void RemoveEntry(Change& change, Folder& folder, const Entry& entry);

/// Marks `entry` and its long-name slots free for a move: only once the entries written
/// before are on the disk, so that a cut leaves the file under both names at worst, never
/// under none; its chain stays, for the new entry holds it.
void RemoveLater(Change& change, Folder& folder, const Entry& entry);

/// Makes a new folder `name` in `parent`, its cluster (in `cluster`) holding "." and "..";
/// a refusal that names no path where there is no room.
Error NewFolder(Change& change, Folder& parent, const std::array<char, 11>& name,
                const std::string& long_name, std::uint16_t& cluster);

/// Writes everything out in the safe order. Fails on the image, or on the host file being
/// copied in, at the first step that does.
Error Commit(Change& change);

}  // namespace quarnel
