// Host files and folders placed into a volume being changed: their DOS names, their entries,
// their clusters and their data planned in memory, for Commit to write out.
#include "dos/place.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/say.h"
#include "base/system.h"
#include "dos/mounted.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// What is decided of a node before any node of its folder is placed: a few bytes, for a put
// of thousands into one folder.
struct Decided {
  std::uint32_t there = 0;  // an entry of its name on the drive: 1 + its place in the entries found
  bool numbered = false;    // it gets a numbered name, its host name kept as its long name
  bool refused = false;     // said in Placer::refused already
};

// A source as a refusal names it.
std::string Source(const TreeNode& node) { return ShownPath(Escaped(node.source)); }

// Decides the DOS name of each of `nodes` in `folder` (shown as `dos_path`) before any is
// placed: the name of the entry found on the drive (its copy put in `found`), its own 8.3
// name, or else a numbered one that steps around both of those and the numbered names given
// before it. Nodes that then meet in one short name, or in one long name as Windows compares
// them, are refused together, each after the first named with it: a run never puts one of its
// files over another it has just put, nor makes two entries of one name.
std::vector<Decided> Decide(Placer& placer, std::vector<TreeNode>& nodes, Folder& folder,
                            const std::string& dos_path, std::vector<Entry>& found) {
  std::vector<Decided> decided(nodes.size());
  std::set<std::array<char, 11>> taken;  // the names the run gives in the folder
  std::vector<std::uint32_t> numbered;   // nodes to get a numbered name once the others are known
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    TreeNode& node = nodes[i];
    // A name that is no DOS name finds what is there by its long name; others by their own.
    Entry there;
    if (FindNamed(
            folder,
            node.name_problem != nullptr ? node.HostName() : std::string_view(ShortText(node.name)),
            there)) {
      node.name = there.name;
      found.push_back(std::move(there));
      decided[i].there = static_cast<std::uint32_t>(found.size());
    } else if (node.name_problem != nullptr) {
      numbered.push_back(i);
      continue;
    }
    taken.insert(node.name);
  }
  std::string long_name;
  for (std::uint32_t i : numbered) {
    decided[i].refused = !placer.Name(nodes[i], folder, taken, long_name);
    decided[i].numbered = !decided[i].refused && !long_name.empty();
    if (!decided[i].refused) taken.insert(nodes[i].name);
  }
  // The nodes in the order of their names, and of their places among one name.
  std::vector<std::uint32_t> order;
  order.reserve(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (!decided[i].refused) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return nodes[a].name < nodes[b].name; });
  // In each run of one name, the nodes after the first meet the first; a node of a name of
  // its own may still meet one before it in its long name.
  const auto none = static_cast<std::uint32_t>(nodes.size());
  std::vector<std::uint32_t> meets(nodes.size(), none);
  for (std::size_t k = 1, start = 0; k < order.size(); ++k) {
    if (nodes[order[k]].name != nodes[order[start]].name) {
      start = k;
    } else {
      meets[order[k]] = order[start];
    }
  }
  std::unordered_map<std::string, std::uint32_t> by_long_name;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (decided[i].refused || meets[i] != none || nodes[i].name_problem == nullptr) continue;
    const auto named = by_long_name.emplace(FoldName(nodes[i].HostName()), i);
    if (!named.second) meets[i] = named.first->second;
  }
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (meets[i] == none) continue;
    const TreeNode& first = nodes[meets[i]];
    decided[i].refused = decided[meets[i]].refused = true;
    std::string why = Source(nodes[i]);
    if (nodes[i].source == first.source) {
      placer.refused.push_back(why.append(": named twice"));
      continue;
    }
    why.append(": becomes ").append(dos_path);
    why.append(nodes[i].name == first.name ? ShortName(first.name) : Escaped(nodes[i].HostName()));
    placer.refused.push_back(why.append(" on DOS, as ").append(Source(first)).append(" does"));
  }
  return decided;
}

