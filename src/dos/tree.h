// The folder tree to copy onto a volume: files and folders of this machine under DOS names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/system.h"

namespace quarnel {

/// The longest path DOS reaches, counted from the root's backslash.
inline constexpr std::size_t kDosPathMost = 64;

/// The last part of a path, as the user would recognise the file by.
std::string_view LastPart(std::string_view path);

/// A file or folder to copy.
struct TreeNode {
  std::string source;  // its path on this machine
  std::array<char, 11> name{};
  const char* name_problem = nullptr;  // why HostName() is no DOS name, where it is none
  bool folder = false;
  std::int64_t size = 0;           // bytes, for a file
  std::int64_t modified = 0;       // seconds since 1970, for a file
  File file;                       // a file, open for reading since it was looked at; not open
                                   // where the system lets the process hold no more open
  std::vector<TreeNode> children;  // of a folder, in the order of their DOS names

  /// Its own name on this machine: the last part of `source`.
  std::string_view HostName() const { return LastPart(source); }
};

/// Reads `sources` (files and folders, with everything inside them) into nodes of the root
/// folder, in the order given. Each file is opened once, relative to its folder's descriptor,
/// and what it is read from the open file; it stays open in its node for its copy, as many as
/// the system lets the process hold. Refuses (false, with an Error in `problems` for each, naming
/// the path and why) a name that is no 8.3 name, two names in one folder that become one, a path
/// deeper than DOS reaches, anything neither file nor folder, and the file `image` itself.
/// With `keep_names`, a name that is no 8.3 name is no refusal: the node keeps why in
/// `name_problem`, for the caller to give it a name, and the names and depth are its to check.
bool GatherTree(const std::vector<std::string>& sources, const FileInfo& image,
                std::vector<TreeNode>& root, std::vector<Error>& problems, bool keep_names = false);

/// How many files `nodes` hold, those inside their folders too.
std::size_t FileCount(const std::vector<TreeNode>& nodes);

/// Room for the lines that a put of `nodes` says of them: each path twice and a DOS path.
std::size_t LinesRoom(const std::vector<TreeNode>& nodes);

}  // namespace quarnel
