// A mounted FAT volume of a drive that anyone made: its boot sector and FAT read and judged,
// its folders read, and DOS paths and names followed in them. Nothing here trusts what it
// reads: every number is checked before it is used, so that no input reads outside the image
// or loops.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/boot_sector.h"
#include "dos/fat_table.h"
#include "dos/folder_entry.h"
#include "dos/layout.h"
#include "dos/name_index.h"
#include "dos/partition.h"
#include "dos/store.h"

namespace quarnel {

/// A mounted FAT volume: where it lies, its BPB and the sectors that follow from it, and its
/// FAT in memory (at most 65525 entries, whatever the drive's size).
struct Volume {
  VolumeSpot spot;
  Bpb bpb;
  int fat_bits = 12;
  std::uint32_t clusters = 0;   // data clusters, numbered from 2
  std::uint32_t fat_start = 0;  // sectors from the volume's start
  std::uint32_t root_start = 0;
  std::uint32_t root_sectors = 0;
  std::uint32_t data_start = 0;
  std::vector<std::uint16_t> fat;           // clusters + 2 entries, as the first FAT has them
  std::vector<std::uint8_t> others_differ;  // per further FAT: whether its bytes differ

  std::uint32_t ClusterBytes() const { return std::uint32_t{bpb.cluster_sectors} * 512; }
  std::uint64_t Offset() const { return std::uint64_t{spot.start} * 512; }
  /// Bytes from the drive area's start to the first byte of `cluster`.
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return Offset() +
           (std::uint64_t{data_start} + std::uint64_t{cluster - 2} * bpb.cluster_sectors) * 512;
  }
  /// The FAT entry that ends a chain, and the one that marks a bad cluster.
  std::uint16_t EndMark() const { return FatEndMark(fat_bits); }
  std::uint16_t BadMark() const { return FatBadMark(fat_bits); }
  bool Ends(std::uint16_t entry) const { return FatEnds(fat_bits, entry); }
  bool Valid(std::uint32_t cluster) const { return cluster >= 2 && cluster < clusters + 2; }
  /// The bytes of the sectors that a FAT's entries take, from its start.
  std::size_t FatSectorBytes() const {
    return static_cast<std::size_t>((std::uint64_t{clusters + 2} * fat_bits + 7) / 8 + 511) / 512 *
           512;
  }
};

/// Mounts the volume at `spot`: reads its boot sector and FAT. Fails for anything but a FAT12
/// or FAT16 volume that fits its partition, and where a read fails; the Error names no file,
/// and its what() says what the volume is instead, in words that follow "cannot be read: ".
Error Mount(const Store& store, const VolumeSpot& spot, Volume& volume);

/// The clusters its FAT marks free.
std::uint32_t FreeCount(const Volume& volume);

/// A folder's slots: 32 bytes each, with the offset of each on the drive.
struct Folder {
  std::uint16_t cluster = 0;         // 0 for the root
  std::vector<std::uint16_t> chain;  // its clusters, for a folder other than the root
  std::vector<std::uint8_t> bytes;   // every slot
  std::uint32_t slots_per = 0;       // slots in a cluster (or in the whole root)
  bool broken_chain = false;         // the chain left the volume, looped or met a free cluster
  std::size_t Slots() const { return bytes.size() / 32; }
  const std::uint8_t* SlotBytes(std::size_t i) const { return bytes.data() + i * 32; }

  // What the look-ups below and a change keep about the folder as it changes, so that no new
  // entry reads the whole folder again. Made at the first look-up.
  NameIndex names;                            // the slots of its entries by their names
  std::size_t end = 0;                        // its first slot that marks its end (or Slots())
  std::array<std::uint32_t, 32> free_from{};  // per run of n free slots: none starts below
  std::map<std::array<char, 11>, int> next_number;  // per first numbered name: the next to try
};

/// Bytes from the drive area's start to slot `i` of `folder`.
std::uint64_t SlotOffset(const Volume& volume, const Folder& folder, std::size_t i);

