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
#include "front/format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/system.h"
#include "dos/drive.h"
#include "dos/names.h"
#include "dos/store.h"
#include "dos/tree.h"
#include "front/say.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr std::string_view PROGRAM = "quarnel-format";
constexpr std::string_view USAGE =
    "usage: quarnel-format [--force] [--dos3] [--label NAME] IMAGE [FILE...]\n";
constexpr std::string_view HELP =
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
constexpr std::string_view VERSION = "quarnel-format 1.0\n";

constexpr std::size_t CHUNK = std::size_t{64} * 1024;  // bytes of a file read and written at a time
constexpr std::int64_t AUTOBOOTBYTES = ABOOTSECTORSIZE;  // in front of the drive area

// What the command line asks for.
struct Request {
  bool force = false;
  DriveOptions options;
  std::string image;
  std::vector<std::string> files;
};

// "quarnel-format: TEXT" on standard error; the status of a refusal or failure.
int SAY(std::string_view text) { return SAYAS(PROGRAM, text, FORMATFAILED); }

// "quarnel-format: WHAT: WHY".
int COMPLAIN(std::string_view what, std::string_view why) {
  return SAY(std::string(what) + ": " + std::string(why));
}

int USAGEERROR() {
  (void)EMIT(STDERR, USAGE);
  return FORMATUSAGE;
}

// Reads the command line; the status to end with, or -1 to go on.
int READARGS(int argc, char** argv, Request& request, std::string& label, bool& labelled) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      return EMIT(STDOUT, std::string(USAGE) + std::string(HELP)) ? FORMATDONE : FORMATFAILED;
    } else if (options && arg == "--version") {
      return EMIT(STDOUT, VERSION) ? FORMATDONE : FORMATFAILED;
    } else if (options && arg == "--force") {
      request.force = true;
    } else if (options && arg == "--dos3") {
      request.options.dos3 = true;
    } else if (options && arg == "--label") {
      if (++i == argc) return USAGEERROR();
      label = argv[i];
      labelled = true;
    } else if (options && arg.rfind("--label=", 0) == 0) {
      label = std::string(arg.substr(8));
      labelled = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return USAGEERROR();
    } else if (request.image.empty() && request.files.empty() && !arg.empty()) {
      request.image = std::string(arg);
    } else {
      request.files.emplace_back(arg);
    }
  }
  return request.image.empty() ? USAGEERROR() : -1;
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
int OPENIMAGE(Image& image) {
  SysResult opened = UNINTERRUPTED([&] { return SYSOPENEXISTING(image.name, true); });
  if (opened.error != 0) return COMPLAIN(image.name, std::strerror(opened.error));
  image.fd = static_cast<int>(opened.value);
  do {
    image.info = SYSFDINFO(image.fd);
  } while (image.info.kind == FileKind::UNREADABLE && image.info.error == EINTR);
  if (image.info.kind == FileKind::UNREADABLE) {
    return COMPLAIN(image.name, std::strerror(image.info.error));
  }
  if (image.info.kind != FileKind::FILE) return COMPLAIN(image.name, "not a regular file");

  ABootSector sector;
  if (image.info.size < 2 * AUTOBOOTBYTES) {
    return COMPLAIN(image.name, "not an AutoBoot image (too short)");
  }
  if (int e = READEXACTLY(image.fd, sector, sizeof sector, 0)) {
    return COMPLAIN(image.name, ERRORTEXT("reading failed", e));
  }
  std::uint16_t cylinders = 0, heads = 0, sectors = 0;
  if (!READABOOTSECTOR(sector, cylinders, heads, sectors)) {
    return COMPLAIN(image.name, "not an AutoBoot image (no ABOOT signature)");
  }
  Geometry& g = image.geometry;
  g = {cylinders, heads, sectors};
  const std::string chs =
      std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," + std::to_string(g.sectors);
  if (cylinders < 1 || cylinders > MOSTCYLINDERS || heads < 1 || heads > MOSTHEADS || sectors < 1 ||
      sectors > MOSTSECTORS) {
    return COMPLAIN(image.name, "not an AutoBoot image (geometry " + chs + " out of range)");
  }
  const std::int64_t length = AUTOBOOTBYTES + std::int64_t{g.total()} * 512;
  if (image.info.size != length) {
    return COMPLAIN(image.name, std::to_string(image.info.size) + " bytes, but its geometry " +
                                    chs + " needs " + std::to_string(length));
  }
  if (int e = READEXACTLY(image.fd, sector, sizeof sector, AUTOBOOTBYTES)) {
    return COMPLAIN(image.name, ERRORTEXT("reading failed", e));
  }
  image.empty = ALLZERO(sector, sizeof sector);
  return FORMATDONE;
}

