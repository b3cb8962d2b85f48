// What quarnel-drive's subcommands share in the front end: errors in words, and the end of a run.
#include "cli/drive/session.h"

#include <algorithm>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/drive.h"
#include "dos/code_page.h"

namespace quarnel {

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

std::vector<std::string> CopyRefusals(const Checked& checked, const std::string& path,
                                      std::uint16_t first) {
  std::vector<std::string> why;
  for (const Problem* p : ClusterDamage(checked, path, first)) {
    const bool here = p->path == path || p->path == path + "\\";
    why.push_back(here ? p->what : p->path + ": " + p->what);
  }
  return why;
}

std::vector<Stretch> FileStretches(const Volume& v, const Entry& e) {
  const std::uint32_t cb = v.ClusterBytes();
  bool whole = false;
  const std::vector<std::uint16_t> chain =
      ChainOf(v, e.cluster, (std::uint64_t{e.size} + cb - 1) / cb, whole);
  std::vector<Stretch> stretches;
  std::uint64_t read = 0;
  for (std::size_t i = 0; i < chain.size() && read < e.size;) {
    std::size_t run = 1;
    while (i + run < chain.size() && chain[i + run] == chain[i] + run && (run + 1) * cb <= kChunk)
      ++run;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(run * cb, e.size - read));
    stretches.push_back({v.ClusterOffset(chain[i]), n});
    read += n;
    i += run;
  }
  return stretches;
}

int ReadFileRuns(const Session& s, const Volume& v, const Entry& e,
                 const std::function<int(const std::uint8_t*, std::size_t, std::uint64_t)>& sink,
                 std::uint64_t& read) {
  static std::uint8_t chunk[kChunk];
  read = 0;
  for (const Stretch& part : FileStretches(v, e)) {
    if (Error err = StoreRead(s.image.store, part.at, chunk, part.bytes)) return Report(err);
    if (int status = sink(chunk, part.bytes, read); status != kDriveDone) return status;
    read += part.bytes;
  }
  return kDriveDone;
}

int Closed(Session& s, int status) {
  Error closed = CloseAutoBootImage(s.image);
  if (closed && status == kDriveDone) return Report(closed);
  return status;
}

int Finish(Changing& c, Change& change, const std::string& lines) {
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
  if (p.letter == 0 || !p.parts.empty() || text.size() > 3) return false;
  letter = p.letter;
  return true;
}

std::string DosDate(std::uint16_t date, std::uint16_t time) {
  // Written digit by digit: a listing formats thousands of these.
  std::string text = "0000-00-00 00:00";
  const auto put = [&](std::size_t at, unsigned value, int digits) {
    for (int d = digits - 1; d >= 0; --d, value /= 10)
      text[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + value % 10);
  };
  put(0, 1980u + (date >> 9), 4);
  put(5, (date >> 5) & 15u, 2);
  put(8, date & 31u, 2);
  put(11, time >> 11, 2);
  put(14, (time >> 5) & 63u, 2);
  return text;
}

}  // namespace quarnel
