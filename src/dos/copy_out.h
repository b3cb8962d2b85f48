// Files and folders of volumes copied out: where a file's bytes lie, as runs of neighbouring
// clusters, for every copy of a tree to read; and a copy into a host folder planned and made.
//
// A copy to the host is planned and checked whole before anything is written: every file's
// chain against the volume's check, and every host name it would take. Each file is then made
// apart from its name (without one where the system can, else under a temporary name beside
// it), given its time and put in place once whole, so that a name holds either what it held or
// the whole new file, never a part of it. The folders are made first; the files then go out on
// a few threads at once where there are enough of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dos/check.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// Where bytes of a file lie in the image: `bytes` from offset `at` of the drive area.
struct Stretch {
  std::uint64_t at = 0;
  std::size_t bytes = 0;
};

/// Walks `count` bytes of a file whose clusters are `chain`, from its cluster `next` on, in
/// runs of neighbouring clusters of at most `most` bytes each (one cluster where `most` holds
/// less): `run(offset, bytes, room)` for each in order, `offset` on the drive area and `room`
/// the bytes its clusters take, until the bytes or the chain end or `run` fails; that failure.
/// The one walk of every copy into or out of a volume's clusters.
template <typename Run>
Error ForEachRun(const Volume& v, const std::vector<std::uint16_t>& chain, std::size_t next,
                 std::uint64_t count, std::size_t most, Run&& run) {
  const std::uint64_t cb = v.ClusterBytes();
  for (std::uint64_t done = 0; done < count && next < chain.size();) {
    std::size_t n = 1;
    while (next + n < chain.size() && chain[next + n] == chain[next] + n && n * cb < count - done &&
           (n + 1) * cb <= most) {
      ++n;
    }
    const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(n * cb, count - done));
    if (Error e = run(v.ClusterOffset(chain[next]), bytes, n * cb)) return e;
    done += bytes;
    next += n;
  }
  return {};
}

/// The first `size` bytes of the chain from `first` of `v` in order, in runs of neighbouring
/// clusters of at most `most` bytes each (one cluster where `most` holds less): up to `size`,
/// or as far as the chain goes where it stops short.
std::vector<Stretch> ChainStretches(const Volume& v, std::uint16_t first, std::uint64_t size,
                                    std::size_t most);

/// Why the bytes of the file or folder at `path`, whose chain starts at `first`, cannot be
/// copied out: the damage `checked` found to its clusters, one text each ("its chain loops
/// back to cluster 70"; "C:\B.TXT: cross-linked: ..." where it was found under another name
/// or in a chain that runs into this one). None where its clusters are whole.
std::vector<std::string> CopyRefusals(const Checked& checked, const std::string& path,
                                      std::uint16_t first);

/// One file or folder of a copy to the host, where it comes from and the host name it goes to.
struct HostCopyItem {
  const Volume* v = nullptr;
  Entry entry;                // a file's entry
  bool folder = false;        // a folder, made (or found) at `target`
  std::uint16_t cluster = 0;  // a folder's first cluster (0: the root)
  std::string dos_path;
  std::string target;
  bool free = false;  // nothing stood at `target` when the copy was planned
};

/// Why a file or folder of a copy to the host cannot go.
enum class HostRefusal {
  kDamaged,      // its clusters: `detail` says how
  kBadName,      // `name` cannot be a host name: `detail` says why
  kLongName,     // `name` takes `units` of the host's units, more than the `most` it holds
  kTwice,        // another file or folder of the copy goes to the same host name
  kFolderThere,  // a file would replace a folder
  kExists,       // a file would replace one, and no overwrite was asked
  kLink,         // a link stands where a folder goes: never followed inside the destination
  kNotFolder,    // something other than a folder stands where a folder goes
  kTooDeep,      // folders nested deeper than DOS reaches: a loop
  kUnreachable,  // the host's calls cannot reach the name (too long a path): `detail` says why
  kWholeVolume,  // a volume's root copied into a folder: the front end's own refusal
};

/// A refusal of the plan: what it is about (a DOS path or a host name) and why.
struct HostProblem {
  std::string what;
  HostRefusal why = HostRefusal::kDamaged;
  std::string name;                  // kBadName, kLongName: the host name
  std::string detail;                // kDamaged, kBadName, kUnreachable
  std::int64_t units = 0, most = 0;  // kLongName
};

/// A copy of files and folders into host folders, planned: what goes where, and every reason
/// it cannot go. Volumes are checked once each, the first time one of their files is planned.
struct HostCopyPlan {
  HostCopyPlan(const Store& store, bool overwrite) : store(store), overwrite(overwrite) {}

  const Store& store;
  bool overwrite;  // a file may replace a host file of its name
  std::vector<HostCopyItem> items;
  std::vector<HostProblem> problems;

  /// Plans the file `e` of `v`, shown as `dos_path`, to the host name `target`; `fresh`: the
  /// folder of `target` is made by the copy, so nothing stands there yet. Fails only where the
  /// volume cannot be checked; what is refused goes in `problems`.
  Error PlanFile(const Volume& v, const Entry& e, const std::string& dos_path,
                 const std::string& target, bool fresh);

  /// Plans the folder at `cluster` of `v` (0: the root) to the host folder `target`, and
  /// everything inside it, `depth` folders below where the copy starts.
  Error PlanFolder(const Volume& v, std::uint16_t cluster, const std::string& dos_path,
                   const std::string& target, std::size_t depth, bool fresh);

  /// Plans `e` into the host folder `into`, under its long name where it has one, else its
  /// DOS name read in the code page.
  Error PlanEntry(const Volume& v, const Entry& e, const std::string& dos_path,
                  const std::string& into, std::size_t depth, bool fresh);

  /// Adds a refusal to `problems`.
  void Problem(const std::string& what, HostRefusal why, std::string name = {},
               std::string detail = {}, std::int64_t units = 0, std::int64_t most = 0) {
    problems.push_back({what, why, std::move(name), std::move(detail), units, most});
  }

  /// Lets go of what only the planning needed, before the copy takes its buffers.
  void Planned();

 private:
  Error Whole(const Volume& v, const std::string& dos_path, std::uint16_t first, bool& whole);
  std::int64_t NameMax(const std::string& folder);

  std::map<char, Checked> checked_;  // by drive letter
  std::set<std::string> file_targets_, folder_targets_;
  std::map<std::string, std::int64_t> name_max_;  // by host folder: the longest name it holds
};

/// Makes the planned folders, each before what it holds, then copies the planned files:
/// `placed` says for each item whether it is in place, and the error is the first failure in
/// the plan's order. The first failure stops the copy before its next file.
Error CopyToHost(const Store& store, const std::vector<HostCopyItem>& items,
                 std::vector<char>& placed);

}  // namespace quarnel