// Descriptors left free beside the files kept open: the image, the console, and a margin.
constexpr std::int64_t SPAREDESCRIPTORS = 16;

// Every file to copy can be opened for reading now, so that the copy does not find out late.
// As many as the system lets the process hold stay open in `opened` from the check to the
// copy, so that each is opened once; any beyond them are opened again when their turn comes.
// A run that fails leaves them to the exit to close.
int CHECKREADABLE(const DrivePlan& plan, std::vector<int>& opened) {
  opened.assign(plan.copies.size(), -1);
  const std::int64_t most = SYSMOSTOPEN() - SPAREDESCRIPTORS;
  const std::size_t keptopen = most > 0 ? static_cast<std::size_t>(most) : 0;
  for (std::size_t i = 0; i < plan.copies.size(); ++i) {
    const FileCopy& copy = plan.copies[i];
    SysResult r = UNINTERRUPTED([&] { return SYSOPENEXISTING(copy.source, false); });
    if (r.error != 0) return COMPLAIN(copy.source, std::strerror(r.error));
    if (i < keptopen) {
      opened[i] = static_cast<int>(r.value);
      continue;
    }
    SysResult closed = UNINTERRUPTED([&] { return SYSCLOSE(static_cast<int>(r.value)); });
    if (closed.error != 0) return COMPLAIN(copy.source, ERRORTEXT("closing failed", closed.error));
  }
  return FORMATDONE;
}

// Writes the image; each failure names the file, and the first one ends the run.
struct Writer {
  Store store;
  std::vector<int> opened;    // descriptors of the files to copy, -1 where not open yet
  Gather gather;              // the files' data, neighbours written together
  bool tablewritten = false;  // the drive's first sector holds the new table

  int FAILED(const char* doing, int error) { return COMPLAIN(store.name, ERRORTEXT(doing, error)); }

  int WRITE(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    if (int e = STOREWRITE(store, offset, bytes, count)) return FAILED("writing failed", e);
    return FORMATDONE;
  }

  int CLEAR(const ClearRange& range) {
    if (int e = STORECLEAR(store, range.offset, range.length)) return FAILED("clearing failed", e);
    return FORMATDONE;
  }

  int COPY(const FileCopy& copy, int fd) {
    if (fd < 0) {
      SysResult r = UNINTERRUPTED([&] { return SYSOPENEXISTING(copy.source, false); });
      if (r.error != 0) return COMPLAIN(copy.source, std::strerror(r.error));
      fd = static_cast<int>(r.value);
    }
    static std::uint8_t chunk[CHUNK];
    int status = FORMATDONE;
    for (std::int64_t done = 0; done < copy.size && status == FORMATDONE;) {
      const std::int64_t left = copy.size - done;
      const std::size_t n = left < std::int64_t{CHUNK} ? static_cast<std::size_t>(left) : CHUNK;
      if (int e = READEXACTLY(fd, chunk, n, done)) {
        status =
            COMPLAIN(copy.source, e == EIO ? "shorter than it was; it changed while being copied"
                                           : ERRORTEXT("reading failed", e));
      } else if (!ALLZERO(chunk, n)) {
        if (int e = STOREGATHER(store, gather, copy.offset + static_cast<std::uint64_t>(done),
                                chunk, n, copy.offset + copy.room)) {
          status = FAILED("writing failed", e);
        }
      }
      done += static_cast<std::int64_t>(n);
    }
    SysResult closed = UNINTERRUPTED([&] { return SYSCLOSE(fd); });
    if (closed.error != 0 && status == FORMATDONE) {
      status = COMPLAIN(copy.source, ERRORTEXT("closing failed", closed.error));
    }
    return status;
  }

  int FLUSH() {
    if (int e = STOREFLUSH(store)) return FAILED("flushing to the disk failed", e);
    return FORMATDONE;
  }

  int RUN(const Image& image, const DrivePlan& plan) {
    if (!image.empty) {
      static constexpr std::uint8_t NOTABLE[SECTORBYTES] = {};
      if (int status = WRITE(NOTABLE, SECTORBYTES, 0)) return status;
      if (int status = FLUSH()) return status;
    }
    for (const ClearRange& range : plan.clears) {
      if (int status = CLEAR(range)) return status;
    }
    for (const Piece& piece : plan.pieces) {
      if (int e = STOREWRITENONZERO(store, piece.offset, piece.bytes.data(), piece.bytes.size())) {
        return FAILED("writing failed", e);
      }
    }
    for (std::size_t i = 0; i < plan.copies.size(); ++i) {
      if (int status = COPY(plan.copies[i], opened[i])) return status;
    }
    if (int e = STOREGATHERED(store, gather)) return FAILED("writing failed", e);
    if (int status = FLUSH()) return status;
    if (int status = WRITE(plan.firstsector.data(), plan.firstsector.size(), 0)) return status;
    tablewritten = true;
    return FLUSH();
  }
};

