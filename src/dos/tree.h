// The folder tree to copy onto a volume: files and folders of this machine under DOS names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/system.h"

namespace quarnel {

/// The longest path DOS reaches, counted from the root's backslash.
inline constexpr std::size_t DOSPATHMOST = 64;

/// A file or folder to copy.
struct TreeNode {
  std::string source;   // its path on this machine
  std::string dospath;  // its path on the volume, "\GAMES\KEEN.EXE"
  std::array<char, 11> name{};
  bool folder = false;
  std::int64_t size = 0;           // bytes, for a file
  std::int64_t modified = 0;       // seconds since 1970, for a file
  std::vector<TreeNode> children;  // of a folder, in the order of their DOS names
};

/// Reads `sources` (files and folders, with everything inside them) into nodes of the root
/// folder, in the order given. Refuses (false, with `problem` naming the path and why) a name
/// that is no 8.3 name, two names in one folder that become one, a path deeper than DOS
/// reaches, anything neither file nor folder, and the file `image` itself.
bool GATHERTREE(const std::vector<std::string>& sources, const FileInfo& image,
                std::vector<TreeNode>& root, std::string& problem);

}  // namespace quarnel
