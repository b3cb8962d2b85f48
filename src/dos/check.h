// Checking a FAT volume as DOS's CHKDSK does, changing nothing: every chain followed, every
// cluster owned at most once, every size against its chain, and what no entry owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/partition.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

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
  bool Damaged() const {
    for (const Problem& p : problems) {
      if (p.damage) return true;
    }
    return false;
  }
};

/// Checks the mounted volume; fails only where a folder cannot be read.
Error CheckVolume(const Store& store, const Volume& volume, Checked& checked);

/// The damage to the clusters of the file or folder at `path` (a folder's with or without its
/// closing `\`) whose first cluster is `first`: found at that path, at another name of the
/// same chain (a second name a cut move left), or where another chain runs into its clusters,
/// for then the bytes of neither can be trusted.
std::vector<const Problem*> ClusterDamage(const Checked& checked, const std::string& path,
                                          std::uint16_t first);

/// The volume's root path, "C:\".
std::string RootPath(const Volume& volume);

}  // namespace quarnel
