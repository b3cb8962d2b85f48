// quarnel-drive import: a raw drive or a fixed or dynamic VHD, as an emulator uses it, made an
// AutoBoot image of the geometry it was laid out for.
//
// The image is made under a name of its own beside its final one, only its non-zero blocks
// written (so a hole stays a hole), flushed, and renamed into place: a failed or cut run leaves
// nothing under the final name, and the source is only read.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/output.h"
#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/transfer.h"
#include "dos/geometry.h"
#include "dos/partition.h"
#include "dos/store.h"
#include "image/sector.h"
#include "image/vhd.h"

namespace quarnel {
namespace {

constexpr std::int64_t kSector = 512;

// A decimal number of at most `most`, the whole of `text`.
bool Number(std::string_view text, std::uint32_t most, std::uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= most;
}

// "C,H,S" as three decimal numbers; how far each may go is checked by the caller, so that a
// geometry beyond the bridgeboard's is told apart from one that is no geometry at all.
bool ParseChs(std::string_view text, Geometry& g) {
  constexpr std::uint32_t kMost = 999999;
  const std::size_t a = text.find(',');
  const std::size_t b = a == std::string_view::npos ? a : text.find(',', a + 1);
  if (b == std::string_view::npos) return false;
  return Number(text.substr(0, a), kMost, g.cylinders) &&
         Number(text.substr(a + 1, b - a - 1), kMost, g.heads) &&
         Number(text.substr(b + 1), kMost, g.sectors);
}

// The source of an import, open for reading and told by its contents.
struct Source {
  std::string name;
  File file;
  FileInfo info;
  VhdReader reader;

  int Read(std::uint8_t* out, std::size_t count, std::int64_t offset) {
    return reader.Read(out, count, offset);
  }
};

std::string_view KindText(VhdReader::Kind kind) {
  return kind == VhdReader::Kind::kRaw     ? "raw drive"
         : kind == VhdReader::Kind::kFixed ? "fixed VHD"
                                           : "dynamic VHD";
}

// Opens the source: a regular file, read as a raw drive or a VHD.
Error OpenSource(Source& s) {
  SysResult r = Uninterrupted([&] { return SysOpenExisting(s.name, false); });
  if (r.error != 0) return Error::System(r.error, s.name, "cannot open");
  s.file = File(static_cast<int>(r.value));
  do {
    s.info = SysFdInfo(s.file.fd());
  } while (s.info.kind == FileKind::kUnreadable && s.info.error == EINTR);
  if (s.info.kind == FileKind::kUnreadable) {
    return Error::System(s.info.error, s.name, "cannot read");
  }
  if (s.info.kind != FileKind::kFile) {
    return Error::Because(Cause::kRefused, s.name, "not a regular file");
  }
  const int fd = s.file.fd();
  return s.reader.Open(s.name, s.info.size, [fd](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return ReadExactly(fd, b, n, at);
  });
}

// What the drive's own sectors say of the geometry they were laid out for; `guess.found` is
// kNoTable where nothing says.
Error ReadLayout(Source& s, GeometryGuess& guess) {
  std::uint8_t first[kSector];
  std::uint8_t boot[kSector];
  if (int e = s.Read(first, sizeof first, 0)) return Error::System(e, s.name, "cannot read");
  if (std::memcmp(first, kAbootSignature, sizeof kAbootSignature) == 0) {
    return Error::Because(Cause::kRefused, s.name, "an AutoBoot image already; copy it as it is");
  }
  const std::int64_t start = FirstVolumeStart(first);
  if (start == 0 || (start + 1) * kSector > s.reader.DriveLength()) {
    std::memcpy(boot, first, sizeof boot);
  } else if (int e = s.Read(boot, sizeof boot, start * kSector)) {
    return Error::System(e, s.name, "cannot read");
  }
  guess = GuessGeometry(first, boot);
  return LayoutProblem(s.name, guess);
}

// The geometry from -chs, the VHD's footer or the drive's own sectors; a -chs that is no
// geometry at all is a usage error.
Error FindGeometry(const Call& call, Source& s, Geometry& g, std::string& from) {
  GeometryClues clues;
  if (Error e = ReadLayout(s, clues.guess)) return e;
  clues.has_chs = call.has_chs;
  if (call.has_chs && !ParseChs(call.chs, clues.chs)) {
    return Error::Because(Cause::kUsage, "", "-chs needs C,H,S: " + call.chs);
  }
  clues.vhd = s.reader.DriveKind() != VhdReader::Kind::kRaw;
  clues.footer = s.reader.Footer();
  clues.sectors = s.reader.DriveLength() / kSector;
  return ChooseGeometry(s.name, clues, g, from);
}

// Refuses a source whose bytes past the `drive` bytes of whole cylinders are not all zero.
Error CheckTail(Source& s, std::int64_t drive, const Geometry& g) {
  const std::int64_t length = s.reader.DriveLength();
  if (length <= drive) return {};
  std::vector<std::uint8_t> buffer(kCopyBlock);
  constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);
  bool zero = true;
  for (std::int64_t at = drive; at < length && zero; at += kBlock) {
    const auto part = static_cast<std::size_t>(length - at < kBlock ? length - at : kBlock);
    if (int e = s.Read(buffer.data(), part, at)) return Error::System(e, s.name, "cannot read");
    zero = ZeroBytes(buffer.data(), part);
  }
  if (zero) return {};
  return Error::Because(Cause::kRefused, s.name,
                        "not whole cylinders of " + ChsText(g) + ": " +
                            std::to_string((length - drive) / kSector) +
                            " sectors past them hold data");
}

// What an import holds until its words are out: a failure is told before the new file is
// removed and the source closed.
struct ImportRun {
  Source s;
  AtomicOutput out;
  std::optional<Progress> progress;  // while the drive's blocks are copied

