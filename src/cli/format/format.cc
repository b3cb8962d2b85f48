// quarnel-format: prepares the drive area of an AutoBoot HDD image for DOS in one step.
//
// Everything is checked before the first write: the image, its geometry and length, the
// label, every name and the room. Then the volumes go in (tables of logical drives, boot
// sectors, FATs, folders, files), everything is flushed to the disk, and only then the
// drive's first sector with the partition table: a run that fails before that leaves the
// first sector zero, so the drive still counts as empty and the same command can be repeated.
// With --force over a drive in use, its first sector is cleared and flushed before anything
// else, so that an old table never stands over a half-made volume.
//
// Only what is not zero is written. Where the new volumes must read as zero (their boot
// sectors, FATs and root folders, and the clusters the files take), a hole is punched first;
// where the platform cannot punch one, zeros are written over whatever is not zero there.
#include "cli/format/format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/say.h"
#include "base/system.h"
#include "dos/drive.h"
#include "dos/image.h"
#include "dos/names.h"
#include "dos/store.h"
#include "dos/tree.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr std::string_view kProgram = "quarnel-format";
constexpr std::string_view kUsage =
    "usage: quarnel-format [--force] [--dos3] [--label NAME] IMAGE [FILE...]\n";
constexpr std::string_view kHelp =
    "Partitions and formats the drive area of an AutoBoot HDD image for DOS, with the\n"
    "geometry its AutoBoot sector carries, and copies each FILE onto drive C: (a folder\n"
    "with everything in it). The drive boots any DOS that SYS puts on it.\n"
    "\n"
    "  --force       format a drive whose first sector is not empty; all on it is lost\n"
    "  --dos3        partitions DOS 3.3 can use whole: C: of at most 32 MiB, and logical\n"
    "                drives of at most 32 MiB each in an extended partition\n"
    "  --label NAME  the volume label of C:, at most 11 characters\n"
    "  --help        show this text and end\n"
    "  --version     show the version and end\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (a refused image is left as it was);\n"
    "2 wrong usage.\n";
constexpr std::string_view kVersion = "quarnel-format 1.0\n";

constexpr std::size_t kChunk =
    std::size_t{64} * 1024;  // bytes of a file read and written at a time
constexpr std::int64_t kAutoBootBytes = kAbootSectorSize;  // in front of the drive area

// What the command line asks for.
struct Request {
  bool force = false;
  DriveOptions options;
  std::string image;
  std::vector<std::string> files;
};

// "quarnel-format: TEXT" on standard error; the status of a refusal or failure.
int Say(std::string_view text) { return SayAs(kProgram, text, kFormatFailed); }

// "quarnel-format: WHAT: WHY".
int Complain(std::string_view what, std::string_view why) {
  return Say(std::string(what) + ": " + std::string(why));
}

int UsageError() {
  (void)Emit(kStderr, kUsage);
  return kFormatUsage;
}

// Reads the command line; the status to end with, or -1 to go on.
int ReadArgs(int argc, char** argv, Request& request, std::string& label, bool& labelled) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      return Emit(kStdout, std::string(kUsage) + std::string(kHelp)) ? kFormatDone : kFormatFailed;
    } else if (options && arg == "--version") {
      return Emit(kStdout, kVersion) ? kFormatDone : kFormatFailed;
    } else if (options && arg == "--force") {
      request.force = true;
    } else if (options && arg == "--dos3") {
      request.options.dos3 = true;
    } else if (options && arg == "--label") {
      if (++i == argc) return UsageError();
      label = argv[i];
      labelled = true;
    } else if (options && arg.rfind("--label=", 0) == 0) {
      label = std::string(arg.substr(8));
      labelled = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return UsageError();
    } else if (request.image.empty() && request.files.empty() && !arg.empty()) {
      request.image = std::string(arg);
    } else {
      request.files.emplace_back(arg);
    }
  }
  return request.image.empty() ? UsageError() : -1;
}

// The open image and what is known of it.
struct Image {
  std::string name;
  int fd = -1;
  Geometry geometry;
  bool empty = true;  // the drive's first sector is all zero
  FileInfo info;
};

