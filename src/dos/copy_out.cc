// Files and folders of volumes copied out: their bytes read as runs of neighbouring clusters,
// and a copy into host folders planned, then made on a few threads.
#include "dos/copy_out.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/output.h"
#include "base/system.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// The longest name of the common file systems, for a folder the system cannot be asked about.
constexpr std::int64_t kCommonNameMax = 255;

// The most of a file read at once in a copy to the host.
constexpr std::size_t kStretchMost = std::size_t{64} * 1024;

// The host name of an entry: its long name where one is stored, else its DOS name read in the
// code page; both UTF-8.
std::string HostFileName(const Entry& e) {
  return e.long_name.empty() ? ShortText(e.name) : e.long_name;
}

// What a thread of the copy reads from the image: the stretches of its files, in the order it
// copies them. A read takes in, with the stretch it is for, the ones after it that lie close
// behind (the files of a folder put one after the other), up to kWindow bytes and never past
// the thread's own files: a folder of small files costs a few reads, not one a file. What lies
// between them (the unused end of a cluster) is read too, as it costs less than a call.
class ReadAhead {
 public:
  ReadAhead(const Store& store, const std::vector<Stretch>& stretches)
      : store_(store), stretches_(stretches) {}

  // Reads go no further than stretch `end`: those after it are another thread's.
  void Within(std::size_t end) { limit_ = end; }

  // The bytes of stretch `k`: `count` of them at `bytes`.
  Error Bytes(std::size_t k, const std::uint8_t*& bytes, std::size_t& count) {
    if (k < first_ || k >= end_) {
      if (Error e = Fill(k)) return e;
    }
    bytes = window_.data() + (stretches_[k].at - at_);
    count = stretches_[k].bytes;
    return {};
  }

 private:
  // Small enough that eight threads hold little more than four held at twice the size.
  static constexpr std::uint64_t kWindow = std::uint64_t{64} * 1024;
  static constexpr std::uint64_t kGap = std::uint64_t{32} * 1024;  // the largest cluster

  Error Fill(std::size_t k) {
    at_ = stretches_[k].at;
    std::uint64_t end = at_ + stretches_[k].bytes;
    std::size_t m = k + 1;
    for (; m < limit_; ++m) {
      const Stretch& next = stretches_[m];
      if (next.at < end || next.at - end > kGap || next.at + next.bytes - at_ > kWindow) break;
      end = next.at + next.bytes;
    }
    window_.resize(static_cast<std::size_t>(end - at_));
    first_ = k;
    end_ = k;  // nothing is held until the read is whole
    if (Error e = StoreRead(store_, at_, window_.data(), window_.size())) return e;
    end_ = m;
    return {};
  }

  const Store& store_;
  const std::vector<Stretch>& stretches_;
  std::vector<std::uint8_t> window_;
  std::uint64_t at_ = 0;             // where the window starts in the drive area
  std::size_t first_ = 0, end_ = 0;  // the stretches it holds
  std::size_t limit_ = 0;
};

Error MakeFolder(const HostCopyItem& item) {
  SysResult r = Uninterrupted([&] { return SysMakeFolder(item.target); });
  if (r.error == EEXIST) {
    if (SysIsLink(item.target) || SysFileInfo(item.target).kind != FileKind::kFolder)
      return Error::Because(Cause::kRefused, item.target, "exists already, and is not a folder");
  } else if (r.error != 0) {
    return Error::Because(Cause::kRefused, item.target, std::strerror(r.error));
  }
  return {};
}