  explicit ImportRun(const Call& call) : out(call.operands[1]) { s.name = call.operands[0]; }
};

// The import itself; on success `line` is what standard output gets.
Error Import(const Call& call, ImportRun& run, std::string& line) {
  Source& s = run.s;
  AtomicOutput& out = run.out;
  if (Error e = OpenSource(s)) return e;
  const FileInfo source_info = SysFdInfo(s.file.fd());
  if (Error e = CheckOutputName(out.Name(), source_info, call.force)) return e;
  Geometry g;
  std::string from;
  if (Error e = FindGeometry(call, s, g, from)) return e;
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  if (Error e = CheckTail(s, drive, g)) return e;
  if (Error e = out.Create(kAbootSectorSize + drive)) return e;
  ABootSector sector = {};
  FillAbootSector(sector, static_cast<std::uint16_t>(g.cylinders),
                  static_cast<std::uint16_t>(g.heads), static_cast<std::uint16_t>(g.sectors));
  if (Error e = out.Write(sector, sizeof sector, 0)) return e;
  CopySource copy;
  copy.name = s.name;
  copy.read = [&s](std::uint8_t* b, std::size_t n, std::int64_t at) { return s.Read(b, n, at); };
  copy.length = s.reader.DriveLength() < drive ? s.reader.DriveLength() : drive;
  // A dynamic VHD's holes are its unused blocks, which the reader gives as zeros unread.
  copy.holes = s.reader.DriveKind() == VhdReader::Kind::kDynamic ? -1 : s.file.fd();
  run.progress.emplace(copy.length);
  if (Error e = CopySparse(
          copy, out, kAbootSectorSize, [](const std::uint8_t*, std::size_t, std::int64_t) {},
          [&run](std::int64_t done) { run.progress->Update(done); })) {
    return e;
  }
  run.progress.reset();
  if (Error e = out.Commit()) return e;
  line = out.Name() + ": AutoBoot image of " + ChsText(g) + " (" + Mebibytes(drive) +
         ") from the " + std::string(KindText(s.reader.DriveKind())) + " " + s.name +
         "; geometry from " + from + "\n";
  return {};
}

}  // namespace

int ImportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs("quarnel-drive", "usage: quarnel-drive import SOURCE IMAGE [-chs C,H,S] [--force]",
                 kDriveUsage);
  }
  ImportRun run(call);
  std::string line;
  if (Error e = Import(call, run, line)) {
    return e.cause() == Cause::kUsage ? SayAs("quarnel-drive", e.Message(), kDriveUsage)
                                      : TransferFailed(e);
  }
  return Emit(kStdout, line) ? kDriveDone : kDriveFailed;
}

}  // namespace quarnel