// Opens the image and checks it is one this program made, before anything is written.
int OpenImage(Image& image) {
  SysResult opened = Uninterrupted([&] { return SysOpenExisting(image.name, true); });
  if (opened.error == EAGAIN) return Complain(image.name, "in use by another program");
  if (opened.error != 0) return Complain(image.name, std::strerror(opened.error));
  image.fd = static_cast<int>(opened.value);
  do {
    image.info = SysFdInfo(image.fd);
  } while (image.info.kind == FileKind::kUnreadable && image.info.error == EINTR);
  if (image.info.kind == FileKind::kUnreadable) {
    return Complain(image.name, std::strerror(image.info.error));
  }
  if (image.info.kind != FileKind::kFile) return Complain(image.name, "not a regular file");
  if (Error e = LockImage(image.fd, image.name, true)) return Say(e.Message());

  ABootSector sector;
  if (image.info.size < 2 * kAutoBootBytes) {
    return Complain(image.name, "not an AutoBoot image (too short)");
  }
  if (int e = ReadExactly(image.fd, sector, sizeof sector, 0)) {
    return Complain(image.name, ErrorText("reading failed", e));
  }
  std::uint16_t cylinders = 0, heads = 0, sectors = 0;
  if (!ReadAbootSector(sector, cylinders, heads, sectors)) {
    return Complain(image.name, "not an AutoBoot image (no ABOOT signature)");
  }
  Geometry& g = image.geometry;
  g = {cylinders, heads, sectors};
  const std::string chs =
      std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," + std::to_string(g.sectors);
  if (cylinders < 1 || cylinders > kMostCylinders || heads < 1 || heads > kMostHeads ||
      sectors < 1 || sectors > kMostSectors) {
    return Complain(image.name, "not an AutoBoot image (geometry " + chs + " out of range)");
  }
  const std::int64_t length = kAutoBootBytes + std::int64_t{g.Total()} * 512;
  if (image.info.size != length) {
    return Complain(image.name, std::to_string(image.info.size) + " bytes, but its geometry " +
                                    chs + " needs " + std::to_string(length));
  }
  if (int e = ReadExactly(image.fd, sector, sizeof sector, kAutoBootBytes)) {
    return Complain(image.name, ErrorText("reading failed", e));
  }
  image.empty = AllZero(sector, sizeof sector);
  return kFormatDone;
}

// Descriptors left free beside the files kept open: the image, the console, and a margin.
constexpr std::int64_t kSpareDescriptors = 16;

// Every file to copy can be opened for reading now, so that the copy does not find out late.
// As many as the system lets the process hold stay open in `opened` from the check to the
// copy, so that each is opened once; any beyond them are opened again when their turn comes.
// A run that fails leaves them to the exit to close.
int CheckReadable(const DrivePlan& plan, std::vector<int>& opened) {
  opened.assign(plan.copies.size(), -1);
  const std::int64_t most = SysMostOpen() - kSpareDescriptors;
  const std::size_t kept_open = most > 0 ? static_cast<std::size_t>(most) : 0;
  for (std::size_t i = 0; i < plan.copies.size(); ++i) {
    const FileCopy& copy = plan.copies[i];
    SysResult r = Uninterrupted([&] { return SysOpenExisting(copy.source, false); });
    if (r.error != 0) return Complain(copy.source, std::strerror(r.error));
    if (i < kept_open) {
      opened[i] = static_cast<int>(r.value);
      continue;
    }
    SysResult closed = Uninterrupted([&] { return SysClose(static_cast<int>(r.value)); });
    if (closed.error != 0) return Complain(copy.source, ErrorText("closing failed", closed.error));
  }
  return kFormatDone;
}

// Writes the image; each failure names the file, and the first one ends the run.
struct Writer {
  Store store;
  std::vector<int> opened;     // descriptors of the files to copy, -1 where not open yet
  Gather gather;               // the files' data, neighbours written together
  bool table_written = false;  // the drive's first sector holds the new table

  int ReportFailure(const char* doing, int error) {
    return Complain(store.name, ErrorText(doing, error));
  }

  int Write(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    if (int e = StoreWrite(store, offset, bytes, count)) return ReportFailure("writing failed", e);
    return kFormatDone;
  }

  int Clear(const ClearRange& range) {
    if (int e = StoreClear(store, range.offset, range.length))
      return ReportFailure("clearing failed", e);
    return kFormatDone;
  }

  int Copy(const FileCopy& copy, int fd) {
    if (fd < 0) {
      SysResult r = Uninterrupted([&] { return SysOpenExisting(copy.source, false); });
      if (r.error != 0) return Complain(copy.source, std::strerror(r.error));
      fd = static_cast<int>(r.value);
    }
    static std::uint8_t chunk[kChunk];
    int status = kFormatDone;
    for (std::int64_t done = 0; done < copy.size && status == kFormatDone;) {
      const std::int64_t left = copy.size - done;
      const std::size_t n = left < std::int64_t{kChunk} ? static_cast<std::size_t>(left) : kChunk;
      if (int e = ReadExactly(fd, chunk, n, done)) {
        status =
            Complain(copy.source, e == EIO ? "shorter than it was; it changed while being copied"
                                           : ErrorText("reading failed", e));
      } else if (!AllZero(chunk, n)) {
        if (int e = StoreGather(store, gather, copy.offset + static_cast<std::uint64_t>(done),
                                chunk, n, copy.offset + copy.room)) {
          status = ReportFailure("writing failed", e);
        }
      }
      done += static_cast<std::int64_t>(n);
    }
    SysResult closed = Uninterrupted([&] { return SysClose(fd); });
    if (closed.error != 0 && status == kFormatDone) {
      status = Complain(copy.source, ErrorText("closing failed", closed.error));
    }
    return status;
  }

  int Flush() {
    if (int e = StoreFlush(store)) return ReportFailure("flushing to the disk failed", e);
    return kFormatDone;
  }

