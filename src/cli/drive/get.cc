// quarnel-drive get: files and folders copied out into a host folder, with their times.
//
// The whole run is planned and checked before anything is written: every file's chain against
// the volume's check, and every host name it would take. Each file is then made apart from its
// name (without one where the system can, else under a temporary name beside it), given its
// time and put in place once whole, so that a name holds either what it held or the whole new
// file, never a part of it. The folders are made first; the files then go out on a few threads
// at once where there are enough of them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/output.h"
#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/code_page.h"
#include "dos/entry_edit.h"
#include "dos/names.h"

namespace quarnel {
namespace {

// The longest name of the common file systems, for a folder the system cannot be asked about.
constexpr std::int64_t kCommonNameMax = 255;

// One file or folder of the run, where it comes from and the host name it goes to.
struct Item {
  const Volume* v = nullptr;
  Entry entry;                // a file's entry
  bool folder = false;        // a folder, made (or found) at `target`
  std::uint16_t cluster = 0;  // a folder's first cluster (0: the root)
  std::string dos_path;
  std::string target;
  bool free = false;  // nothing stood at `target` when the run was planned
};

// Why the host name of `info` cannot be the folder a run writes into.
std::string NotAFolder(const FileInfo& info) {
  switch (info.kind) {
    case FileKind::kMissing:
    case FileKind::kBrokenLink:
      return "no such folder";
    case FileKind::kUnreadable:
      return std::strerror(info.error);
    default:
      return "not a folder";
  }
}

// The run planned: what goes where, and every reason it cannot go.
struct Planner {
  Session& s;
  bool overwrite;
  std::vector<Item> items;
  std::vector<std::pair<std::string, std::string>> problems;  // what, why
  std::map<char, Checked> checked;                            // by drive letter
  std::set<std::string> file_targets, folder_targets;
  std::map<std::string, std::int64_t> name_max;  // by host folder: the longest name it holds

  // The host name of an entry: its long name where one is stored, else its DOS name read in
  // the code page; both UTF-8.
  static std::string HostFileName(const Entry& e) {
    return e.long_name.empty() ? ShortText(e.name) : e.long_name;
  }

  // The longest name the host folder `folder` holds, asked once a folder: one the run is
  // to make holds what the folder it is made in holds.
  std::int64_t NameMax(const std::string& folder) {
    if (auto at = name_max.find(folder); at != name_max.end()) return at->second;
    const SysResult r = SysNameMax(folder);
    std::int64_t most = r.value;
    if (r.error != 0) {
      const std::string parent = HostFolderOf(folder);
      most = parent == folder ? kCommonNameMax : NameMax(parent);
    }
    name_max.emplace(folder, most);
    return most;
  }

  void Problem(const std::string& what, std::string why) {
    problems.emplace_back(what, std::move(why));
  }

  // `whole` false where the clusters of the file or folder at `dos_path` are damaged, each
  // damage listed. The volume is checked once for the run.
  Error Whole(const Volume& v, const std::string& dos_path, std::uint16_t first, bool& whole) {
    auto [at, made] = checked.try_emplace(v.spot.letter);
    if (made) {
      if (Error e = CheckVolume(s.image.store, v, at->second)) {
        checked.erase(at);
        return e;
      }
    }
    const std::vector<std::string> why = CopyRefusals(at->second, dos_path, first);
    for (const std::string& w : why) Problem(dos_path, "cannot be copied: " + w);
    whole = why.empty();
    return {};
  }

  // `fresh`: `target`'s folder is made by the run, so nothing stands there yet.
  Error PlanFile(const Volume& v, const Entry& e, const std::string& dos_path,
                 const std::string& target, bool fresh) {
    bool whole = false;
    if (Error err = Whole(v, dos_path, e.cluster, whole)) return err;
    if (folder_targets.count(target) != 0 || !file_targets.insert(target).second) {
      Problem(target, "another file or folder of the run goes there too");
      return {};
    }
    bool free = fresh;
    if (!fresh) {
      const FileInfo there = SysFileInfo(target);
      free = there.kind == FileKind::kMissing;
      if (there.kind == FileKind::kFolder && !SysIsLink(target)) {
        Problem(target, "a folder; a file cannot replace it");
      } else if (!free && !overwrite) {
        Problem(target, "exists already (--overwrite replaces it)");
      }
    }
    if (whole) items.push_back({&v, e, false, 0, dos_path, target, free});
    return {};
  }

