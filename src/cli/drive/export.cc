// quarnel-drive export: an AutoBoot image's drive as the raw or fixed VHD image an emulator
// uses, its geometry kept exact, and what each emulator needs told to see it so.
//
// The output is made under a name of its own beside its final one, only its non-zero blocks
// written (so a hole stays a hole), flushed, and renamed into place: a failed or cut run leaves
// nothing under the final name, and the image is only read.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "cli/drive/transfer.h"
#include "dos/image.h"
#include "dos/store.h"
#include "image/sector.h"
#include "image/vhd.h"

namespace quarnel {
namespace {

constexpr std::int64_t kSector = 512;

std::string EmulatorSettings(std::string_view dest, const Geometry& g, bool vhd) {
  const std::string c = std::to_string(g.cylinders);
  const std::string h = std::to_string(g.heads);
  const std::string s = std::to_string(g.sectors);
  const std::string name(dest);
  return "  qemu:   -drive file=" + name + ",format=" + (vhd ? "vpc" : "raw") +
         ",if=none,id=hd0 -device ide-hd,drive=hd0,cyls=" + c + ",heads=" + h + ",secs=" + s +
         ",bios-chs-trans=none\n"
         "  86Box, PCem: a hard disk of custom geometry: " +
         c + " cylinders, " + h + " heads, " + s +
         " sectors\n"
         "  DOSBox: imgmount 2 " +
         name + " -size 512," + s + "," + h + "," + c +
         " -t hdd -fs none, then boot -l c\n"
         "  Bochs:  ata0-master: type=disk, path=" +
         name + ", mode=" + (vhd ? "vpc" : "flat") + ", cylinders=" + c + ", heads=" + h +
         ", spt=" + s + ", translation=none\n";
}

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

// FNV-1a over bytes, for the VHD's identifier.
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001b3u;

void MixBytes(std::uint64_t& hash, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
}

void MixNumber(std::uint64_t& hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ (value >> (8 * i) & 0xFF)) * kFnvPrime;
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
  constexpr auto kBlock = static_cast<std::int64_t>(kCopyBlock);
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

// What an export holds until its words are out: a failure is told before the new file is
// removed and the image closed.
struct ExportRun {
  AutoBootImage image;
  AtomicOutput out;
  std::optional<Progress> progress;  // while the drive's blocks are copied

  explicit ExportRun(const Call& call) : out(call.operands[1]) {}
};

// The export itself; on success `text` is what standard output gets.
Error Export(const Call& call, ExportRun& run, std::string& text) {
  const std::string& name = call.operands[0];
  AtomicOutput& out = run.out;
  if (Error e = OpenImage(name, run.image)) return e;
  const Geometry g = run.image.geometry;
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  if (Error e = CheckOutputName(out.Name(), run.image.info, true)) return e;
  if (Error e = out.Create(drive + (call.vhd ? kVhdFooterSize : 0))) return e;
  // The VHD's identifier: a hash of the drive's non-zero blocks and where they are, and of its
  // time, so that another drive gets another one and the same drive the same.
  std::uint64_t hash = kFnvStart;
  const int fd = run.image.file.fd();
  CopySource copy;
  copy.name = name;
  copy.read = [fd](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return ReadExactly(fd, b, n, kAbootSectorSize + at);
  };
  copy.length = drive;
  copy.holes = fd;
  copy.holes_base = kAbootSectorSize;
  run.progress.emplace(drive);
  if (Error e = CopySparse(
          copy, out, 0,
          [&](const std::uint8_t* b, std::size_t n, std::int64_t at) {
            if (!call.vhd) return;
            MixNumber(hash, static_cast<std::uint64_t>(at));
            MixBytes(hash, b, n);
          },
          [&run](std::int64_t done) { run.progress->Update(done); })) {
    return e;
  }
  run.progress.reset();
  if (call.vhd) {
    VhdFooter footer;
    footer.timestamp = VhdTime();
    footer.original_size = footer.current_size = static_cast<std::uint64_t>(drive);
    footer.cylinders = static_cast<std::uint16_t>(g.cylinders);
    footer.heads = static_cast<std::uint8_t>(g.heads);
    footer.sectors = static_cast<std::uint8_t>(g.sectors);
    MixNumber(hash, footer.timestamp);
    const std::uint64_t second = hash * kFnvPrime ^ static_cast<std::uint64_t>(drive);
    for (int i = 0; i < 8; ++i) {
      footer.identifier[i] = static_cast<std::uint8_t>(hash >> (8 * i));
      footer.identifier[8 + i] = static_cast<std::uint8_t>(second >> (8 * i));
    }
    std::uint8_t bytes[kVhdFooterSize];
    VhdFooterBytes(footer, bytes);
    if (Error e = out.Write(bytes, sizeof bytes, drive)) return e;
  }
  if (Error e = out.Commit()) return e;
  text = out.Name() + ": " + (call.vhd ? "fixed VHD" : "raw drive") + " of " + ChsText(g) + " (" +
         Mebibytes(drive) + "); the emulators' settings:\n" +
         EmulatorSettings(out.Name(), g, call.vhd);
  return {};
}

}  // namespace

int ExportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs("quarnel-drive", "usage: quarnel-drive export IMAGE DEST [--vhd]", kDriveUsage);
  }
  ExportRun run(call);
  std::string text;
  if (Error e = Export(call, run, text)) return TransferFailed(e);
  return Emit(kStdout, text) ? kDriveDone : kDriveFailed;
}

}  // namespace quarnel
