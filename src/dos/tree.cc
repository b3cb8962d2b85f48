// The folder tree to copy onto a volume: files and folders of this machine under DOS names.
#include "dos/tree.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/say.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// Why the file at `path` cannot be copied for what it is, naming it as it shows; success for
// a file or folder (its path is then not shown, and not made fit to show).
Error KindProblem(const std::string& path, const FileInfo& info) {
  const auto refuse = [&](Cause cause, const char* why) {
    return Error::Because(cause, Escaped(path), why);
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
      return Error::System(info.error, Escaped(path), "");
    default:
      return {};
  }
}

// A name of a folder's listing, with what the listing says it is.
struct Listed {
  std::string name;
  ListedKind kind;
};

// The path on the volume of `node` in the folder whose DOS path is `parent`: "\\GAMES\\KEEN.EXE".
std::string DosPathOf(const std::string& parent, const TreeNode& node) {
  return parent + "\\" +
         (node.name_problem == nullptr ? ShortText(node.name) : std::string(node.HostName()));
}

// A file whose opening waits until every folder is read, to be opened on threads beside the
// others: opening a file costs the system more than anything else the walk asks of it.
struct Deferred {
  int folder;
  std::string name;
  std::string path;
  std::string parent;  // the DOS path of its folder
  TreeNode* node;
};

// A folder holds its files back for the threads where it holds at least this many; most such
// folders are held open at once, for the files to be opened in them.
constexpr std::size_t kDeferredFiles = 32;
constexpr std::size_t kMostHeld = 256;
// Threads for the files held back: one for each so many, four at most.
constexpr std::size_t kFilesPerThread = 32;
constexpr unsigned kMostThreads = 4;

struct Gatherer {
  const FileInfo& image;
  std::vector<Error>& problems;
  bool keep_names;
  std::int64_t open_left;           // how many more files may stay open for their copy
  std::vector<FileInfo> ancestors;  // the folders being read, to notice a folder inside itself
  // Where files may be held back: those held back, the folders held open for them, and those
  // folders with their DOS paths, their children to be put in order once all are read.
  std::vector<Deferred>* deferred = nullptr;
  std::vector<int> held;
  std::vector<std::pair<TreeNode*, std::string>> unsorted;

  bool IsImage(const FileInfo& info) const {
    return info.kind == FileKind::kFile && info.volume == image.volume && info.index == image.index;
  }

  bool Refuse(Error why) {
    problems.push_back(std::move(why));
    return false;
  }

  bool Refuse(const std::string& path, std::string_view why) {
    return Refuse(Error::Because(Cause::kRefused, path, std::string(why)));
  }

  // Opens `name` in the open folder `folder` (-1: the path as it stands), a file or a folder as
  // `kind` says, for `info` to be read from the open file; 0 or the error.
  static int Open(int folder, std::string_view name, bool as_folder, int& fd, FileInfo& info) {
    const SysResult r = Uninterrupted(
        [&] { return as_folder ? SysOpenFolder(folder, name) : SysOpenFileIn(folder, name); });
    if (r.error != 0) return r.error;
    fd = static_cast<int>(r.value);
    do {
      info = as_folder ? SysFolderInfo(fd) : SysFdInfo(fd);
    } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
    return 0;
  }