// A planned file, and where its bytes are in the copy's list of stretches.
struct Copy {
  const HostCopyItem* item = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The file made whole apart from its name and given its time, then put in place: linked to
// a name that is free, or renamed over whatever stood there (a link replaced, never written
// through).
Error CopyFile(const Copy& copy, ReadAhead& image) {
  const HostCopyItem& item = *copy.item;
  const Entry& e = item.entry;
  AtomicOutput out(item.target,
                   item.free ? AtomicOutput::There::kNothing : AtomicOutput::There::kUnknown);
  if (Error err = out.Create(e.size)) return err;
  std::uint64_t written = 0;
  for (std::size_t k = copy.first; k < copy.first + copy.count; ++k) {
    const std::uint8_t* bytes = nullptr;
    std::size_t n = 0;
    if (Error err = image.Bytes(k, bytes, n)) return err;
    if (Error err = out.WriteRuns(bytes, n, static_cast<std::int64_t>(written))) return err;
    written += n;
  }
  // The check found the chain whole before the copy; a chain that has changed since is refused.
  if (written < e.size) {
    return Error::Because(
        Cause::kRefused, item.dos_path,
        "its chain of clusters is shorter than its size: run quarnel-drive check");
  }
  return out.Commit(AtomicOutput::Flush::kWhereReplacing, UnixTime(e.date, e.time, false));
}

// Making a file is mostly the system's work on the folder that holds it, which threads share
// well where the files lie in several folders; in one folder its lock takes the gain beyond a
// few, and eight threads cost no more there than four. A thread is started for every
// kFilesPerThread files, so that a copy of a few files keeps to one thread and the order of its
// calls. A thread takes kFilesPerTurn neighbouring files at a time and reads them together.
constexpr unsigned kMostThreads = 8;
constexpr std::size_t kFilesPerThread = 32;
constexpr std::size_t kFilesPerTurn = 16;

// Copies the files, on as many threads as pay. The first failure stops every thread before
// its next file; `placed` and `errors` say, for each file, whether it is in place and why not.
void CopyFiles(const Store& store, const std::vector<Copy>& copies,
               const std::vector<Stretch>& stretches, std::vector<char>& placed,
               std::vector<Error>& errors) {
  placed.assign(copies.size(), 0);
  errors.assign(copies.size(), Error{});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  SysTogether(ThreadsFor(copies.size(), kFilesPerThread, kMostThreads), [&] {
    ReadAhead image(store, stretches);
    while (!failed.load()) {
      const std::size_t begin = next.fetch_add(kFilesPerTurn);
      if (begin >= copies.size()) return;
      const std::size_t end = std::min(begin + kFilesPerTurn, copies.size());
      image.Within(copies[end - 1].first + copies[end - 1].count);
      for (std::size_t k = begin; k < end && !failed.load(); ++k) {
        errors[k] = CopyFile(copies[k], image);
        if (errors[k]) {
          failed.store(true);
          return;
        }
        placed[k] = 1;
      }
    }
  });
}

}  // namespace

std::vector<Stretch> ChainStretches(const Volume& v, std::uint16_t first, std::uint64_t size,
                                    std::size_t most) {
  const std::uint32_t cb = v.ClusterBytes();
  bool whole = false;
  const std::vector<std::uint16_t> chain = ChainOf(v, first, (size + cb - 1) / cb, whole);
  std::vector<Stretch> stretches;
  (void)ForEachRun(v, chain, 0, size, most,
                   [&](std::uint64_t at, std::size_t bytes, std::uint64_t) {
                     stretches.push_back({at, bytes});
                     return Error();
                   });
  return stretches;
}

std::vector<std::string> CopyRefusals(const Checked& checked, const std::string& path,
                                      std::uint16_t first) {
  std::vector<std::string> why;
  for (const Problem* p : ClusterDamage(checked, path, first)) {
    const bool here = p->path == path || p->path == path + "\\";
    why.push_back(here ? p->what : p->path + ": " + p->what);
  }
  return why;
}

// The longest name the host folder `folder` holds, asked once a folder: one the copy is to
// make holds what the folder it is made in holds.
std::int64_t HostCopyPlan::NameMax(const std::string& folder) {
  if (auto at = name_max_.find(folder); at != name_max_.end()) return at->second;
  const SysResult r = SysNameMax(folder);
  std::int64_t most = r.value;
  if (r.error != 0) {
    const std::string parent = HostFolderOf(folder);
    most = parent == folder ? kCommonNameMax : NameMax(parent);
  }
  name_max_.emplace(folder, most);
  return most;
}

// `whole` false where the clusters of the file or folder at `dos_path` are damaged, each
// damage listed. The volume is checked once for the copy.
Error HostCopyPlan::Whole(const Volume& v, const std::string& dos_path, std::uint16_t first,
                          bool& whole) {
  auto [at, made] = checked_.try_emplace(v.spot.letter);
  if (made) {
    if (Error e = CheckVolume(store, v, at->second)) {
      checked_.erase(at);
      return e;
    }
  }
  const std::vector<std::string> why = CopyRefusals(at->second, dos_path, first);
  for (const std::string& w : why) Problem(dos_path, HostRefusal::kDamaged, "", w);
  whole = why.empty();
  return {};
}

Error HostCopyPlan::PlanFile(const Volume& v, const Entry& e, const std::string& dos_path,
                             const std::string& target, bool fresh) {
  bool whole = false;
  if (Error err = Whole(v, dos_path, e.cluster, whole)) return err;
  if (folder_targets_.count(target) != 0 || !file_targets_.insert(target).second) {
    Problem(target, HostRefusal::kTwice);
    return {};
  }
  bool free = fresh;
  if (!fresh) {
    const FileInfo there = SysFileInfo(target);
    free = there.kind == FileKind::kMissing;
    if (there.kind == FileKind::kUnreadable) {
      Problem(target, HostRefusal::kUnreachable, "", std::strerror(there.error));
    } else if (there.kind == FileKind::kFolder && !SysIsLink(target)) {
      Problem(target, HostRefusal::kFolderThere);
    } else if (!free && !overwrite) {
      Problem(target, HostRefusal::kExists);
    }
  }
  if (whole) items.push_back({&v, e, false, 0, dos_path, target, free});
  return {};
}

