// quarnel-drive label: a volume's label set, or removed without a name.
#include <array>
#include <string>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"
#include "dos/change.h"
#include "dos/label.h"
#include "dos/names.h"

namespace quarnel {

// Sorts the operands into drive and name and turns the name into a label's eleven bytes before
// Start is called, so a name that is refused never gets as far as the image. The result is printed
// only once WriteLabel has succeeded.
int LabelCommand(const Call& call) {
  std::size_t next = 1;
  char letter = 0;
  if (call.operands.size() > 1) {
    const DosPath p = SplitPath(call.operands[1]);
    // "C:" or "C:\" is taken as the drive, and the name is then looked for one operand later.
    // "C:DATA" is longer than three characters, so it stays the name.
    if (p.letter != 0 && p.parts.empty() && call.operands[1].size() <= 3) {
      letter = p.letter;
      next = 2;
    }
  }
  if (call.operands.size() > next + 1) return SayUsage("label IMAGE [X:] [NAME]");
  const std::string text = next < call.operands.size() ? call.operands[next] : std::string();
  std::array<char, 11> label;
  if (NameProblem why = DosLabel(text, label))
    return Complain("label '" + Escaped(text) + "'", why);
  Changing c;
  if (Error e = Start(call.operands[0], letter, c)) return ReportStart(c, e);
  c.no_system_room = call.no_system_room;
  Change change = ChangeOf(c);
  // An empty name, whether given as "" or left out, asks for removal.
  if (Error e = WriteLabel(change, label, text.empty())) return Report(e);
  std::string shown = DecodeBytes(std::string_view(label.data(), 11), NamesCodePage());
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  const std::string line = std::string(1, c.v.spot.letter) + ": " +
                           (text.empty() ? "label removed" : "label " + shown) + "\n";
  if (!Emit(kStdout, line)) return Complain("standard output", "writing failed");
  return Closed(c.s, kDriveDone);
}

}  // namespace quarnel