  // One file or folder: `name` in the open folder `folder` (-1: `path` itself), which its
  // folder's listing says is `listed`, to go into the folder whose DOS path is `parent`.
  bool Node(int folder, std::string_view name, const std::string& path, ListedKind listed,
            const std::string& parent, TreeNode& node) {
    FileInfo info;
    if (listed != ListedKind::kFile && listed != ListedKind::kFolder) {
      // What the name is, before anything opens it: only files and folders are opened.
      do {
        info = SysFileInfoIn(folder, name);
      } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
      if (Error why = KindProblem(path, info)) return Refuse(std::move(why));
      listed = info.kind == FileKind::kFolder ? ListedKind::kFolder : ListedKind::kFile;
    }
    int fd = -1;
    if (int e = Open(folder, name, listed == ListedKind::kFolder, fd, info)) {
      // Where the system keeps others from opening a file that is open for writing (Windows'
      // share modes), the image is among those: it is told by looking, not by opening.
      if (e == EAGAIN && IsImage(SysFileInfoIn(folder, name)))
        return Refuse(path, "the image itself");
      return Refuse(Error::System(e, path, ""));
    }
    const bool is_folder = listed == ListedKind::kFolder;
    File opened(is_folder ? -1 : fd);
    // A folder's descriptor is closed once everything inside it is read (here, where the
    // reading stops early with its refusal said).
    struct FolderCloser {
      int fd;
      int Close() {
        const int folder = fd;
        fd = -1;
        return folder < 0 ? 0 : Uninterrupted([&] { return SysCloseFolder(folder); }).error;
      }
      ~FolderCloser() { (void)Close(); }
    } closer{is_folder ? fd : -1};
    if (Error why = KindProblem(path, info)) return Refuse(std::move(why));
    if (info.kind != (is_folder ? FileKind::kFolder : FileKind::kFile)) {
      // It changed between the listing and the open.
      return Refuse(path, is_folder ? "no longer a folder" : "neither a file nor a folder");
    }
    if (IsImage(info)) return Refuse(path, "the image itself");
    const std::string_view last = LastPart(path);
    node.source = path;
    bool named = true;
    if (NameProblem why = DosName(last, node.name)) {
      if (!keep_names) (void)Refuse(Escaped(path), "no DOS name: " + std::string(why));
      node.name_problem = why;
      named = false;
    }
    // Where the caller names the nodes, it says their paths too.
    const std::string dos_path = keep_names ? std::string() : DosPathOf(parent, node);
    if (!keep_names && named && CharCount(dos_path) > kDosPathMost) {
      return Refuse(path, "deeper than DOS reaches (" + dos_path + " is longer than " +
                              Plural(kDosPathMost, "character", "characters") + ")");
    }
    if (!is_folder) {
      node.size = info.size;
      node.modified = info.modified;
      if (open_left > 0 && info.size > 0) {  // an empty file is never read
        --open_left;
        node.file = std::move(opened);
      } else if (Error e = opened.Close(path)) {
        return Refuse(std::move(e));
      }
      return named || keep_names;
    }
    node.folder = true;
    for (const FileInfo& up : ancestors) {
      if (up.volume == info.volume && up.index == info.index) {
        return Refuse(path, "a loop of links (a folder inside itself)");
      }
    }
    std::vector<Listed> names;
    SysResult listed_names = Uninterrupted([&] {
      names.clear();  // a listing that a signal cut short starts again
      return SysListOpenFolder(
          fd,
          [](void* context, std::string_view name, ListedKind kind) {
            static_cast<std::vector<Listed>*>(context)->push_back({std::string(name), kind});
          },
          &names);
    });
    if (listed_names.error != 0) return Refuse(Error::System(listed_names.error, path, ""));
    std::sort(names.begin(), names.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    ancestors.push_back(info);
    bool fine = named || keep_names;
    const bool defer =
        deferred != nullptr && held.size() < kMostHeld &&
        static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(),
            [](const Listed& l) { return l.kind == ListedKind::kFile; })) >= kDeferredFiles;
    node.children.reserve(names.size());
    for (const Listed& child : names) {
      node.children.emplace_back();
      std::string child_path = path;
      child_path.append("/").append(child.name);
      if (defer && child.kind == ListedKind::kFile) {
        deferred->push_back(
            {fd, child.name, std::move(child_path), dos_path, &node.children.back()});
        continue;
      }
      fine = Node(fd, child.name, child_path, child.kind, dos_path, node.children.back()) && fine;
    }
    ancestors.pop_back();
    if (defer) {
      // Its files are opened later: it stays open for them, and is put in order after.
      held.push_back(closer.fd);
      closer.fd = -1;
      unsorted.emplace_back(&node, dos_path);
      return fine;
    }
    if (int e = closer.Close()) return Refuse(Error::System(e, path, "closing failed"));
    if (!fine) return false;
    return InOrder(node, dos_path);
  }

  // The same order on every system, whatever order its listing gives.
  bool InOrder(TreeNode& folder, const std::string& dos_path) {
    std::stable_sort(folder.children.begin(), folder.children.end(),
                     [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
    return Unique(folder.children, dos_path);
  }

  // Opens the files held back, on threads; false where any is refused.
  bool OpenDeferred() {
    const std::size_t count = deferred->size();
    const unsigned threads = ThreadsFor(count, kFilesPerThread, kMostThreads);
    if (threads > 1 && !held.empty()) {
      SysRoomToOpen(held.back(), std::min<std::int64_t>(open_left, std::int64_t(count)));
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> left{open_left};
    std::atomic<bool> fine{true};
    SysTogether(threads, [&] {
      std::vector<Error> refused;
      Gatherer one{image, refused, keep_names, 0, {}, nullptr, {}, {}};
      for (std::size_t k = next++; k < count; k = next++) {
        // A file kept open takes one from what may stay open, as it would one by one.
        one.open_left = left-- > 0 ? 1 : 0;
        const Deferred& file = (*deferred)[k];
        if (!one.Node(file.folder, file.name, file.path, ListedKind::kFile, file.parent,
                      *file.node)) {
          fine = false;
        }
        if (one.open_left > 0) ++left;
      }
    });
    open_left = std::max<std::int64_t>(left, 0);
    return fine;
  }

  // Closes the folders held open; false where a close fails.
  bool CloseHeld() {
    bool fine = true;
    for (int folder : held) {
      fine = Uninterrupted([&] { return SysCloseFolder(folder); }).error == 0 && fine;
    }
    held.clear();
    return fine;
  }

  // Two names that become one DOS name are refused: the first node that has the name of
  // one before it, as that one does.
  bool Unique(const std::vector<TreeNode>& nodes, const std::string& parent) {
    if (keep_names) return true;
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return nodes[a].name < nodes[b].name; });
    std::size_t clash = nodes.size();
    std::size_t first = 0;
    for (std::size_t k = 1; k < order.size(); ++k) {
      // In a run of one name the indices rise: its first two are the pair to name.
      if (nodes[order[k]].name == nodes[order[k - 1]].name &&
          (k < 2 || nodes[order[k - 2]].name != nodes[order[k]].name) && order[k] < clash) {
        clash = order[k];
        first = order[k - 1];
      }
    }
    if (clash == nodes.size()) return true;
    return Refuse(nodes[clash].source, "becomes " + DosPathOf(parent, nodes[clash]) +
                                           " on DOS, as " + ShownPath(nodes[first].source) +
                                           " does");
  }
};

}  // namespace