Error HostCopyPlan::PlanFolder(const Volume& v, std::uint16_t cluster, const std::string& dos_path,
                               const std::string& target, std::size_t depth, bool fresh) {
  if (file_targets_.count(target) != 0) {
    Problem(target, HostRefusal::kTwice);
    return {};
  }
  folder_targets_.insert(target);
  if (!fresh) {
    // A link is never followed inside the destination: what it leads to may lie outside.
    const FileInfo there = SysFileInfo(target);
    if (SysIsLink(target)) {
      Problem(target, HostRefusal::kLink);
      return {};
    }
    if (there.kind == FileKind::kUnreadable) {
      Problem(target, HostRefusal::kUnreachable, "", std::strerror(there.error));
      return {};
    }
    if (there.kind != FileKind::kFolder && there.kind != FileKind::kMissing) {
      Problem(target, HostRefusal::kNotFolder);
      return {};
    }
    fresh = there.kind == FileKind::kMissing;
  }
  if (depth > 32) {
    Problem(dos_path, HostRefusal::kTooDeep);
    return {};
  }
  if (cluster != 0) {
    bool whole = false;
    if (Error e = Whole(v, dos_path, cluster, whole)) return e;
    if (!whole) return {};
  }
  items.push_back({&v, {}, true, cluster, dos_path, target});
  Folder f;
  if (Error e = ReadFolder(store, v, cluster, f)) return e;
  for (const Entry& e : Entries(f)) {
    if (Error err = PlanEntry(v, e, dos_path + "\\" + ShortName(e.name), target, depth + 1, fresh))
      return err;
  }
  return {};
}

Error HostCopyPlan::PlanEntry(const Volume& v, const Entry& e, const std::string& dos_path,
                              const std::string& into, std::size_t depth, bool fresh) {
  if (e.IsLabel() || e.IsDot()) return {};
  const std::string name = HostFileName(e);
  const char* why = HostNameProblem(name);
  if (why == nullptr) why = HostFileNameProblem(name);
  if (why != nullptr) {
    Problem(dos_path, HostRefusal::kBadName, name, why);
    return {};
  }
  if (const std::int64_t units = SysNameUnits(name), most = NameMax(into); units > most) {
    Problem(dos_path, HostRefusal::kLongName, name, "", units, most);
    return {};
  }
  const bool closed = into.back() == '/' || into.back() == '\\';
  const std::string target = into + (closed ? "" : "/") + name;
  if (!SysPathFits(target)) {
    Problem(target, HostRefusal::kUnreachable, "", std::strerror(ENAMETOOLONG));
    return {};
  }
  if (e.IsFolder()) return PlanFolder(v, e.cluster, dos_path, target, depth, fresh);
  return PlanFile(v, e, dos_path, target, fresh);
}

void HostCopyPlan::Planned() {
  checked_.clear();
  file_targets_.clear();
  folder_targets_.clear();
}

Error CopyToHost(const Store& store, const std::vector<HostCopyItem>& items,
                 std::vector<char>& placed) {
  // The folders first, each before what it holds, then the files.
  Error failed;
  std::size_t folders = 0;  // made
  std::vector<Copy> copies;
  std::vector<Stretch> stretches;
  for (const HostCopyItem& item : items) {
    if (item.folder) {
      if (!failed) failed = MakeFolder(item);
      if (!failed) ++folders;
      continue;
    }
    std::vector<Stretch> file =
        ChainStretches(*item.v, item.entry.cluster, item.entry.size, kStretchMost);
    copies.push_back({&item, stretches.size(), file.size()});
    stretches.insert(stretches.end(), file.begin(), file.end());
  }
  std::vector<char> files_placed;
  std::vector<Error> errors;
  if (!failed) CopyFiles(store, copies, stretches, files_placed, errors);
  for (const Error& e : errors) {
    if (!failed && e) failed = e;
  }
  // What is in place, in the plan's order.
  placed.assign(items.size(), 0);
  std::size_t folder = 0, file = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].folder) {
      placed[k] = folder++ < folders ? 1 : 0;
    } else {
      placed[k] = file < files_placed.size() && files_placed[file] != 0 ? 1 : 0;
      ++file;
    }
  }
  return failed;
}

}  // namespace quarnel
