// Host files and folders placed into a volume being changed: their DOS names, their entries,
// their clusters and their data planned in memory, for Commit to write out.
#include "dos/place.h"

#include <algorithm>
#include <utility>

#include "base/say.h"
#include "base/system.h"
#include "dos/mounted.h"
#include "dos/names.h"

namespace quarnel {

bool Placer::Name(TreeNode& node, Folder& folder, std::string& long_name) {
  long_name.clear();
  if (node.name_problem == nullptr) return true;
  if (!short_names) {
    refused.push_back(ShownPath(Escaped(node.source)) +
                      ": no DOS name: " + std::string(node.name_problem));
    return false;
  }
  // The name goes into a long-name entry, where DOS forbids what it forbids in a path.
  if (NameProblem why = LongNameProblem(node.HostName())) {
    refused.push_back(ShownPath(Escaped(node.source)) + ": no long name can hold it: " + why);
    return false;
  }
  node.name = FreeNumberedName(folder, node.HostName());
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
  for (TreeNode& node : nodes) {
    std::string long_name;
    // A name that is no DOS name finds what is there by its long name; others by their own.
    Entry found;
    const bool is_there = FindNamed(
        *folder,
        node.name_problem != nullptr ? node.HostName() : std::string_view(ShortText(node.name)),
        found);
    const Entry* there = is_there ? &found : nullptr;
    if (there != nullptr) {
      node.name = there->name;
    } else if (!Name(node, *folder, long_name)) {
      continue;
    }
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
    // The copy takes the node's path over: a put of thousands holds each once.
    DataCopy copy{std::move(node.source), {}, node.size, {}, std::move(node.file)};
    if (count > 0 && !Allocate(change, count, copy.chain)) {
      problem = "the files do not fit: " + ShownPath(copy.source) + " needs " +
                Plural(std::uint64_t{count} * cb, "byte", "bytes") + ", and only " +
                Plural(std::uint64_t{FreeClusters(change)} * cb, "byte", "bytes") + " are left" +
                KeptRoomNote(change, false);
      return {};
    }
    entry.cluster = count > 0 ? copy.chain[0] : 0;
    const std::string* source = &copy.source;
    if (count > 0) {
      change.copies.push_back(std::move(copy));
      source = &change.copies.back().source;
    }
    if (there != nullptr) {
      if (there->attributes & kAttrReadOnly) {
        refused.push_back(ShownPath(*source) + ": " + path + " is read-only on the drive");
        continue;
      }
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