// The clusters of the chain that starts at `first` (0: none).
std::uint32_t ChainClusters(const Volume& volume, std::uint16_t first) {
  if (first == 0) return 0;
  bool whole = false;
  return static_cast<std::uint32_t>(ChainOf(volume, first, volume.clusters, whole).size());
}

// What a refusal for room adds where the files the put replaces hold the room it lacks: each
// stays whole until its new file is, and rm frees it first. `path` is the file that the one
// being placed replaces (empty where none) and `held` its clusters; `short_by` the clusters
// that are lacking.
std::string HeldRoomNote(const Placer& placer, const std::string& path, std::uint32_t held,
                         std::uint32_t short_by) {
  if (held + placer.replaced_clusters < short_by) return "";
  std::vector<std::string> paths = placer.replaced;
  const std::size_t files = placer.replaced_files + (path.empty() ? 0 : 1);
  if (!path.empty() && paths.size() < kReplacedNamed) paths.push_back(path);
  const std::string bytes = std::to_string(std::uint64_t{held + placer.replaced_clusters} *
                                           placer.change.volume.ClusterBytes()) +
                            " bytes";
  if (files == 1) {
    return "; " + paths[0] + ", which this put replaces, stays whole until its new file is, so " +
           "its " + bytes + " are not free yet (rm " + paths[0] + " first frees them)";
  }
  std::string named;
  for (std::size_t i = 0; i < paths.size(); ++i) named += (i == 0 ? "" : ", ") + paths[i];
  if (files > paths.size()) named += " and " + std::to_string(files - paths.size()) + " more";
  return "; the " + std::to_string(files) + " files this put replaces (" + named +
         ") stay whole until their new files are, so their " + bytes +
         " are not free yet (rm them first to free those bytes)";
}

}  // namespace

bool Placer::Name(TreeNode& node, Folder& folder, const std::set<std::array<char, 11>>& taken,
                  std::string& long_name) {
  long_name.clear();
  if (node.name_problem == nullptr) return true;
  if (!short_names) {
    refused.push_back(Source(node) + ": no DOS name: " + std::string(node.name_problem));
    return false;
  }
  // The name goes into a long-name entry, where DOS forbids what it forbids in a path.
  if (NameProblem why = LongNameProblem(node.HostName())) {
    refused.push_back(Source(node) + ": no long name can hold it: " + why);
    return false;
  }
  node.name = FreeNumberedName(folder, node.HostName(), taken);
  long_name = node.HostName();
  return true;
}