  Error PlanFolder(const Volume& v, std::uint16_t cluster, const std::string& dos_path,
                   const std::string& target, std::size_t depth, bool fresh) {
    if (file_targets.count(target) != 0) {
      Problem(target, "another file or folder of the run goes there too");
      return {};
    }
    folder_targets.insert(target);
    if (!fresh) {
      // A link is never followed inside the destination: what it leads to may lie outside.
      const FileInfo there = SysFileInfo(target);
      if (SysIsLink(target)) {
        Problem(target, "a link, which get does not follow inside its destination");
        return {};
      }
      if (there.kind != FileKind::kFolder && there.kind != FileKind::kMissing) {
        Problem(target, "exists already, and is not a folder");
        return {};
      }
      fresh = there.kind == FileKind::kMissing;
    }
    if (depth > 32) {
      Problem(dos_path, "folders nested deeper than DOS reaches: a loop of folders");
      return {};
    }
    if (cluster != 0) {
      bool whole = false;
      if (Error e = Whole(v, dos_path, cluster, whole)) return e;
      if (!whole) return {};
    }
    items.push_back({&v, {}, true, cluster, dos_path, target});
    Folder f;
    if (Error e = ReadFolder(s.image.store, v, cluster, f)) return e;
    for (const Entry& e : Entries(f)) {
      if (Error err =
              PlanEntry(v, e, dos_path + "\\" + ShortName(e.name), target, depth + 1, fresh))
        return err;
    }
    return {};
  }