  int Run(const Image& image, const DrivePlan& plan) {
    if (!image.empty) {
      static constexpr std::uint8_t kNoTableSector[kSectorBytes] = {};
      if (int status = Write(kNoTableSector, kSectorBytes, 0)) return status;
      if (int status = Flush()) return status;
    }
    for (const ClearRange& range : plan.clears) {
      if (int status = Clear(range)) return status;
    }
    for (const Piece& piece : plan.pieces) {
      if (int e = StoreWriteNonZero(store, piece.offset, piece.bytes.data(), piece.bytes.size())) {
        return ReportFailure("writing failed", e);
      }
    }
    for (std::size_t i = 0; i < plan.copies.size(); ++i) {
      if (int status = Copy(plan.copies[i], opened[i])) return status;
    }
    if (int e = StoreGathered(store, gather)) return ReportFailure("writing failed", e);
    if (int status = Flush()) return status;
    if (int status = Write(plan.first_sector.data(), plan.first_sector.size(), 0)) return status;
    table_written = true;
    return Flush();
  }
};

std::string Hex(std::uint8_t type) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[type >> 4] + kDigits[type & 15];
}

// Sectors as MiB with two decimals, rounded to the nearest hundredth.
std::string MibText(std::uint32_t sectors) {
  const std::uint64_t hundredths = (std::uint64_t{sectors} * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

std::string ReportText(const Image& image, const DrivePlan& plan) {
  const Geometry& g = image.geometry;
  std::string out = image.name + ": drive " + std::to_string(g.cylinders) + "," +
                    std::to_string(g.heads) + "," + std::to_string(g.sectors) + ", " +
                    std::to_string(g.Total()) + " sectors\n";
  int logical = 0;
  for (const VolumeReport& v : plan.volumes) {
    if (v.spot.logical && logical == 0) {
      out += "   partition 2, type 0x05 (extended), start " +
             std::to_string(plan.layout.extended_start) + ", " +
             std::to_string(plan.layout.extended_count) + " sectors\n";
    }
    out += std::string(1, v.spot.letter) + ": ";
    out += v.spot.logical ? "logical drive " + std::to_string(++logical) : "partition 1, active";
    out += ", type " + Hex(v.spot.type) + ", start " + std::to_string(v.spot.start) + ", " +
           std::to_string(v.spot.count) + " sectors (" + MibText(v.spot.count) + "), FAT" +
           std::to_string(v.shape.fat_bits) + ", clusters of " +
           std::to_string(v.shape.ClusterBytes()) + " bytes, " + std::to_string(v.free_bytes) +
           " bytes free\n";
  }
  const VolumeReport& c = plan.volumes.front();
  out += "copied to C: " + std::to_string(c.files) + (c.files == 1 ? " file" : " files") + " and " +
         std::to_string(c.folders) + (c.folders == 1 ? " folder" : " folders") + "\n";
  out +=
      "The drive boots once it holds a system: start DOS from a floppy on the bridgeboard\n"
      "(or in an emulator) and run SYS C: to put the system files on it.\n";
  return out;
}

int CloseImage(Image& image, int status) {
  if (image.fd < 0) return status;
  SysResult r = Uninterrupted([&] { return SysClose(image.fd); });
  image.fd = -1;
  if (r.error != 0 && status == kFormatDone) {
    return Complain(image.name, ErrorText("closing failed", r.error));
  }
  return status;
}

int Prepare(const Request& request, Image& image) {
  if (int status = OpenImage(image)) return status;
  if (!image.empty && !request.force) {
    return Complain(image.name, "the drive area is not empty (use --force to overwrite it)");
  }
  std::vector<TreeNode> tree;
  std::vector<std::string> problems;
  if (!GatherTree(request.files, image.info, tree, problems)) {
    for (const std::string& problem : problems) (void)Say(problem);
    return kFormatFailed;
  }
  std::string problem;
  DrivePlan plan;
  if (!PlanDrive(image.geometry, request.options, tree, plan, problem)) {
    return Complain(image.name, problem);
  }
  Writer writer;
  writer.store.name = image.name;
  writer.store.fd = image.fd;
  writer.store.length = image.info.size - kAutoBootBytes;
  if (int status = CheckReadable(plan, writer.opened)) return status;

  if (int status = writer.Run(image, plan)) {
    if (!writer.table_written) {
      (void)Complain(image.name, "the drive is left empty; the same command can be run again");
    }
    return status;
  }
  if (int status = CloseImage(image, kFormatDone)) return status;
  if (!Emit(kStdout, ReportText(image, plan))) return Complain("standard output", "writing failed");
  return kFormatDone;
}

}  // namespace

int FormatMain(int argc, char** argv) {
  SysStart();
  Request request;
  std::string label;
  bool labelled = false;
  if (int status = ReadArgs(argc, argv, request, label, labelled); status >= 0) return status;
  if (labelled) {
    if (NameProblem why = DosLabel(label, request.options.label)) {
      return Complain("label '" + label + "'", why);
    }
    request.options.labelled = !label.empty();
  }
  if (!Now(request.options.made, request.options.made_utc)) {
    return Complain("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  }
  Image image;
  image.name = request.image;
  return CloseImage(image, Prepare(request, image));
}

}  // namespace quarnel
