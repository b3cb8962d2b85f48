// A drive taken out of an AutoBoot image, and a drive made an AutoBoot image.
#include "dos/transfer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/say.h"
#include "dos/geometry.h"
#include "dos/store.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr std::int64_t kSector = 512;
constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);

// The VHD's time: SOURCE_DATE_EPOCH where it is a number, so that the same drive gives the
// same file; otherwise now.
std::uint32_t VhdTime() {
  std::int64_t seconds = 0;
  bool utc = false;
  if (!Now(seconds, utc)) seconds = static_cast<std::int64_t>(std::time(nullptr));
  seconds -= kVhdEpoch;
  if (seconds < 0) return 0;
  return seconds > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

// Export's words for a failure to open its image, as they have always been: a system error
// names the step, and every image that is not one is "not an AutoBoot image".
Error ExportWords(const Error& e, const AutoBootImage& image, const std::string& name) {
  if (!image.file.is_open()) return Error::System(e.system_error(), name, "cannot open");
  if (image.info.kind == FileKind::kUnreadable) {
    return Error::System(e.system_error(), name, "cannot read");
  }
  if (image.info.kind != FileKind::kFile) return e;
  if (!image.has_signature) return Error::Because(Cause::kRefused, name, "not an AutoBoot image");
  return Error::Because(
      Cause::kRefused, name,
      "an AutoBoot sector of geometry " + ChsText(image.geometry) + ", beyond 1024,16,63");
}

// Opens the AutoBoot image and checks that it holds its whole drive and nothing behind it.
Error OpenImage(const std::string& name, AutoBootImage& image) {
  if (Error e = OpenAutoBootImage(name, false, image, kAbootSectorSize)) {
    return ExportWords(e, image, name);
  }
  const Geometry& g = image.geometry;
  const std::int64_t size = image.info.size;
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  if (size - kAbootSectorSize < drive) {
    return Error::Because(Cause::kRefused, name,
                          "shorter than its geometry " + ChsText(g) + " needs");
  }
  // Bytes behind the drive would not go out: the image must hold only zeros there.
  std::vector<std::uint8_t> buffer(kCopyBlock);
  for (std::int64_t at = kAbootSectorSize + drive; at < size; at += kBlock) {
    at = NextData(image.file.fd(), 0, at);
    if (at >= size) break;
    const auto part = static_cast<std::size_t>(size - at < kBlock ? size - at : kBlock);
    if (int e = ReadExactly(image.file.fd(), buffer.data(), part, at)) {
      return Error::System(e, name, "cannot read");
    }
    if (!ZeroBytes(buffer.data(), part)) {
      return Error::Because(Cause::kRefused, name,
                            "holds data behind the drive its geometry " + ChsText(g) +
                                " gives; nothing of it would go out");
    }
  }
  return {};
}

// Opens the source: a regular file, read as a raw drive or a VHD.
Error OpenSource(ImportSource& s) {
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
Error ReadLayout(ImportSource& s, GeometryGuess& guess) {
  std::uint8_t first[kSector];
  std::uint8_t boot[kSector];
  if (int e = s.reader.Read(first, sizeof first, 0)) {
    return Error::System(e, s.name, "cannot read");
  }
  if (std::memcmp(first, kAbootSignature, sizeof kAbootSignature) == 0) {
    return Error::Because(Cause::kRefused, s.name, "an AutoBoot image already; copy it as it is");
  }
  const std::int64_t start = FirstVolumeStart(first);
  if (start == 0 || (start + 1) * kSector > s.reader.DriveLength()) {
    std::memcpy(boot, first, sizeof boot);
  } else if (int e = s.reader.Read(boot, sizeof boot, start * kSector)) {
    return Error::System(e, s.name, "cannot read");
  }
  guess = GuessGeometry(first, boot);
  s.table_end = TableEnd(first);
  return LayoutProblem(s.name, guess);
}

// The geometry from -chs, the VHD's footer or the drive's own sectors; a -chs that is no
// geometry at all is a usage error, for the front end to word.
Error FindGeometry(const ImportRequest& request, ImportSource& s, Geometry& g, std::string& from) {
  GeometryClues clues;
  if (Error e = ReadLayout(s, clues.guess)) return e;
  clues.has_chs = request.has_chs;
  if (request.has_chs && !request.chs_valid) {
    return Error::Because(Cause::kUsage, "", "-chs needs C,H,S");
  }
  clues.chs = request.chs;
  clues.vhd = s.reader.DriveKind() != VhdReader::Kind::kRaw;
  clues.footer = s.reader.Footer();
  clues.sectors = s.reader.DriveLength() / kSector;
  return ChooseGeometry(s.name, clues, g, from);
}

// Refuses a source shorter than its partition table or the geometry `g` needs, and a table
// that reaches past the geometry's drive: the image would lose the end of a volume, where
// padding it with zeros would only hide that the source was cut.
Error CheckLength(const ImportSource& s, const Geometry& g, const std::string& from) {
  const std::int64_t length = s.reader.DriveLength();
  const auto table = static_cast<std::int64_t>(s.table_end);
  const std::int64_t sectors = g.Total();
  const std::string held = Plural(length / kSector, "sector", "sectors") + " (" +
                           Plural(length, "byte", "bytes") + "), shorter than the ";
  if (table * kSector > length) {
    return Error::Because(Cause::kRefused, s.name,
                          held + std::to_string(table) + " its partition table needs");
  }
  if (sectors * kSector > length) {
    return Error::Because(
        Cause::kRefused, s.name,
        held + std::to_string(sectors) + " that " + ChsText(g) + " (from " + from + ") needs");
  }
  if (table > sectors) {
    return Error::Because(Cause::kRefused, s.name,
                          "its partition table needs " + Plural(table, "sector", "sectors") +
                              ", more than the " + std::to_string(sectors) + " of " + ChsText(g) +
                              " (from " + from + ")");
  }
  return {};
}

// Refuses a source whose bytes past the `drive` bytes of whole cylinders are not all zero.
Error CheckTail(ImportSource& s, std::int64_t drive, const Geometry& g) {
  const std::int64_t length = s.reader.DriveLength();
  if (length <= drive) return {};
  std::vector<std::uint8_t> buffer(kCopyBlock);
  bool zero = true;
  for (std::int64_t at = drive; at < length && zero; at += kBlock) {
    const auto part = static_cast<std::size_t>(length - at < kBlock ? length - at : kBlock);
    if (int e = s.reader.Read(buffer.data(), part, at)) {
      return Error::System(e, s.name, "cannot read");
    }
    zero = ZeroBytes(buffer.data(), part);
  }
  if (zero) return {};
  const std::uint64_t past = (length - drive) / kSector;
  return Error::Because(Cause::kRefused, s.name,
                        "not whole cylinders of " + ChsText(g) + ": " +
                            Plural(past, "sector", "sectors") +
                            (past == 1 ? " past them holds data" : " past them hold data"));
}

}  // namespace

Error ExportDrive(const std::string& name, bool vhd, ExportRun& run, const CopyProgress& progress) {
  DriveOutput& out = run.out;
  if (Error e = OpenImage(name, run.image)) return e;
  const Geometry g = run.geometry = run.image.geometry;
  const std::int64_t drive = run.drive = std::int64_t{g.Total()} * kSector;
  if (Error e = out.Check(run.image.info, true, run.device)) return e;
  if (Error e = out.Create(drive + (vhd ? kVhdFooterSize : 0))) return e;
  // A reader finds a VHD's footer in the last sector of what holds it: onto a device, the VHD
  // takes the whole device, as a fixed VHD of the device's size would.
  const std::int64_t footer_at = vhd && out.DestinationKind() == DriveOutput::Kind::kDevice
                                     ? out.DeviceSize() - kVhdFooterSize
                                     : drive;
  run.vhd_size = footer_at / kSector * kSector;
  // The VHD's identifier: a hash of the drive's non-zero blocks and where they are, and of its
  // time, so that another drive gets another one and the same drive the same.
  VhdIdentifier identifier;
  const int fd = run.image.file.fd();
  CopySource copy;
  copy.name = name;
  copy.read = [fd](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return ReadExactly(fd, b, n, kAbootSectorSize + at);
  };
  copy.length = drive;
  copy.holes = fd;
  copy.holes_base = kAbootSectorSize;
  progress.start(footer_at);
  if (Error e = CopySparse(
          copy, out, 0,
          [&](const std::uint8_t* b, std::size_t n, std::int64_t at) {
            if (vhd) identifier.Mix(b, n, at);
          },
          progress.update)) {
    return e;
  }
  // The zeros between the drive and the footer, over what the device held.
  const std::vector<std::uint8_t> zeros(footer_at > drive ? kCopyBlock : 0);
  for (std::int64_t at = drive; at < footer_at; at += kBlock) {
    const auto part = static_cast<std::size_t>(footer_at - at < kBlock ? footer_at - at : kBlock);
    if (Error e = out.Write(zeros.data(), part, at)) return e;
    progress.update(at + static_cast<std::int64_t>(part));
  }
  progress.end();
  if (vhd) {
    const VhdFooter footer =
        FixedVhdFooter(static_cast<std::uint16_t>(g.cylinders), static_cast<std::uint8_t>(g.heads),
                       static_cast<std::uint8_t>(g.sectors),
                       static_cast<std::uint64_t>(run.vhd_size), VhdTime(), identifier);
    std::uint8_t bytes[kVhdFooterSize];
    VhdFooterBytes(footer, bytes);
    if (Error e = out.Write(bytes, sizeof bytes, footer_at)) return e;
  }
  return out.Commit();
}

std::string_view DriveKindText(VhdReader::Kind kind) {
  return kind == VhdReader::Kind::kRaw     ? "raw drive"
         : kind == VhdReader::Kind::kFixed ? "fixed VHD"
                                           : "dynamic VHD";
}

Error ImportDrive(const ImportRequest& request, ImportRun& run, const CopyProgress& progress) {
  ImportSource& s = run.source;
  DriveOutput& out = run.out;
  if (Error e = OpenSource(s)) return e;
  const FileInfo source_info = SysFdInfo(s.file.fd());
  if (Error e = out.Check(source_info, request.force, request.device)) return e;
  Geometry& g = run.geometry;
  if (Error e = FindGeometry(request, s, g, run.from)) return e;
  const std::int64_t drive = run.drive = std::int64_t{g.Total()} * kSector;
  if (Error e = CheckLength(s, g, run.from)) return e;
  if (Error e = CheckTail(s, drive, g)) return e;
  if (Error e = out.Create(kAbootSectorSize + drive)) return e;
  ABootSector sector = {};
  FillAbootSector(sector, static_cast<std::uint16_t>(g.cylinders),
                  static_cast<std::uint16_t>(g.heads), static_cast<std::uint16_t>(g.sectors));
  if (Error e = out.Write(sector, sizeof sector, 0)) return e;
  CopySource copy;
  copy.name = s.name;
  copy.read = [&s](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return s.reader.Read(b, n, at);
  };
  copy.length = drive;
  // A dynamic VHD's holes are its unused blocks, which the reader gives as zeros unread.
  copy.holes = s.reader.DriveKind() == VhdReader::Kind::kDynamic ? -1 : s.file.fd();
  progress.start(copy.length);
  if (Error e = CopySparse(
          copy, out, kAbootSectorSize, [](const std::uint8_t*, std::size_t, std::int64_t) {},
          progress.update)) {
    return e;
  }
  progress.end();
  return out.Commit();
}

}  // namespace quarnel
