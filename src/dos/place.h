// Host files and folders placed into a volume being changed: their DOS names, their entries,
// their clusters and their data planned in memory, for Commit to write out. Whatever a name or
// a clash refuses is gathered, so that all of it is said together before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dos/change.h"
#include "dos/tree.h"

namespace quarnel {

/// The most files replaced that a refusal for room names.
inline constexpr std::size_t kReplacedNamed = 3;

/// The plan of a put into the volume that `change` changes.
struct Placer {
  Change& change;
  bool overwrite;    // a file may replace one of its name
  bool short_names;  // names that are no DOS names get numbered ones, their own kept as long names
  std::vector<std::string> refused;  // every name and clash: "SOURCE: why"
  std::string lines;                 // what the plan does, a line each, each ending in \n
  std::string problem;               // a refusal that ends the planning at once: the room
  // The files replaced that hold clusters, until Commit frees them: the DOS paths of the first
  // kReplacedNamed, how many, and their clusters.
  std::vector<std::string> replaced;
  std::size_t replaced_files = 0;
  std::uint32_t replaced_clusters = 0;

  /// Places `nodes` into the folder at `cluster`, shown as `dos_path` ("C:\GAMES\"); fails
  /// only where a folder cannot be read (what is refused goes in `refused` and `problem`).
  /// Every node's DOS name in the folder is decided before the first is placed, against the
  /// folder's entries and the other nodes' names; nodes that meet in one name are refused.
  Error Place(std::vector<TreeNode>& nodes, std::uint16_t cluster, const std::string& dos_path);

  /// Gives `node` its DOS name in `folder`, a numbered name stepping around the names in
  /// `taken` too; false where it has none.
  bool Name(TreeNode& node, Folder& folder, const std::set<std::array<char, 11>>& taken,
            std::string& long_name);
};

}  // namespace quarnel