std::size_t FileCount(const std::vector<TreeNode>& nodes) {
  std::size_t n = 0;
  for (const TreeNode& node : nodes) n += node.folder ? FileCount(node.children) : 1;
  return n;
}

std::size_t LinesRoom(const std::vector<TreeNode>& nodes) {
  // "put SOURCE to C:\PATH", and before it "named SOURCE NAME" where the node gets a name.
  std::size_t n = 0;
  for (const TreeNode& node : nodes) {
    n += node.source.size() + 48 + (node.name_problem == nullptr ? 0 : node.source.size() + 24);
    if (node.folder) n += LinesRoom(node.children);
  }
  return n;
}

std::string_view LastPart(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool GatherTree(const std::vector<std::string>& sources, const FileInfo& image,
                std::vector<TreeNode>& root, std::vector<Error>& problems, bool keep_names) {
  // Descriptors left free beside the files kept open: the image, the console, the folders
  // being read, the folders held open, and a margin.
  constexpr std::int64_t kSpareDescriptors = 16 + 64 + std::int64_t{kMostHeld};
  const std::int64_t open_most = SysMostOpen() - kSpareDescriptors;
  const auto walk = [&](Gatherer& gatherer) {
    root.clear();
    problems.clear();
    bool fine = true;
    root.reserve(sources.size());
    for (const std::string& source : sources) {
      root.emplace_back();
      fine = gatherer.Node(-1, source, source, ListedKind::kUnknown, "", root.back()) && fine;
    }
    return fine;
  };
  // The folders first, one by one; the files of big folders then, on threads at once.
  std::vector<Deferred> deferred;
  Gatherer quick{image, problems, keep_names, open_most, {}, &deferred, {}, {}};
  bool fine = walk(quick);
  if (deferred.empty()) return quick.Unique(root, "") && fine && problems.empty();
  fine = fine && quick.OpenDeferred();
  fine = quick.CloseHeld() && fine;
  for (auto& [folder, dos_path] : quick.unsorted) fine = fine && quick.InOrder(*folder, dos_path);
  if (fine && quick.Unique(root, "") && problems.empty()) return true;
  // Something is refused: the tree is read again one by one, for each refusal to be found in
  // its place and said in the tree's order.
  deferred.clear();
  Gatherer gatherer{image, problems, keep_names, open_most, {}, nullptr, {}, {}};
  fine = walk(gatherer);
  return gatherer.Unique(root, "") && fine && problems.empty();
}

}  // namespace quarnel
