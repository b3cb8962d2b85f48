// The folder tree to copy onto a volume: files and folders of this machine under DOS names.
#include "dos/tree.h"

#include <algorithm>
#include <utility>

#include "dos/names.h"

namespace quarnel {
namespace {

// Why the file at `path` cannot be copied for what it is; success for a file or folder.
Error KindProblem(const std::string& path, const FileInfo& info) {
  const auto refuse = [&](Cause cause, const char* why) {
    return Error::Because(cause, path, why);
  };
  switch (info.kind) {
    case FileKind::kMissing:
      return refuse(Cause::kNotFound, "no such file or folder");
    case FileKind::kBrokenLink:
      return refuse(Cause::kNotFound, "a link to nothing");
    case FileKind::kLinkLoop:
      return refuse(Cause::kRefused, "a loop of links");
    case FileKind::kOther:
      return refuse(Cause::kRefused, "neither a file nor a folder");
    case FileKind::kUnreadable:
      return Error::System(info.error, path, "");
    default:
      return {};
  }
}

struct Gatherer {
  const FileInfo& image;
  std::vector<Error>& problems;
  bool keep_names;
  std::vector<FileInfo> ancestors;  // the folders being read, to notice a folder inside itself

  bool Refuse(Error why) {
    problems.push_back(std::move(why));
    return false;
  }

  bool Refuse(const std::string& path, std::string_view why) {
    return Refuse(Error::Because(Cause::kRefused, path, std::string(why)));
  }

  // One file or folder at `path`, to go into the folder whose DOS path is `parent`.
  bool Node(const std::string& path, const std::string& parent, TreeNode& node) {
    FileInfo info;
    do {
      info = SysFileInfo(path);
    } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
    if (Error why = KindProblem(Escaped(path), info)) return Refuse(std::move(why));
    if (info.volume == image.volume && info.index == image.index) {
      return Refuse(path, "the image itself");
    }
    const std::string_view last = LastPart(path);
    node.source = path;
    node.host_name = std::string(last);
    bool named = true;
    if (NameProblem why = DosName(last, node.name)) {
      if (!keep_names) (void)Refuse(Escaped(path), "no DOS name: " + std::string(why));
      node.name_problem = why;
      named = false;
    }
    node.dos_path = parent + "\\" + (named ? ShortText(node.name) : node.host_name);
    if (!keep_names && named && CharCount(node.dos_path) > kDosPathMost) {
      return Refuse(path, "deeper than DOS reaches (" + node.dos_path + " is longer than " +
                              std::to_string(kDosPathMost) + " characters)");
    }
    if (info.kind == FileKind::kFile) {
      node.size = info.size;
      node.modified = info.modified;
      return named || keep_names;
    }
    node.folder = true;
    for (const FileInfo& up : ancestors) {
      if (up.volume == info.volume && up.index == info.index) {
        return Refuse(path, "a loop of links (a folder inside itself)");
      }
    }
    std::vector<std::string> names;
    SysResult listed = Uninterrupted([&] {
      names.clear();  // a listing that a signal cut short starts again
      return SysListFolder(
          path,
          [](void* context, std::string_view name) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(name);
          },
          &names);
    });
    if (listed.error != 0) return Refuse(Error::System(listed.error, path, ""));
    std::sort(names.begin(), names.end());
    ancestors.push_back(info);
    bool fine = named || keep_names;
    for (const std::string& name : names) {
      node.children.emplace_back();
      std::string child = path;
      child.append("/").append(name);
      fine = Node(child, node.dos_path, node.children.back()) && fine;
    }
    ancestors.pop_back();
    if (!fine) return false;
    // The same order on every system, whatever order its listing gives.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
    return Unique(node.children);
  }

  bool Unique(const std::vector<TreeNode>& nodes) {
    if (keep_names) return true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (nodes[i].name == nodes[j].name) {
          return Refuse(nodes[i].source, "becomes " + nodes[i].dos_path + " on DOS, as " +
                                             ShownPath(nodes[j].source) + " does");
        }
      }
    }
    return true;
  }
};

}  // namespace

std::string_view LastPart(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool GatherTree(const std::vector<std::string>& sources, const FileInfo& image,
                std::vector<TreeNode>& root, std::vector<Error>& problems, bool keep_names) {
  Gatherer gatherer{image, problems, keep_names, {}};
  root.clear();
  problems.clear();
  bool fine = true;
  for (const std::string& source : sources) {
    root.emplace_back();
    fine = gatherer.Node(source, "", root.back()) && fine;
  }
  return gatherer.Unique(root) && fine && problems.empty();
}

}  // namespace quarnel
