// Checking a FAT volume as DOS's CHKDSK does, changing nothing: every chain followed, every
// cluster owned at most once, every size against its chain, and what no entry owns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dos/partition.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// What repair does about a problem.
enum class FixKind : std::uint8_t {
  kNone,       // nothing: repair cannot mend it
  kCut,        // the entry's chain ends at `last` (0: the entry kept as an empty file)
  kSize,       // the entry's size becomes `size`
  kCopy,       // `count` clusters read from `from` on copied for the entry, after `last`
  kSaveLost,   // each lost chain (Checked::lost) saved as a file in the root
  kFreeSlots,  // the slots `slot` up to `end` freed
  kDot,        // the entry at `slot` of the folder becomes "." or ".." pointing at `from`
  kRename,     // the entry's short name becomes `name` (and its long name goes: `drop_long`)
  kDropLong,   // the long-name slots before the entry freed
  kRemove,     // the entry's slots freed, its chain kept: a second name of a file or folder
  kFats,       // the other FAT copies written as the first
};

/// Where and how repair mends a problem; `folder` and `slot` name the entry concerned.
struct Fix {
  FixKind kind = FixKind::kNone;
  std::uint16_t folder = 0;  // the folder holding the entry (0: the root)
  std::size_t slot = 0;
  std::size_t end = 0;          // kFreeSlots: the slot after the last one freed
  std::uint16_t last = 0;       // kCut, kCopy: the cluster the chain ends or goes on after
  std::uint16_t from = 0;       // kCopy: the first cluster copied; kDot: where the entry points
  std::uint32_t count = 0;      // kCopy: the clusters copied
  std::uint32_t size = 0;       // kCut, kCopy, kSize: the size the entry gets
  bool set_size = false;        // kCut, kCopy: whether the size changes
  bool drop_long = false;       // kRename
  std::array<char, 11> name{};  // kRename
};

/// One thing wrong, with the path it was found at. `damage` is what makes writing unsafe;
/// lost clusters are no damage: nothing points at them, and they are never handed out.
/// `clusters` marks damage to the clusters of the file or folder at `path` (a loop, a chain
/// shorter than its size, a free, bad or outside cluster, a cluster another one owns), which
/// makes its bytes untrustworthy: `first` is the first cluster of that chain (0 where it has
/// none), and for a cross-link `shared` is the first cluster of the chain it runs into.
struct Problem {
  std::string path;
  std::string what;
  bool damage = true;
  bool clusters = false;
  std::uint16_t first = 0;
  std::uint16_t shared = 0;
  Fix fix;             // what repair does about it
  std::string mended;  // that, in words ("its chain cut after cluster 70"); empty with kNone
  bool twin = false;   // a file or folder under a second name, which a move cut short leaves
};

/// A chain of clusters in use that no entry reaches: its first cluster, its length, and the
/// cluster whose entry repair makes the chain's end (0 where it ends already).
struct LostChain {
  std::uint16_t head = 0;
  std::uint32_t clusters = 0;
  std::uint16_t end_at = 0;
};

/// What a check found.
struct Checked {
  std::vector<Problem> problems;
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
  std::uint32_t hidden = 0;  // files with the hidden or system attribute
  std::uint32_t free_clusters = 0;
  std::uint32_t lost_clusters = 0;
  std::uint32_t lost_chains = 0;
  bool system = false;               // a file with the system attribute in the root: DOS is on it
  std::vector<std::uint16_t> twins;  // first clusters of files standing under two names
  std::vector<LostChain> lost;       // the lost chains, as repair saves them
  std::uint32_t take_copy = 0;       // the FAT copy (from 2) repair takes over the first, or 0
  bool Damaged() const {
    for (const Problem& p : problems) {
      if (p.damage) return true;
    }
    return false;
  }
};

/// Checks the mounted volume; fails only where a folder cannot be read. With `folders`, the
/// folders found there (by first cluster, 0 the root) are taken as they are, and those read
/// are kept there (a folder whose chain is damaged with only the part that is its own), so
/// that a repair reads each folder once. Where FAT copies differ and the first damages chains
/// that a further copy keeps whole, `take_copy` names that copy.
Error CheckVolume(const Store& store, const Volume& volume, Checked& checked,
                  std::map<std::uint16_t, Folder>* folders = nullptr);

/// Reads FAT copy `copy` (from 1) of `volume` as its entries.
Error ReadFatCopy(const Store& store, const Volume& volume, std::uint32_t copy,
                  std::vector<std::uint16_t>& fat);

/// The damage to the clusters of the file or folder at `path` (a folder's with or without its
/// closing `\`) whose first cluster is `first`: found at that path, at another name of the
/// same chain (a second name a cut move left), or where another chain runs into its clusters,
/// for then the bytes of neither can be trusted.
std::vector<const Problem*> ClusterDamage(const Checked& checked, const std::string& path,
                                          std::uint16_t first);

/// The volume's root path, "C:\".
std::string RootPath(const Volume& volume);

}  // namespace quarnel
