// quarnel-drive get: files and folders copied out into a host folder, with their times.
//
// The copy itself is planned and made by the engine (dos/copy_out.h): every file's chain
// checked and every host name it would take, before anything is written. This front end finds
// what the command names, tells where it goes, and words every refusal and what is in place.
#include <cstring>
#include <memory>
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
#include "dos/copy_out.h"
#include "dos/entry_edit.h"
#include "dos/names.h"

namespace quarnel {
namespace {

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

// The words of a refusal of the plan.
std::string Why(const HostProblem& p) {
  switch (p.why) {
    case HostRefusal::kDamaged:
      return "cannot be copied: " + p.detail;
    case HostRefusal::kBadName:
      return "cannot be copied as '" + Escaped(p.name) + "': " + p.detail;
    case HostRefusal::kLongName:
      return "cannot be copied as '" + Escaped(p.name) + "': a name longer than the host holds (" +
             std::to_string(p.units) + " " + std::string(SysNameUnitWord()) + ", at most " +
             std::to_string(p.most) + ")";
    case HostRefusal::kTwice:
      return "another file or folder of the run goes there too";
    case HostRefusal::kFolderThere:
      return "a folder; a file cannot replace it";
    case HostRefusal::kExists:
      return "exists already (--overwrite replaces it)";
    case HostRefusal::kLink:
      return "a link, which get does not follow inside its destination";
    case HostRefusal::kNotFolder:
      return "exists already, and is not a folder";
    case HostRefusal::kTooDeep:
      return "folders nested deeper than DOS reaches: a loop of folders";
    case HostRefusal::kUnreachable:
      return "the host cannot reach this name: " + p.detail;
    case HostRefusal::kWholeVolume:
      break;
  }
  return "name a folder or file in it";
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
  HostCopyPlan plan(s.image.store, call.overwrite);
  for (const auto& [found, v] : sources) {
    const std::string dos_path = found.root ? RootPath(*v) : found.path;
    Error e;
    if (found.root) {
      if (into) {
        plan.Problem(dos_path, HostRefusal::kWholeVolume);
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
    for (const HostProblem& p : plan.problems) (void)Complain(p.what, Why(p));
    return Closed(s, Say("nothing copied"));
  }
  plan.Planned();
  std::vector<char> placed;
  const Error failed = CopyToHost(s.image.store, plan.items, placed);
  // What is in place, in the plan's order.
  std::string lines;
  for (std::size_t k = 0; k < plan.items.size(); ++k) {
    const HostCopyItem& item = plan.items[k];
    if (placed[k] != 0) {
      lines += "copied " + item.dos_path + (item.folder ? "\\ -> " : " -> ") +
               ShownPath(item.target) + "\n";
    }
  }
  int status = failed ? Report(failed) : kDriveDone;
  if (!Emit(kStdout, EscapedLines(lines)) && status == kDriveDone)
    status = Complain("standard output", "writing failed");
  return Closed(s, status);
}

}  // namespace quarnel