/// Follows the chain from `first`: its clusters in order. Stops at the end mark, at an entry
/// that leaves the volume, at a free or bad cluster, and after `most` clusters; `whole` says
/// whether it ended at an end mark.
std::vector<std::uint16_t> ChainOf(const Volume& volume, std::uint32_t first, std::size_t most,
                                   bool& whole);

/// Reads the folder starting at `cluster` (0: the root): "reading failed" on the image where
/// it cannot.
Error ReadFolder(const Store& store, const Volume& volume, std::uint16_t cluster, Folder& folder);

/// The entries of `folder` in order, up to its end: no free slots, no long-name slots (their
/// name goes to the entry they stand before), the label among them.
std::vector<Entry> Entries(const Folder& folder);

/// The entry at slot `slot` of `folder` (a short entry before its end), as Entries gives it.
Entry EntryAt(const Folder& folder, std::size_t slot);

/// Indexes the names of `folder`'s entries, and finds its end, where that is not done yet;
/// the look-ups below do it at their first use, and a change keeps it up to date.
void IndexNames(Folder& folder);

/// The first entry of `folder`, not the label nor "." or "..", that `name` names (see Named);
/// false where none does.
bool FindNamed(Folder& folder, std::string_view name, Entry& found);

/// Calls `visit(entry)` for each entry of `folder`, not the label nor "." or "..", that
/// `name` may name: every one it names, and now and then another (the caller compares).
template <class Visit>
void VisitNamed(Folder& folder, std::string_view name, Visit visit) {
  IndexNames(folder);
  folder.names.Visit(NameHash(name), [&](std::size_t slot) { visit(EntryAt(folder, slot)); });
}

/// Whether an entry of `folder` other than the label has the short name `name` byte for byte.
bool ShortNameTaken(Folder& folder, const std::array<char, 11>& name);

/// The numbered name (see NumberedName) with the lowest number that no entry of `folder` has
/// for `host_name`, nor any of `also_taken` (the names a run gives in the folder before its
/// entries are there); the numbers found taken are remembered, so that the next name of the
/// same start does not try them again.
std::array<char, 11> FreeNumberedName(Folder& folder, std::string_view host_name,
                                      const std::set<std::array<char, 11>>& also_taken = {});

/// What ForgetNames took out of a folder's index, for LearnNames to put back as it then reads.
struct Forgotten {
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<std::array<char, 11>> numbered;  // the short names among them with a ~
};

/// Before the slots `first` to `last` of `folder` change: takes the entries whose names they
/// hold (an entry after them too, whose long name they may hold) out of its index.
Forgotten ForgetNames(Folder& folder, std::size_t first, std::size_t last);

/// After the change: indexes the entries that the slots ForgetNames was given now hold, and
/// forgets the numbers found taken where a numbered name went.
void LearnNames(Folder& folder, const Forgotten& forgotten);

/// The name as DOS shows it, "NAME.EXT", read in the run's code page as UTF-8 and escaped
/// (see Escaped) so that it is safe on a terminal.
std::string ShortName(const std::array<char, 11>& name);

/// A DOS path, read: the drive letter (0 where none is given) and its parts.
struct DosPath {
  char letter = 0;
  std::vector<std::string> parts;
  bool folder = false;  // the text ends in \ or /: it names a folder, never a file
};

/// Whether `text` ends in \ or /: a path that names a folder, missing or not.
bool EndsInSeparator(std::string_view text);

/// Splits `text` at \ and /; a leading "X:" is the letter. Empty parts go.
DosPath SplitPath(std::string_view text);

/// Whether `entry` is what `part` names: its short name or its long name, in any case.
bool Named(const Entry& entry, std::string_view part);

/// Whether `part` holds * or ?.
bool Wild(std::string_view part);

/// Whether the short name matches the pattern as DIR matches one: * fills the rest of the
/// name or the extension with ?, ? matches any character or none at the end; a pattern
/// without a dot takes any extension ("H*" is "H*.*", "*" every name) and "*." only names
/// without one. The one matcher of every command that takes a pattern.
bool Matches(const std::array<char, 11>& name, std::string_view pattern);

}  // namespace quarnel
