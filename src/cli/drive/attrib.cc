// quarnel-drive attrib: attributes shown as ATTRIB shows them, or set and cleared.
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

// The attribute bits that attrib sets and clears, with their letters.
struct Attribute {
  char letter;
  std::uint8_t bit;
};

constexpr Attribute kAttributes[] = {
    {'R', kAttrReadOnly}, {'H', kAttrHidden}, {'S', kAttrSystem}, {'A', kAttrArchive}};

// One line as DOS's ATTRIB shows it: A in the third column, S, H and R in the sixth to the
// eighth, the path from the fourteenth.
std::string AttribLine(std::uint8_t a, const std::string& path) {
  std::string line = "             ";
  if (a & kAttrArchive) line[2] = 'A';
  if (a & kAttrSystem) line[5] = 'S';
  if (a & kAttrHidden) line[6] = 'H';
  if (a & kAttrReadOnly) line[7] = 'R';
  return line + path + "\n";
}

}  // namespace

int AttribCommand(const Call& call) {
  std::uint8_t set = 0;
  std::uint8_t clear = 0;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < call.operands.size(); ++i) {
    const std::string& word = call.operands[i];
    const bool flag = word.size() == 2 && (word[0] == '+' || word[0] == '-');
    const Attribute* a = nullptr;
    for (const Attribute& known : kAttributes) {
      if (flag && (word[1] & ~0x20) == known.letter) a = &known;
    }
    if (a == nullptr) {
      paths.push_back(word);
    } else {
      (word[0] == '+' ? set : clear) |= a->bit;
    }
  }
  if (paths.empty() || (set & clear) != 0) {
    return SayUsage("attrib IMAGE [+R|-R] [+H|-H] [+S|-S] [+A|-A] PATH...");
  }
  const bool changing = (set | clear) != 0;
  const DosPath first = SplitPath(paths[0]);
  Changing c;
  if (changing) {
    if (Error e = Start(call.operands[0], first.letter, c)) return ReportStart(c, e);
  } else if (Error e = OpenImage(call.operands[0], false, c.s)) {
    return Report(e);
  }
  if (!changing) {
    if (Error e = MountLetter(c.s, first.letter, c.v)) return Report(e);
  }
  Change change = ChangeOf(c);
  std::string lines;
  for (const std::string& text : paths) {
    const DosPath path = SplitPath(text);
    if (Letter(path) != c.v.spot.letter) return Complain(text, "one attrib works on one drive");
    std::vector<Found> found;
    if (Error e = Find(c.s, c.v, path, found)) return Report(e);
    for (const Found& f : found) {
      if (f.root) return Complain(f.path, "the root folder has no attributes");
      if (f.entry.IsDot())
        return Complain(f.path, "a \".\" or \"..\" entry: name the folder itself");
      // A pattern passes folders, as DOS's ATTRIB does; a folder named is shown and changed.
      if (Wild(path.parts.back()) && f.entry.IsFolder()) continue;
      if (!changing) {
        lines += AttribLine(f.entry.attributes, f.path);
        continue;
      }
      std::uint8_t now = 0;
      bool changed = false;
      if (Error e = ChangeAttributes(change, f.folder, f.entry, set, clear, now, changed))
        return Report(e);
      if (changed) lines += AttribLine(now, f.path);
    }
  }
  if (!changing) {
    if (!Emit(kStdout, lines)) return Complain("standard output", "writing failed");
    return Closed(c.s, kDriveDone);
  }
  return Finish(c, change, lines);
}

}  // namespace quarnel