  // `e` into the host folder `into`.
  Error PlanEntry(const Volume& v, const Entry& e, const std::string& dos_path,
                  const std::string& into, std::size_t depth, bool fresh) {
    if (e.IsLabel() || e.IsDot()) return {};
    const std::string name = HostFileName(e);
    const char* why = HostNameProblem(name);
    if (why == nullptr) why = HostFileNameProblem(name);
    if (why != nullptr) {
      Problem(dos_path, "cannot be copied as '" + Escaped(name) + "': " + why);
      return {};
    }
    if (const std::int64_t units = SysNameUnits(name), most = NameMax(into); units > most) {
      Problem(dos_path, "cannot be copied as '" + Escaped(name) +
                            "': a name longer than the host "
                            "holds (" +
                            std::to_string(units) + " " + std::string(SysNameUnitWord()) +
                            ", at most " + std::to_string(most) + ")");
      return {};
    }
    const bool closed = into.back() == '/' || into.back() == '\\';
    const std::string target = into + (closed ? "" : "/") + name;
    if (e.IsFolder()) return PlanFolder(v, e.cluster, dos_path, target, depth, fresh);
    return PlanFile(v, e, dos_path, target, fresh);
  }
};

// What a thread of the run reads from the image: the stretches of its files, in the order it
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

Error MakeFolder(const Item& item) {
  SysResult r = Uninterrupted([&] { return SysMakeFolder(item.target); });
  if (r.error == EEXIST) {
    if (SysIsLink(item.target) || SysFileInfo(item.target).kind != FileKind::kFolder)
      return Error::Because(Cause::kRefused, item.target, "exists already, and is not a folder");
  } else if (r.error != 0) {
    return Error::Because(Cause::kRefused, item.target, std::strerror(r.error));
  }
  return {};
}

// A planned file, and where its bytes are in the run's list of stretches.
struct Copy {
  const Item* item = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
};

// The file made whole apart from its name and given its time, then put in place: linked to
// a name that is free, or renamed over whatever stood there (a link replaced, never written
// through).
Error CopyFile(const Copy& copy, ReadAhead& image) {
  const Item& item = *copy.item;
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
  // The check found the chain whole before the run; a chain that has changed since is refused.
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
// kFilesPerThread files, so that a run of a few files keeps to one thread and the order of its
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

// Makes the planned folders, then copies the planned files; `lines` says what is in place,
// and the error is the first failure in the plan's order.
Error CopyOut(const Store& store, const std::vector<Item>& items, std::string& lines) {
  // The folders first, each before what it holds, then the files.
  Error failed;
  std::size_t folders = 0;  // made
  std::vector<Copy> copies;
  std::vector<Stretch> stretches;
  for (const Item& item : items) {
    if (item.folder) {
      if (!failed) failed = MakeFolder(item);
      if (!failed) ++folders;
      continue;
    }
    std::vector<Stretch> file = FileStretches(*item.v, item.entry);
    copies.push_back({&item, stretches.size(), file.size()});
    stretches.insert(stretches.end(), file.begin(), file.end());
  }
  std::vector<char> placed;
  std::vector<Error> errors;
  if (!failed) CopyFiles(store, copies, stretches, placed, errors);
  for (const Error& e : errors) {
    if (!failed && e) failed = e;
  }
  // What is in place, in the plan's order.
  std::size_t folder = 0, file = 0;
  for (const Item& item : items) {
    const bool done = item.folder ? folder++ < folders : file < placed.size() && placed[file] != 0;
    if (!item.folder) ++file;
    if (done) {
      lines += "copied " + item.dos_path + (item.folder ? "\\ -> " : " -> ") +
               ShownPath(item.target) + "\n";
    }
  }
  return failed;
}

}  // namespace

int GetCommand(const Call& call) {
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const std::string dest = call.operands.back();
  const FileInfo dest_info = SysFileInfo(dest);
  // The volumes stay where they are while the plan points at them.
  std::vector<std::pair<Found, const Volume*>> sources;
  std::vector<std::unique_ptr<Volume>> volumes;
  for (std::size_t i = 1; i + 1 < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    volumes.push_back(std::make_unique<Volume>());
    std::vector<Found> found;
    if (Error e = Locate(s, path, *volumes.back(), found)) return Report(e);
    // The root folder has no last part to hold a pattern.
    const bool pattern = !path.parts.empty() && Wild(path.parts.back());
    for (const Found& f : found) {
      // Hidden and system files come only when named: a pattern passes them, as DOS's COPY does.
      if (pattern && (f.entry.attributes & (kAttrHidden | kAttrSystem))) continue;
      sources.emplace_back(f, volumes.back().get());
    }
  }
  // One file or folder into a name that is not a folder: that is its new name, in a folder that
  // is there. A name that ends in a separator names a folder, which must be there.
  const bool into = dest_info.kind == FileKind::kFolder;
  if (!into) {
    std::string bare = dest;  // without the separators that close it
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
    // "FILE/" is no name at all to the system; what FILE is tells why.
    if (bare != dest) return Complain(dest, NotAFolder(SysFileInfo(bare)));
    if (sources.size() != 1) return Complain(dest, NotAFolder(dest_info));
    const std::string parent = HostFolderOf(dest);
    const FileInfo parent_info = SysFileInfo(parent);
    if (parent_info.kind != FileKind::kFolder) return Complain(parent, NotAFolder(parent_info));
  }
  Planner plan{s, call.overwrite, {}, {}, {}, {}, {}, {}};
  for (const auto& [found, v] : sources) {
    const std::string dos_path = found.root ? RootPath(*v) : found.path;
    Error e;
    if (found.root) {
      if (into) {
        plan.Problem(dos_path, "name a folder or file in it");
      } else {
        e = plan.PlanFolder(*v, 0, dos_path.substr(0, 2), dest, 0, false);
      }
    } else if (!into) {
      e = found.entry.IsFolder()
              ? plan.PlanFolder(*v, found.entry.cluster, dos_path, dest, 0, false)
              : plan.PlanFile(*v, found.entry, dos_path, dest, false);
    } else {
      e = plan.PlanEntry(*v, found.entry, dos_path, dest, 0, false);
    }
    if (e) return Closed(s, Report(e));
  }
  if (!plan.problems.empty()) {
    for (const auto& [what, why] : plan.problems) (void)Complain(what, why);
    return Closed(s, Say("nothing copied"));
  }
  // What only the planning needed goes before the copying takes its buffers.
  plan.checked.clear();
  plan.file_targets.clear();
  plan.folder_targets.clear();
  std::string lines;
  const Error failed = CopyOut(s.image.store, plan.items, lines);
  int status = failed ? Report(failed) : kDriveDone;
  if (!Emit(kStdout, EscapedLines(lines)) && status == kDriveDone)
    status = Complain("standard output", "writing failed");
  return Closed(s, status);
}

}  // namespace quarnel
