// The folder tree to copy onto a volume: files and folders of this machine under DOS names.
#include "dos/tree.h"

#include <algorithm>
#include <cstring>

#include "dos/names.h"

namespace quarnel {
namespace {

const char* KINDPROBLEM(const FileInfo& info) {
  switch (info.kind) {
    case FileKind::MISSING:
      return "no such file or folder";
    case FileKind::BROKENLINK:
      return "a link to nothing";
    case FileKind::LINKLOOP:
      return "a loop of links";
    case FileKind::OTHER:
      return "neither a file nor a folder";
    case FileKind::UNREADABLE:
      return std::strerror(info.error);
    default:
      return nullptr;
  }
}

struct Gatherer {
  const FileInfo& image;
  std::vector<std::string>& problems;
  bool keepnames;
  std::vector<FileInfo> ancestors;  // the folders being read, to notice a folder inside itself

  bool REFUSE(const std::string& path, std::string_view why) {
    problems.push_back(path + ": " + std::string(why));
    return false;
  }

  // One file or folder at `path`, to go into the folder whose DOS path is `parent`.
  bool NODE(const std::string& path, const std::string& parent, TreeNode& node) {
    FileInfo info;
    do {
      info = SYSFILEINFO(path);
    } while (info.kind == FileKind::UNREADABLE && info.error == EINTR);
    if (const char* why = KINDPROBLEM(info)) return REFUSE(path, why);
    if (info.volume == image.volume && info.index == image.index) {
      return REFUSE(path, "the image itself");
    }
    const std::string_view last = LASTPART(path);
    node.source = path;
    node.hostname = std::string(last);
    bool named = true;
    if (NameProblem why = DOSNAME(last, node.name)) {
      if (!keepnames) (void)REFUSE(path, "no DOS name: " + std::string(why));
      node.nameproblem = why;
      named = false;
    }
    std::array<char, 12> text;
    node.dospath = parent + "\\" + (named ? std::string(SHOWNAME(node.name, text)) : node.hostname);
    if (!keepnames && named && node.dospath.size() > DOSPATHMOST) {
      return REFUSE(path, "deeper than DOS reaches (" + node.dospath + " is longer than " +
                              std::to_string(DOSPATHMOST) + " characters)");
    }
    if (info.kind == FileKind::FILE) {
      node.size = info.size;
      node.modified = info.modified;
      return named || keepnames;
    }
    node.folder = true;
    for (const FileInfo& up : ancestors) {
      if (up.volume == info.volume && up.index == info.index) {
        return REFUSE(path, "a loop of links (a folder inside itself)");
      }
    }
    std::vector<std::string> names;
    SysResult listed = UNINTERRUPTED([&] {
      names.clear();  // a listing that a signal cut short starts again
      return SYSLISTFOLDER(
          path,
          [](void* context, std::string_view name) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(name);
          },
          &names);
    });
    if (listed.error != 0) return REFUSE(path, std::strerror(listed.error));
    std::sort(names.begin(), names.end());
    ancestors.push_back(info);
    bool fine = named || keepnames;
    for (const std::string& name : names) {
      node.children.emplace_back();
      std::string child = path;
      child.append("/").append(name);
      fine = NODE(child, node.dospath, node.children.back()) && fine;
    }
    ancestors.pop_back();
    if (!fine) return false;
    // The same order on every system, whatever order its listing gives.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
    return UNIQUE(node.children);
  }

  bool UNIQUE(const std::vector<TreeNode>& nodes) {
    if (keepnames) return true;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (nodes[i].name == nodes[j].name) {
          return REFUSE(nodes[i].source,
                        "becomes " + nodes[i].dospath + " on DOS, as " + nodes[j].source + " does");
        }
      }
    }
    return true;
  }
};

}  // namespace

std::string_view LASTPART(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool GATHERTREE(const std::vector<std::string>& sources, const FileInfo& image,
                std::vector<TreeNode>& root, std::vector<std::string>& problems, bool keepnames) {
  Gatherer gatherer{image, problems, keepnames, {}};
  root.clear();
  problems.clear();
  bool fine = true;
  for (const std::string& source : sources) {
    root.emplace_back();
    fine = gatherer.NODE(source, "", root.back()) && fine;
  }
  return gatherer.UNIQUE(root) && fine && problems.empty();
}

}  // namespace quarnel
