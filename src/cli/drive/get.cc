// quarnel-drive get: files and folders copied out into a host folder, with their times.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

struct Getter {
  Session& s;
  const Volume& v;
  bool overwrite;
  std::vector<std::string> done;  // one line for each file and folder written

  // The host name of an entry: its long name where one is stored, else its DOS name.
  static std::string HostFileName(const Entry& e) {
    return e.long_name.empty() ? ShortName(e.name) : e.long_name;
  }

  int GetFile(const Entry& e, const std::string& dos_path, const std::string& target) {
    SysResult r = Uninterrupted([&] { return SysCreate(target, overwrite); });
    if (r.error == EEXIST) return Complain(target, "exists already (--overwrite replaces it)");
    if (r.error != 0) return Complain(target, std::strerror(r.error));
    const int fd = static_cast<int>(r.value);
    int status = kDriveDone;
    static std::uint8_t chunk[kChunk];
    bool whole = false;
    const std::uint32_t cb = v.ClusterBytes();
    const std::vector<std::uint16_t> chain =
        ChainOf(v, e.cluster, (std::uint64_t{e.size} + cb - 1) / cb, whole);
    if (std::uint64_t{chain.size()} * cb < e.size) {
      status = Complain(dos_path,
                        "its chain of clusters is shorter than its size: run quarnel-drive check");
    }
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < chain.size() && status == kDriveDone && written < e.size;) {
      std::size_t run = 1;
      while (i + run < chain.size() && chain[i + run] == chain[i] + run && (run + 1) * cb <= kChunk)
        ++run;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(run * cb, e.size - written));
      if (Error err = StoreRead(s.image.store, v.ClusterOffset(chain[i]), chunk, n)) {
        status = Report(err);
      } else if (int err = WriteExactly(fd, chunk, n, static_cast<std::int64_t>(written))) {
        status = Complain(target, ErrorText("writing failed", err));
      }
      written += n;
      i += run;
    }
    SysResult closed = Uninterrupted([&] { return SysClose(fd); });
    if (closed.error != 0 && status == kDriveDone)
      status = Complain(target, ErrorText("closing failed", closed.error));
    if (status != kDriveDone) return status;
    SysResult timed =
        Uninterrupted([&] { return SysSetModified(target, UnixTime(e.date, e.time, false)); });
    if (timed.error != 0)
      return Complain(target, ErrorText("setting its time failed", timed.error));
    done.push_back(dos_path + " -> " + target);
    return kDriveDone;
  }

  int GetFolder(std::uint16_t cluster, const std::string& dos_path, const std::string& target,
                std::size_t depth) {
    SysResult r = Uninterrupted([&] { return SysMakeFolder(target); });
    if (r.error != 0 && !(r.error == EEXIST && SysFileInfo(target).kind == FileKind::kFolder)) {
      return Complain(target, std::strerror(r.error));
    }
    done.push_back(dos_path + "\\ -> " + target);
    if (depth > 32)
      return Complain(dos_path, "folders nested deeper than DOS reaches: a loop of folders");
    Folder f;
    if (Error e = ReadFolder(s.image.store, v, cluster, f)) return Report(e);
    for (const Entry& e : Entries(f)) {
      if (int status = GetEntry(e, dos_path + "\\" + ShortName(e.name), target, depth + 1))
        return status;
    }
    return kDriveDone;
  }

  // Copies `e` into the host folder `into`.
  int GetEntry(const Entry& e, const std::string& dos_path, const std::string& into,
               std::size_t depth) {
    if (e.IsLabel() || e.IsDot()) return kDriveDone;
    const std::string name = HostFileName(e);
    if (const char* why = HostFileNameProblem(name))
      return Complain(dos_path, "cannot be copied as '" + name + "': " + why);
    const std::string target = into + "/" + name;
    if (e.IsFolder()) return GetFolder(e.cluster, dos_path, target, depth);
    return GetFile(e, dos_path, target);
  }
};

}  // namespace

int GetCommand(const Call& call) {
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const std::string dest = call.operands.back();
  const FileInfo dest_info = SysFileInfo(dest);
  std::vector<std::pair<Found, Volume>> sources;
  for (std::size_t i = 1; i + 1 < call.operands.size(); ++i) {
    const DosPath path = SplitPath(call.operands[i]);
    Volume v;
    std::vector<Found> found;
    if (Error e = Locate(s, path, v, found)) return Report(e);
    // The root folder has no last part to hold a pattern.
    const bool pattern = !path.parts.empty() && Wild(path.parts.back());
    for (const Found& f : found) {
      // Hidden and system files come only when named: a pattern passes them, as DOS's COPY does.
      if (pattern && (f.entry.attributes & (kAttrHidden | kAttrSystem))) continue;
      sources.emplace_back(f, v);
    }
  }
  // One file or folder into a name that is not a folder: that is its new name.
  const bool rename = dest_info.kind != FileKind::kFolder;
  if (rename && (sources.size() != 1 || dest_info.kind != FileKind::kMissing) &&
      !(sources.size() == 1 && dest_info.kind == FileKind::kFile && call.overwrite)) {
    return Complain(dest, dest_info.kind == FileKind::kMissing ? "no such folder" : "not a folder");
  }
  int status = kDriveDone;
  std::string lines;
  for (const auto& [found, v] : sources) {
    Getter getter{s, v, call.overwrite, {}};
    const std::string dos_path = found.root ? RootPath(v) : found.path;
    if (found.root) {
      status = rename ? getter.GetFolder(0, dos_path.substr(0, 2), dest, 0)
                      : Complain(dos_path, "name a folder or file in it");
    } else if (rename) {
      status = found.entry.IsFolder() ? getter.GetFolder(found.entry.cluster, dos_path, dest, 0)
                                      : getter.GetFile(found.entry, dos_path, dest);
    } else {
      status = getter.GetEntry(found.entry, dos_path, dest, 0);
    }
    for (const std::string& line : getter.done) lines += "copied " + line + "\n";
    if (status != kDriveDone) break;
  }
  if (!Emit(kStdout, lines) && status == kDriveDone)
    status = Complain("standard output", "writing failed");
  return Closed(s, status);
}

}  // namespace quarnel