Error Placer::Place(std::vector<TreeNode>& nodes, std::uint16_t cluster,
                    const std::string& dos_path) {
  Folder* folder = nullptr;
  if (Error e = FolderAt(change, cluster, folder)) return e;
  // Room for every entry that may come, so that a folder of thousands grows in place: a
  // name that is no DOS name takes at most a long-name slot for each 13 of its bytes.
  std::size_t slots = 0;
  for (const TreeNode& node : nodes)
    slots += node.name_problem == nullptr ? 1 : 2 + node.HostName().size() / 13;
  folder->bytes.reserve(folder->bytes.size() + slots * 32 + change.volume.ClusterBytes());
  std::vector<Entry> found;
  const std::vector<Decided> decided = Decide(*this, nodes, *folder, dos_path, found);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (decided[i].refused) continue;
    TreeNode& node = nodes[i];
    const std::string long_name(decided[i].numbered ? node.HostName() : std::string_view());
    // No entry moves while the folder is planned: the one found is where it was.
    const Entry* there = decided[i].there > 0 ? &found[decided[i].there - 1] : nullptr;
    const std::string shown = ShortName(node.name);
    const std::string path = dos_path + shown;
    if (CharCount(path) - 2 > kDosPathMost) {
      refused.push_back(ShownPath(node.source) + ": deeper than DOS reaches (" + path + ")");
      continue;
    }
    if (!long_name.empty())
      lines.append("named ").append(ShownPath(node.source)).append(" ").append(shown).append("\n");
    if (node.folder) {
      if (there != nullptr && !there->IsFolder()) {
        refused.push_back(ShownPath(node.source) + ": " + path + " is a file on the drive");
        continue;
      }
      std::uint16_t inside = there != nullptr ? there->cluster : 0;
      if (there == nullptr) {
        if (Error no_room = NewFolder(change, *folder, node.name, long_name, inside)) {
          problem = no_room.what();
          return {};
        }
        if (Error e = FolderAt(change, cluster, folder)) return e;  // the map may have moved it
        lines.append("made ").append(path).append("\\\n");
      }
      if (Error e = Place(node.children, inside, path + "\\")) return e;
      if (!problem.empty()) return {};
      if (Error e = FolderAt(change, cluster, folder)) return e;
      continue;
    }
    if (there != nullptr && (there->IsFolder() || !overwrite)) {
      refused.push_back(ShownPath(node.source) + ": " + path +
                        (there->IsFolder() ? " is a folder on the drive"
                                           : " exists already (--overwrite replaces it)"));
      continue;
    }
    if (there != nullptr && (there->attributes & kAttrReadOnly)) {
      refused.push_back(ShownPath(node.source) + ": " + path + " is read-only on the drive");
      continue;
    }
    FolderEntry entry;
    entry.name = node.name;
    entry.attributes = kAttrArchive;
    entry.written = ToDosTime(node.modified, false);
    entry.size = static_cast<std::uint32_t>(node.size);
    if (node.size > 0xFFFFFFFF - 0) {
      refused.push_back(ShownPath(node.source) + ": larger than a DOS file can be");
      continue;
    }
    const std::uint32_t cb = change.volume.ClusterBytes();
    const auto count =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(node.size) + cb - 1) / cb);
    // A file replaced keeps its clusters until Commit frees them, after its new file is whole.
    const std::uint32_t held = there != nullptr ? ChainClusters(change.volume, there->cluster) : 0;
    // The copy takes the node's path over: a put of thousands holds each once.
    DataCopy copy{std::move(node.source), {}, node.size, {}, std::move(node.file)};
    if (count > 0 && !Allocate(change, count, copy.chain)) {
      const std::uint32_t free = FreeClusters(change);
      problem = "the files do not fit: " + ShownPath(copy.source) + " needs " +
                Plural(std::uint64_t{count} * cb, "byte", "bytes") + ", and only " +
                Plural(std::uint64_t{free} * cb, "byte", "bytes") + " are left" +
                HeldRoomNote(*this, held > 0 ? path : std::string(), held, count - free) +
                KeptRoomNote(change, false);
      return {};
    }
    if (held > 0) {
      if (replaced.size() < kReplacedNamed) replaced.push_back(path);
      ++replaced_files;
      replaced_clusters += held;
    }
    entry.cluster = count > 0 ? copy.chain[0] : 0;
    const std::string* source = &copy.source;
    if (count > 0) {
      change.copies.push_back(std::move(copy));
      source = &change.copies.back().source;
    }
    if (there != nullptr) {
      entry.attributes = static_cast<std::uint8_t>(there->attributes | kAttrArchive);
      const Entry old = *there;
      SetEntry(change, *folder, old, entry);
      if (old.cluster != 0) change.to_free.push_back(old.cluster);
      lines.append("replaced ")
          .append(path)
          .append(" with ")
          .append(ShownPath(*source))
          .append("\n");
    } else {
      if (Error no_room = AddEntry(change, *folder, entry, long_name)) {
        problem = path + ": " + no_room.what();
        return {};
      }
      lines.append("put ").append(ShownPath(*source)).append(" to ").append(path).append("\n");
    }
  }
  return {};
}

}  // namespace quarnel