std::string HEX(std::uint8_t type) {
  constexpr char DIGITS[] = "0123456789abcdef";
  return std::string("0x") + DIGITS[type >> 4] + DIGITS[type & 15];
}

// Sectors as MiB with two decimals, rounded to the nearest hundredth.
std::string MIB(std::uint32_t sectors) {
  const std::uint64_t hundredths = (std::uint64_t{sectors} * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

std::string REPORT(const Image& image, const DrivePlan& plan) {
  const Geometry& g = image.geometry;
  std::string out = image.name + ": drive " + std::to_string(g.cylinders) + "," +
                    std::to_string(g.heads) + "," + std::to_string(g.sectors) + ", " +
                    std::to_string(g.total()) + " sectors\n";
  int logical = 0;
  for (const VolumeReport& v : plan.volumes) {
    if (v.spot.logical && logical == 0) {
      out += "   partition 2, type 0x05 (extended), start " +
             std::to_string(plan.layout.extendedstart) + ", " +
             std::to_string(plan.layout.extendedcount) + " sectors\n";
    }
    out += std::string(1, v.spot.letter) + ": ";
    out += v.spot.logical ? "logical drive " + std::to_string(++logical) : "partition 1, active";
    out += ", type " + HEX(v.spot.type) + ", start " + std::to_string(v.spot.start) + ", " +
           std::to_string(v.spot.count) + " sectors (" + MIB(v.spot.count) + "), FAT" +
           std::to_string(v.shape.fatbits) + ", clusters of " +
           std::to_string(v.shape.clusterbytes()) + " bytes, " + std::to_string(v.freebytes) +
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

int CLOSEIMAGE(Image& image, int status) {
  if (image.fd < 0) return status;
  SysResult r = UNINTERRUPTED([&] { return SYSCLOSE(image.fd); });
  image.fd = -1;
  if (r.error != 0 && status == FORMATDONE) {
    return COMPLAIN(image.name, ERRORTEXT("closing failed", r.error));
  }
  return status;
}

int PREPARE(const Request& request, Image& image) {
  if (int status = OPENIMAGE(image)) return status;
  if (!image.empty && !request.force) {
    return COMPLAIN(image.name, "the drive area is not empty (use --force to overwrite it)");
  }
  std::vector<TreeNode> tree;
  std::vector<std::string> problems;
  if (!GATHERTREE(request.files, image.info, tree, problems)) {
    for (const std::string& problem : problems) (void)SAY(problem);
    return FORMATFAILED;
  }
  std::string problem;
  DrivePlan plan;
  if (!PLANDRIVE(image.geometry, request.options, tree, plan, problem)) {
    return COMPLAIN(image.name, problem);
  }
  Writer writer;
  writer.store.name = image.name;
  writer.store.fd = image.fd;
  writer.store.length = image.info.size - AUTOBOOTBYTES;
  if (int status = CHECKREADABLE(plan, writer.opened)) return status;

  if (int status = writer.RUN(image, plan)) {
    if (!writer.tablewritten) {
      (void)COMPLAIN(image.name, "the drive is left empty; the same command can be run again");
    }
    return status;
  }
  if (int status = CLOSEIMAGE(image, FORMATDONE)) return status;
  if (!EMIT(STDOUT, REPORT(image, plan))) return COMPLAIN("standard output", "writing failed");
  return FORMATDONE;
}

}  // namespace

int FORMATMAIN(int argc, char** argv) {
  SYSSTART();
  Request request;
  std::string label;
  bool labelled = false;
  if (int status = READARGS(argc, argv, request, label, labelled); status >= 0) return status;
  if (labelled) {
    if (NameProblem why = DOSLABEL(label, request.options.label)) {
      return COMPLAIN("label '" + label + "'", why);
    }
    request.options.labelled = !label.empty();
  }
  if (!NOW(request.options.made, request.options.madeutc)) {
    return COMPLAIN("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  }
  Image image;
  image.name = request.image;
  return CLOSEIMAGE(image, PREPARE(request, image));
}

}  // namespace quarnel
