// What quarnel-drive's subcommands share in the front end: errors in words, and the end of a run.
#include "cli/drive/session.h"

#include <algorithm>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/drive.h"
#include "dos/code_page.h"

namespace quarnel {

// Say, Complain, ReportStart and SayUsage all end here, so escaping and the choice of status are
// made in one place. A command that changes a volume can end with Finish, which commits, prints
// and then closes through Closed. The remaining helpers read file contents, parse drive letters
// and format text.
int Report(const Error& error) {
  return SayAs("quarnel-drive", EscapedLines(error.Message()),
               error.cause() == Cause::kUsage ? kDriveUsage : kDriveFailed);
}

int Say(std::string_view text) {
  return Report(Error::Because(Cause::kRefused, "", std::string(text)));
}

int Complain(std::string_view what, std::string_view why) {
  return Report(Error::Because(Cause::kRefused, std::string(what), std::string(why)));
}

int ReportStart(const Changing& c, const Error& error) {
  if (c.checked.Damaged()) {
    for (const Problem& p : c.checked.problems) {
      if (p.damage) (void)Complain(p.path, p.what);
    }
  }
  return Report(error);
}

int ReadFileRuns(const Session& s, const Volume& v, const Entry& e,
                 const std::function<int(const std::uint8_t*, std::size_t, std::uint64_t)>& sink,
                 std::uint64_t& read) {
  // One buffer serves all calls: a sink must use or copy its bytes before it returns, and must not
  // start another ReadFileRuns.
  static std::uint8_t chunk[kChunk];
  read = 0;
  for (const Stretch& part : ChainStretches(v, e.cluster, e.size, kChunk)) {
    if (Error err = StoreRead(s.image.store, part.at, chunk, part.bytes)) return Report(err);
    // `read` is still the offset of this run here; it grows only after the sink accepts, so a
    // refused run is not counted.
    if (int status = sink(chunk, part.bytes, read); status != kDriveDone) return status;
    read += part.bytes;
  }
  return kDriveDone;
}

int Closed(Session& s, int status) {
  // The close is tried whatever the status, but an earlier failure keeps its own status and the
  // close error is then not reported.
  Error closed = CloseAutoBootImage(s.image);
  if (closed && status == kDriveDone) return Report(closed);
  return status;
}

int Finish(Changing& c, Change& change, const std::string& lines) {
  // Committed before printing, so the lines never tell of a change whose commit failed.
  if (Error e = CommitChange(change)) return Report(e);
  if (!Emit(kStdout, EscapedLines(lines))) return Complain("standard output", "writing failed");
  return Closed(c.s, kDriveDone);
}

int SayUsage(std::string_view synopsis) {
  return Report(Error::Because(Cause::kUsage, "", "usage: quarnel-drive " + std::string(synopsis)));
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

bool LetterOnly(const std::string& text, char& letter) {
  const DosPath p = SplitPath(text);
  // The length limit leaves room for at most one character after "D:".
  if (p.letter == 0 || !p.parts.empty() || text.size() > 3) return false;
  letter = p.letter;
  return true;
}

bool ImageAndLetter(const std::vector<std::string>& operands, char& only) {
  return operands.size() <= 2 && (operands.size() < 2 || LetterOnly(operands[1], only));
}

std::string DosDate(std::uint16_t date, std::uint16_t time) {
  // Written digit by digit: a listing formats thousands of these.
  std::string text = "0000-00-00 00:00";
  // Fills the field from its last digit backwards, so short values keep their leading zeros.
  const auto put = [&](std::size_t at, unsigned value, int digits) {
    for (int d = digits - 1; d >= 0; --d, value /= 10)
      text[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + value % 10);
  };
  // The year since 1980 sits above bit 8, the month in bits 5 to 8, the day below. Date 0x5A21
  // gives 45, 1 and 1, so 2025-01-01; time 0x63C0 gives 12:30.
  put(0, 1980u + (date >> 9), 4);
  put(5, (date >> 5) & 15u, 2);
  put(8, date & 31u, 2);
  put(11, time >> 11, 2);
  put(14, (time >> 5) & 63u, 2);
  return text;
}

}  // namespace quarnel
