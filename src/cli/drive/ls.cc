// quarnel-drive ls: a folder listed as DIR lists it (or the files a pattern matches), -r the
// tree below.
#include <string>
#include <utility>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/code_page.h"
#include "dos/entry_edit.h"
#include "dos/label.h"

namespace quarnel {
namespace {

// Collects a listing in one Lister and prints it in one go, so an error on the way prints no part
// of it. LsCommand finds what the path names: a single folder goes to ListFolder, while files or
// the matches of a pattern are listed flat and, with -r, their folders are then walked. ListFolder
// calls itself for the tree below, and all of these add to the same text and totals, which are
// shown last with the volume's free bytes.
std::string AttributeLetters(std::uint8_t a) {
  std::string text;
  // Each attribute keeps its own column, with a dash where it is not set: archive and read-only
  // alone give "A--R".
  text += a & kAttrArchive ? 'A' : '-';
  text += a & kAttrSystem ? 'S' : '-';
  text += a & kAttrHidden ? 'H' : '-';
  text += a & kAttrReadOnly ? 'R' : '-';
  return text;
}

// One line of a listing: name, size or <DIR>, date and time, attributes, long name.
std::string Line(const Entry& e) {
  // Each byte of the name is one character in the code page, so the columns stay in line.
  std::string name = Escaped(DecodeBytes(std::string_view(e.name.data(), 8), NamesCodePage()));
  // The stored name is 8 and 3 bytes without a dot or a closing null, so both parts are cut by
  // length. Their padding blanks stay and line up the columns.
  std::string ext = Escaped(DecodeBytes(std::string_view(e.name.data() + 8, 3), NamesCodePage()));
  std::string size = e.IsFolder() ? "<DIR>" : std::to_string(e.size);
  std::string line = name + " " + ext + " ";
  // The test keeps the unsigned subtraction from wrapping to a huge count. "<DIR>" gets 7 blanks
  // to fill its 12 columns.
  line.append(size.size() < 12 ? 12 - size.size() : 0, ' ');
  line += size + "  " + DosDate(e.date, e.time) + "  " + AttributeLetters(e.attributes);
  if (!e.long_name.empty()) line += "  " + Escaped(e.long_name);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// Holds references only, so the session and the volume must outlive it.
struct Lister {
  Session& s;
  const Volume& v;
  std::string out;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  // The folder at `cluster`, shown as `path`; with `recursive` each folder inside it after it.
  Error ListFolder(std::uint16_t cluster, const std::string& path, bool recursive,
                   std::size_t depth) {
    Folder f;
    if (Error e = ReadFolder(s.image.store, v, cluster, f)) return e;
    out += "\n Folder of " + path + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    // Kept until this folder's lines and sum are written, so a subfolder's listing never lands in
    // the middle of its parent's.
    std::vector<std::pair<std::uint16_t, std::string>> below;
    for (const Entry& e : Entries(f)) {
      // A volume label is neither shown nor counted. The dot entries are shown, but not followed.
      if (e.IsLabel()) continue;
      out += Line(e);
      if (!e.IsFolder()) {
        ++count;
        size += e.size;
      } else if (!e.IsDot() && e.cluster != 0 && e.cluster != cluster) {
        // Cluster 0 stands for the root folder, so following it would start the tree again; a
        // folder that names its own cluster would repeat itself.
        below.emplace_back(e.cluster, path + ShortName(e.name) + "\\");
      }
    }
    out += "    " + Plural(count, "file", "files") + ", " + Plural(size, "byte", "bytes") + "\n";
    files += count;
    bytes += size;
    // A folder deeper than any path DOS can reach is a loop of folders: it goes no further.
    if (!recursive || depth > 32) return {};
    // Counting from 0, folders at depth 33 are still listed but nothing below them, so a loop ends
    // without an error.
    for (const auto& [c, p] : below) {
      if (Error e = ListFolder(c, p, true, depth + 1)) return e;
    }
    return {};
  }
};

}  // namespace

int LsCommand(const Call& call) {
  if (call.operands.size() > 2) return SayUsage("ls IMAGE [PATH] [-r]");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const DosPath path =
      SplitPath(call.operands.size() == 2 ? call.operands[1] : std::string("C:\\"));
  Volume v;
  std::vector<Found> found;
  if (Error e = Locate(s, path, v, found)) return Report(e);
  Lister lister{s, v, {}};
  const std::string label = ReadLabel(s.image.store, v);
  lister.out = " Volume in drive " + std::string(1, v.spot.letter) + " " +
               (label.empty() ? std::string("has no label") : "is " + label) + "\n";
  // The root is tested first because its path may have no last part to look at. A pattern that
  // matches just one folder shows that folder's entry, not what is in it.
  const bool one = found.size() == 1 &&
                   (found[0].root || (found[0].entry.IsFolder() && !Wild(path.parts.back())));
  if (one) {
    const Found& f = found[0];
    const std::string shown = f.root ? RootPath(v) : f.path + "\\";
    if (Error e = lister.ListFolder(FolderOf(f), shown, call.recursive, 0)) return Report(e);
  } else {
    // Cuts after the last backslash: C:\DOS\FORMAT.COM gives C:\DOS\. It needs at least one match,
    // and the first one's folder heads them all.
    const std::string folder = found[0].path.substr(0, found[0].path.rfind('\\') + 1);
    lister.out += "\n Folder of " + folder + "\n\n";
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    for (const Found& f : found) {
      lister.out += Line(f.entry);
      if (!f.entry.IsFolder()) {
        ++count;
        size += f.entry.size;
      }
    }
    lister.out +=
        "    " + Plural(count, "file", "files") + ", " + Plural(size, "byte", "bytes") + "\n";
    // These lines did not pass through ListFolder, so their sums are added to the totals here.
    lister.files += count;
    lister.bytes += size;
    if (call.recursive) {
      // A second pass, so that the matches stay together above the trees. A matched folder is
      // already one level down, hence depth 1.
      for (const Found& f : found) {
        if (!f.entry.IsFolder() || f.entry.IsDot()) continue;
        if (Error e = lister.ListFolder(f.entry.cluster, f.path + "\\", true, 1)) return Report(e);
      }
    }
  }
  if (call.recursive) {
    lister.out += "\n    in all: " + Plural(lister.files, "file", "files") + ", " +
                  Plural(lister.bytes, "byte", "bytes") + "\n";
  }
  // The free space of the whole volume, whatever folder was listed.
  lister.out +=
      "    " + Plural(std::uint64_t{FreeCount(v)} * v.ClusterBytes(), "byte", "bytes") + " free\n";
  if (!Emit(kStdout, lister.out)) return Complain("standard output", "writing failed");
  return Closed(s, kDriveDone);
}

}  // namespace quarnel
