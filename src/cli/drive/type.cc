// quarnel-drive type: a file's bytes on standard output, unchanged, once its chain is known
// whole.
#include <algorithm>
#include <string>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/session.h"

namespace quarnel {

// Checks everything it can before the first byte goes to standard output, since bytes written
// there cannot be taken back. The path is followed on the mounted volume to exactly one file, then
// the volume is checked for reasons not to copy it. Only then are the file's runs streamed out and
// the count compared with the size in its entry.
int TypeCommand(const Call& call) {
  if (call.operands.size() != 2) return SayUsage("type IMAGE PATH");
  Session s;
  if (Error e = OpenImage(call.operands[0], false, s)) return Report(e);
  const DosPath path = SplitPath(call.operands[1]);
  Volume v;
  if (Error e = MountLetter(s, path.letter, v)) return Report(e);
  std::vector<Found> found;
  std::string missing;
  if (Error e = Follow(s, v, path, found, missing)) return Report(e);
  // An absent name comes back through this string, apart from the errors returned above.
  if (!missing.empty()) return Complain(missing, "no such file");
  if (found.size() != 1) return Complain(call.operands[1], "names more than one file");
  const Found& f = found[0];
  if (f.root || f.entry.IsFolder()) return Complain(f.path, "a folder, not a file");
  const Entry& e = f.entry;
  // A damaged chain is refused before a byte goes out, as get refuses it.
  Checked checked;
  if (Error err = CheckVolume(s.image.store, v, checked)) return Report(err);
  const std::vector<std::string> refusals = CopyRefusals(checked, f.path, e.cluster);
  if (!refusals.empty()) {
    // Each reason gets its own message, so a file with several shows them all.
    for (const std::string& why : refusals) (void)Complain(f.path, "not shown: " + why);
    return Closed(s, kDriveFailed);
  }
  std::uint64_t written = 0;
  // The callback's status tells a failed write from a finished one, and anything but done ends the
  // command.
  const int status = ReadFileRuns(
      s, v, e,
      [](const std::uint8_t* bytes, std::size_t n, std::uint64_t) {
        if (!Emit(kStdout, std::string_view(reinterpret_cast<const char*>(bytes), n)))
          return Complain("standard output", "writing failed");
        return kDriveDone;
      },
      written);
  if (status != kDriveDone) return status;
  // By now the bytes are out, so only the message and status reveal a short copy. An empty file
  // passes, as 0 is not below 0.
  if (written < e.size) {
    return Complain(f.path, "its chain of clusters is shorter than its size (" +
                                std::to_string(written) + " of " + Plural(e.size, "byte", "bytes") +
                                "): run quarnel-drive check");
  }
  return Closed(s, kDriveDone);
}

}  // namespace quarnel
