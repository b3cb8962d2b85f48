// quarnel-drive import and export: a drive to and from the raw or VHD image an emulator uses,
// its geometry kept exact.
//
// Both ways the output is made under a name of its own beside its final one, only its non-zero
// blocks written (so a hole stays a hole), flushed, and renamed into place: a failed or cut
// run leaves nothing under the final name, and the source is only read.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/system.h"
#include "dos/geometry.h"
#include "dos/partition.h"
#include "dos/store.h"
#include "front/commands.h"
#include "front/drive.h"
#include "front/say.h"
#include "image/sector.h"
#include "image/vhd.h"

namespace quarnel {
namespace {

constexpr std::string_view PROGRAM = "quarnel-drive";
constexpr std::size_t BLOCK =
    std::size_t{64} * 1024;         // what is read, compared with zero and written at once
constexpr std::size_t PAGE = 4096;  // the smallest hole a file system keeps
constexpr std::int64_t SECTOR = 512;
constexpr std::int64_t MIB = std::int64_t{1024} * 1024;
constexpr int TEMPORARYTRIES = 100;  // names tried beside the output before giving up
constexpr std::uint8_t ZEROBLOCK[BLOCK] = {};

int COMPLAIN(std::string_view file, std::string_view why) {
  return SAYAS(PROGRAM, std::string(file) + ": " + std::string(why), DRIVEFAILED);
}

int SYSCOMPLAIN(std::string_view file, std::string_view doing, int error) {
  return COMPLAIN(file, ERRORTEXT(doing, error));
}

bool ZERO(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t n = 0; n < count; n += BLOCK) {
    const std::size_t part = count - n < BLOCK ? count - n : BLOCK;
    if (std::memcmp(bytes + n, ZEROBLOCK, part) != 0) return false;
  }
  return true;
}

// A decimal number of at most `most`, the whole of `text`.
bool NUMBER(std::string_view text, std::uint32_t most, std::uint32_t& value) {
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
bool PARSECHS(std::string_view text, Geometry& g) {
  constexpr std::uint32_t MOST = 999999;
  const std::size_t a = text.find(',');
  const std::size_t b = a == std::string_view::npos ? a : text.find(',', a + 1);
  if (b == std::string_view::npos) return false;
  return NUMBER(text.substr(0, a), MOST, g.cylinders) &&
         NUMBER(text.substr(a + 1, b - a - 1), MOST, g.heads) &&
         NUMBER(text.substr(b + 1), MOST, g.sectors);
}

std::string CHSTEXT(const Geometry& g) {
  return std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
         std::to_string(g.sectors);
}

bool WITHINBRIDGEBOARD(const Geometry& g) {
  return g.cylinders >= 1 && g.cylinders <= MOSTCYLINDERS && g.heads >= 1 && g.heads <= MOSTHEADS &&
         g.sectors >= 1 && g.sectors <= MOSTSECTORS;
}

std::string MEBIBYTES(std::int64_t bytes) {
  const std::int64_t tenths = (bytes * 10 + MIB / 2) / MIB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// The progress line on a terminal: shown once a copy has taken a second, updated a few times a
// second, and cleared at the end.
struct Progress {
  bool terminal = false;
  bool shown = false;
  std::int64_t total = 0;
  std::chrono::steady_clock::time_point start, last;

  explicit Progress(std::int64_t bytes)
      : terminal(ISTERMINAL(STDERR)),
        total(bytes),
        start(std::chrono::steady_clock::now()),
        last(start) {}

  void update(std::int64_t done) {
    if (!terminal || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(200)) {
      return;
    }
    last = now;
    shown = true;
    (void)EMIT(STDERR, "\rquarnel-drive: " + std::to_string(done * 100 / total) + "% of " +
                           MEBIBYTES(total) + " copied ");
  }

  ~Progress() {
    if (shown) (void)EMIT(STDERR, "\r" + std::string(48, ' ') + "\r");
  }
};

// The output under construction: a new file beside its final name, removed unless it is
// renamed into place.
struct Output {
  std::string name;       // the final name
  std::string temporary;  // where it is made
  int fd = -1;
  bool placed = false;

  ~Output() {
    if (fd >= 0) (void)SYSCLOSE(fd);
    if (!placed && !temporary.empty()) (void)SYSREMOVE(temporary);
  }
};

// Makes the new file, `length` bytes of holes; the status to end with, or -1 to go on.
int CREATEOUTPUT(Output& out, std::int64_t length) {
  for (int n = 0; n < TEMPORARYTRIES && out.fd < 0; ++n) {
    const std::string name = out.name + ".quarnel-" + std::to_string(n);
    SysResult r = UNINTERRUPTED([&] { return SYSCREATE(name, false); });
    if (r.error == EEXIST) continue;
    if (r.error != 0) return SYSCOMPLAIN(out.name, "cannot make " + name, r.error);
    out.fd = static_cast<int>(r.value);
    out.temporary = name;
  }
  if (out.fd < 0) return COMPLAIN(out.name, "no free name beside it for the copy in progress");
  SysResult r = UNINTERRUPTED([&] { return SETLENGTH(out.fd, length); });
  if (r.error != 0) return SYSCOMPLAIN(out.name, "cannot make room", r.error);
  return -1;
}

// Flushes, closes and renames the finished output into place; the status, or -1 to go on.
int PLACEOUTPUT(Output& out) {
  SysResult r = UNINTERRUPTED([&] { return SYSFLUSH(out.fd); });
  if (r.error != 0) return SYSCOMPLAIN(out.name, "cannot flush", r.error);
  const int fd = out.fd;
  out.fd = -1;
  r = UNINTERRUPTED([&] { return SYSCLOSE(fd); });
  if (r.error != 0) return SYSCOMPLAIN(out.name, "cannot close", r.error);
  r = UNINTERRUPTED([&] { return SYSRENAME(out.temporary, out.name); });
  if (r.error != 0) return SYSCOMPLAIN(out.name, "cannot rename " + out.temporary, r.error);
  out.placed = true;
  return -1;
}

// An input file, open for reading; the status, or -1 to go on.
int OPENINPUT(std::string_view name, int& fd, FileInfo& info) {
  SysResult r = UNINTERRUPTED([&] { return SYSOPENEXISTING(name, false); });
  if (r.error != 0) return SYSCOMPLAIN(name, "cannot open", r.error);
  fd = static_cast<int>(r.value);
  do {
    info = SYSFDINFO(fd);
  } while (info.kind == FileKind::UNREADABLE && info.error == EINTR);
  if (info.kind == FileKind::UNREADABLE) return SYSCOMPLAIN(name, "cannot read", info.error);
  if (info.kind != FileKind::FILE) return COMPLAIN(name, "not a regular file");
  return -1;
}

struct Input {
  int fd = -1;
  ~Input() {
    if (fd >= 0) (void)SYSCLOSE(fd);
  }
};

// Where an output may go: not a folder, and not the input itself.
int CHECKOUTPUTNAME(std::string_view name, const FileInfo& input, bool replace) {
  const FileInfo there = SYSFILEINFO(name);
  if (there.kind == FileKind::FOLDER) return COMPLAIN(name, "a folder; give a file name");
  if (there.kind == FileKind::FILE && there.volume == input.volume && there.index == input.index) {
    return COMPLAIN(name, "the input itself; give another name");
  }
  if (!replace && there.kind != FileKind::MISSING) {
    return COMPLAIN(name, "exists already; --force replaces it");
  }
  return -1;
}

// ---- The source of an import: a raw drive, or a fixed or dynamic VHD.

struct Source {
  std::string name;
  int fd = -1;
  std::int64_t length = 0;  // bytes of drive it holds
  enum { RAW, FIXED, DYNAMIC } kind = RAW;
  VhdFooter footer;
  VhdHeader header;
  std::vector<std::uint8_t> table;   // a dynamic VHD's block table
  std::vector<std::uint8_t> bitmap;  // the bitmap of block `bitmapblock`
  std::int64_t bitmapblock = -1;
};

std::string_view KINDTEXT(const Source& s) {
  return s.kind == Source::RAW     ? "raw drive"
         : s.kind == Source::FIXED ? "fixed VHD"
                                   : "dynamic VHD";
}

// Part of one block of a dynamic VHD: `count` bytes from `within` bytes into block `block`.
int READBLOCKPART(Source& s, std::uint8_t* out, std::size_t count, std::uint32_t block,
                  std::uint32_t within) {
  const std::uint32_t entry = VHDBLOCKENTRY(s.table.data(), block);
  if (entry == VHDUNUSED) {
    std::memset(out, 0, count);
    return 0;
  }
  const std::int64_t start = std::int64_t{entry} * SECTOR;
  const std::uint32_t bitmapbytes = VHDBITMAPBYTES(s.header.blocksize);
  if (s.bitmapblock != block) {
    s.bitmap.resize(bitmapbytes);
    if (int e = READEXACTLY(s.fd, s.bitmap.data(), bitmapbytes, start)) return e;
    s.bitmapblock = block;
  }
  if (int e = READEXACTLY(s.fd, out, count, start + bitmapbytes + within)) return e;
  // A sector the bitmap leaves out reads as zero, whatever bytes the file holds there.
  for (std::uint32_t n = 0; n < count / SECTOR; ++n) {
    if (!VHDSECTORPRESENT(s.bitmap.data(), within / SECTOR + n)) {
      std::memset(out + n * SECTOR, 0, SECTOR);
    }
  }
  return 0;
}

// `count` bytes (whole sectors) of the source's drive at `offset`; the error, or 0.
int READSOURCE(Source& s, std::uint8_t* out, std::size_t count, std::int64_t offset) {
  if (s.kind != Source::DYNAMIC) return READEXACTLY(s.fd, out, count, offset);
  const std::uint32_t size = s.header.blocksize;
  while (count > 0) {
    const auto block = static_cast<std::uint32_t>(offset / size);
    const auto within = static_cast<std::uint32_t>(offset % size);
    const std::size_t part = size - within < count ? size - within : count;
    if (int e = READBLOCKPART(s, out, part, block, within)) return e;
    out += part;
    offset += static_cast<std::int64_t>(part);
    count -= part;
  }
  return 0;
}

// A dynamic VHD's header and block table; the status, or -1 to go on.
int OPENDYNAMIC(Source& s, std::int64_t filelength) {
  std::uint8_t bytes[VHDHEADERSIZE];
  const auto at = static_cast<std::int64_t>(s.footer.dataoffset);
  if (at < 0 || at > filelength - VHDHEADERSIZE ||
      READEXACTLY(s.fd, bytes, sizeof bytes, at) != 0 || !READVHDHEADER(bytes, s.header)) {
    return COMPLAIN(s.name, "a dynamic VHD whose header is damaged");
  }
  const std::int64_t blocks = (s.length + s.header.blocksize - 1) / s.header.blocksize;
  const auto table = static_cast<std::int64_t>(s.header.tableoffset);
  if (s.header.entries < blocks || table < 0 || table > filelength - blocks * 4) {
    return COMPLAIN(s.name, "a dynamic VHD whose block table is damaged");
  }
  s.table.resize(static_cast<std::size_t>(blocks) * 4);
  if (int e = READEXACTLY(s.fd, s.table.data(), s.table.size(), table)) {
    return SYSCOMPLAIN(s.name, "cannot read the block table", e);
  }
  return -1;
}

// What the source is, told by its contents; the status, or -1 to go on.
int OPENSOURCE(Source& s) {
  FileInfo info;
  if (int status = OPENINPUT(s.name, s.fd, info); status >= 0) return status;
  const std::int64_t length = info.size;
  std::uint8_t last[VHDFOOTERSIZE];
  if (length >= VHDFOOTERSIZE) {
    if (int e = READEXACTLY(s.fd, last, sizeof last, length - VHDFOOTERSIZE)) {
      return SYSCOMPLAIN(s.name, "cannot read", e);
    }
  }
  if (length < VHDFOOTERSIZE || !READVHDFOOTER(last, s.footer)) {
    if (length == 0 || length % SECTOR != 0) {
      return COMPLAIN(s.name, "neither a VHD nor a raw drive (its length is not whole sectors)");
    }
    s.length = length;
    return -1;
  }
  s.length = static_cast<std::int64_t>(s.footer.currentsize);
  if (s.length <= 0 || s.length % SECTOR != 0) {
    return COMPLAIN(s.name, "a VHD whose size is not whole sectors");
  }
  if (s.footer.type == VHDFIXED) {
    s.kind = Source::FIXED;
    if (s.length > length - VHDFOOTERSIZE) return COMPLAIN(s.name, "a fixed VHD that ends early");
    return -1;
  }
  if (s.footer.type == VHDDYNAMIC) {
    s.kind = Source::DYNAMIC;
    return OPENDYNAMIC(s, length);
  }
  if (s.footer.type == VHDDIFFERENCING) {
    return COMPLAIN(s.name,
                    "a differencing VHD, which needs its parent; convert it to a whole VHD first");
  }
  return COMPLAIN(s.name, "a VHD of a kind that cannot be read");
}

// ---- The geometry of an import.

std::string_view GUESSTEXT(GeometryFound f) {
  return f == GeometryFound::TABLE ? "the partition table" : "the first volume's boot sector";
}

// The heads and sectors the drive's own sectors were laid out for, where they say; the status
// to end with, or -1 to go on. `guess.found` is NOTABLE where nothing says.
int READLAYOUT(Source& s, GeometryGuess& guess) {
  std::uint8_t first[SECTOR];
  std::uint8_t boot[SECTOR];
  if (int e = READSOURCE(s, first, sizeof first, 0)) return SYSCOMPLAIN(s.name, "cannot read", e);
  std::uint8_t signature[sizeof ABOOTSIGNATURE];
  std::memcpy(signature, first, sizeof signature);
  if (std::memcmp(signature, ABOOTSIGNATURE, sizeof ABOOTSIGNATURE) == 0) {
    return COMPLAIN(s.name, "an AutoBoot image already; copy it as it is");
  }
  const std::int64_t start = FIRSTVOLUMESTART(first);
  if (start == 0 || (start + 1) * SECTOR > s.length) {
    std::memcpy(boot, first, sizeof boot);
  } else if (int e = READSOURCE(s, boot, sizeof boot, start * SECTOR)) {
    return SYSCOMPLAIN(s.name, "cannot read", e);
  }
  guess = GUESSGEOMETRY(first, boot);
  if (guess.found == GeometryFound::CONTRADICTED) {
    return COMPLAIN(s.name, "its partition table is laid out for " + std::to_string(guess.heads) +
                                " heads and " + std::to_string(guess.sectors) +
                                " sectors per track, its first volume for " +
                                std::to_string(guess.bootheads) + " and " +
                                std::to_string(guess.bootsectors) +
                                "; repair the drive in the emulator first");
  }
  if (guess.found == GeometryFound::UNCLEAR) {
    return COMPLAIN(s.name,
                    "its partition table's CHS fields fit no one geometry; give -chs C,H,S");
  }
  return -1;
}

// Where the geometry comes from: -chs, the VHD's footer, or the drive's own sectors. Checks it
// against what those sectors say; the status, or -1 to go on.
int CHOOSEGEOMETRY(const Call& call, Source& s, Geometry& g, std::string& from) {
  GeometryGuess guess;
  if (int status = READLAYOUT(s, guess); status >= 0) return status;
  const bool laidout =
      guess.found == GeometryFound::TABLE || guess.found == GeometryFound::BOOTSECTOR;
  // A footer's geometry counts unless it says "go by the size": the most its fields hold, or
  // where the drive's own sectors say otherwise, the very geometry the size alone gives.
  std::uint16_t c = 0;
  std::uint8_t h = 0, t = 0;
  VHDSIZEGEOMETRY(static_cast<std::uint64_t>(s.length / SECTOR), c, h, t);
  const VhdFooter& f = s.footer;
  const bool bysize =
      (f.cylinders == VHDSIZECYLINDERS && f.heads == VHDSIZEHEADS && f.sectors == VHDSIZESECTORS) ||
      (laidout && f.cylinders == c && f.heads == h && f.sectors == t &&
       (guess.heads != h || guess.sectors != t));
  const bool vhdchs =
      s.kind != Source::RAW && f.cylinders != 0 && f.heads != 0 && f.sectors != 0 && !bysize;
  if (call.haschs) {
    if (!PARSECHS(call.chs, g)) return SAYAS(PROGRAM, "-chs needs C,H,S: " + call.chs, DRIVEUSAGE);
    from = "-chs";
  } else if (vhdchs) {
    g = {s.footer.cylinders, s.footer.heads, s.footer.sectors};
    from = "the VHD's footer";
  } else if (laidout) {
    g.heads = guess.heads;
    g.sectors = guess.sectors;
    g.cylinders =
        static_cast<std::uint32_t>(s.length / SECTOR / (std::int64_t{g.heads} * g.sectors));
    from = std::string(GUESSTEXT(guess.found));
  } else {
    return COMPLAIN(s.name, "no partition table to read the geometry from; give -chs C,H,S");
  }
  if (g.heads > MOSTHEADS || g.sectors > MOSTSECTORS || g.cylinders > MOSTCYLINDERS ||
      g.heads == 0 || g.sectors == 0 || (g.cylinders == 0 && from == "-chs")) {
    return COMPLAIN(s.name, "the geometry " + CHSTEXT(g) + " (from " + from +
                                ") is beyond 1024,16,63, which a bridgeboard cannot address; "
                                "make the emulator's drive with a CHS of at most 1024,16,63");
  }
  if (g.cylinders == 0) {
    return COMPLAIN(s.name, "smaller than one cylinder of " + std::to_string(g.heads) +
                                " heads and " + std::to_string(g.sectors) + " sectors");
  }
  if (laidout && (guess.heads != g.heads || guess.sectors != g.sectors)) {
    const std::uint32_t fitting =
        static_cast<std::uint32_t>(s.length / SECTOR / (std::int64_t{guess.heads} * guess.sectors));
    return COMPLAIN(s.name, from + " says " + CHSTEXT(g) + ", but " +
                                std::string(GUESSTEXT(guess.found)) + " is laid out for " +
                                std::to_string(guess.heads) + " heads and " +
                                std::to_string(guess.sectors) + " sectors per track; give -chs " +
                                std::to_string(fitting) + "," + std::to_string(guess.heads) + "," +
                                std::to_string(guess.sectors));
  }
  return -1;
}

// The source's bytes past `from` are all zero; the error, or 0 (with `zero` set).
int ZEROTAIL(Source& s, std::int64_t from, bool& zero) {
  std::vector<std::uint8_t> buffer(BLOCK);
  zero = true;
  for (std::int64_t at = from; at < s.length && zero; at += BLOCK) {
    const auto part =
        static_cast<std::size_t>(s.length - at < std::int64_t{BLOCK} ? s.length - at : BLOCK);
    if (int e = READSOURCE(s, buffer.data(), part, at)) return e;
    zero = ZERO(buffer.data(), part);
  }
  return 0;
}

// ---- Copying.

// Writes the pages of `count` bytes that are not all zero, each run of them in one write: a page
// of zeros stays a hole of the new file. The error, or 0.
int WRITERUNS(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t run = 0;  // where the current run of non-zero pages started
  std::size_t at = 0;
  for (; at < count; at += PAGE) {
    const std::size_t part = count - at < PAGE ? count - at : PAGE;
    if (ZERO(bytes + at, part)) {
      if (at > run) {
        if (int e =
                WRITEEXACTLY(fd, bytes + run, at - run, offset + static_cast<std::int64_t>(run))) {
          return e;
        }
      }
      run = at + part;
    }
  }
  if (count > run)
    return WRITEEXACTLY(fd, bytes + run, count - run, offset + static_cast<std::int64_t>(run));
  return 0;
}

// The block at or after `at` (counted from `base` in the file `fd`) where the file may hold
// data: the holes between are not read. Where the system cannot tell, `at` itself.
std::int64_t NEXTDATA(int fd, std::int64_t base, std::int64_t at) {
  if (fd < 0) return at;
  SysResult r = UNINTERRUPTED([&] { return SYSNEXTDATA(fd, base + at); });
  if (r.error != 0 || r.value - base <= at) return at;
  const std::int64_t block = (r.value - base) / std::int64_t{BLOCK} * std::int64_t{BLOCK};
  return block > at ? block : at;
}

// Copies `length` bytes with `read` (from offset 0) to `out` at `base` onwards, writing only
// blocks that are not all zero; `mix` sees each written block. Where the source is the file
// `holes` from `holesbase` on, its holes are skipped. The status, or -1 to go on.
template <class Read, class Mix>
int COPYBLOCKS(std::string_view source, Read read, std::int64_t length, Output& out,
               std::int64_t base, Mix mix, int holes, std::int64_t holesbase) {
  std::vector<std::uint8_t> buffer(BLOCK);
  Progress progress(length);
  for (std::int64_t at = NEXTDATA(holes, holesbase, 0); at < length;
       at = NEXTDATA(holes, holesbase, at + std::int64_t{BLOCK})) {
    const auto part =
        static_cast<std::size_t>(length - at < std::int64_t{BLOCK} ? length - at : BLOCK);
    if (int e = read(buffer.data(), part, at)) return SYSCOMPLAIN(source, "cannot read", e);
    if (!ZERO(buffer.data(), part)) mix(buffer.data(), part, at);
    if (int e = WRITERUNS(out.fd, buffer.data(), part, base + at)) {
      return SYSCOMPLAIN(out.name, "cannot write", e);
    }
    progress.update(at + static_cast<std::int64_t>(part));
  }
  return -1;
}

// ---- Export: what each emulator needs to see the drive with the same geometry.

std::string SETTINGS(std::string_view dest, const Geometry& g, bool vhd) {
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
std::uint32_t VHDTIME() {
  std::int64_t seconds = 0;
  bool utc = false;
  if (!NOW(seconds, utc)) seconds = static_cast<std::int64_t>(std::time(nullptr));
  seconds -= VHDEPOCH;
  if (seconds < 0) return 0;
  return seconds > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

// FNV-1a over bytes, for the VHD's identifier.
constexpr std::uint64_t FNVSTART = 0xcbf29ce484222325u;
constexpr std::uint64_t FNVPRIME = 0x100000001b3u;

void MIX(std::uint64_t& hash, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * FNVPRIME;
}

void MIXNUMBER(std::uint64_t& hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ (value >> (8 * i) & 0xFF)) * FNVPRIME;
}

// Opens the AutoBoot image and reads its geometry; the status, or -1 to go on.
int OPENIMAGE(std::string_view name, Input& in, FileInfo& info, Geometry& g) {
  if (int status = OPENINPUT(name, in.fd, info); status >= 0) return status;
  ABootSector sector = {};
  std::uint16_t c = 0, h = 0, s = 0;
  if (info.size < ABOOTSECTORSIZE || READEXACTLY(in.fd, sector, sizeof sector, 0) != 0 ||
      !READABOOTSECTOR(sector, c, h, s)) {
    return COMPLAIN(name, "not an AutoBoot image");
  }
  g = {c, h, s};
  if (!WITHINBRIDGEBOARD(g)) {
    return COMPLAIN(name, "an AutoBoot sector of geometry " + CHSTEXT(g) + ", beyond 1024,16,63");
  }
  const std::int64_t drive = std::int64_t{g.total()} * SECTOR;
  if (info.size - ABOOTSECTORSIZE < drive) {
    return COMPLAIN(name, "shorter than its geometry " + CHSTEXT(g) + " needs");
  }
  // Bytes behind the drive would not go out: the image must hold only zeros there.
  std::vector<std::uint8_t> buffer(BLOCK);
  for (std::int64_t at = ABOOTSECTORSIZE + drive; at < info.size; at += BLOCK) {
    at = NEXTDATA(in.fd, 0, at);
    if (at >= info.size) break;
    const auto part =
        static_cast<std::size_t>(info.size - at < std::int64_t{BLOCK} ? info.size - at : BLOCK);
    if (int e = READEXACTLY(in.fd, buffer.data(), part, at))
      return SYSCOMPLAIN(name, "cannot read", e);
    if (!ZERO(buffer.data(), part)) {
      return COMPLAIN(name, "holds data behind the drive its geometry " + CHSTEXT(g) +
                                " gives; nothing of it would go out");
    }
  }
  return -1;
}

}  // namespace

int IMPORTCOMMAND(const Call& call) {
  if (call.operands.size() != 2) {
    return SAYAS(PROGRAM, "usage: quarnel-drive import SOURCE IMAGE [-chs C,H,S] [--force]",
                 DRIVEUSAGE);
  }
  Source s;
  s.name = call.operands[0];
  Input keep;  // closes the source at the end
  const int status = OPENSOURCE(s);
  keep.fd = s.fd;
  if (status >= 0) return status;
  FileInfo sourceinfo = SYSFDINFO(s.fd);
  Output out;
  out.name = call.operands[1];
  if (int st = CHECKOUTPUTNAME(out.name, sourceinfo, call.force); st >= 0) return st;
  Geometry g;
  std::string from;
  if (int st = CHOOSEGEOMETRY(call, s, g, from); st >= 0) return st;
  const std::int64_t drive = std::int64_t{g.total()} * SECTOR;
  if (s.length > drive) {
    bool zero = false;
    if (int e = ZEROTAIL(s, drive, zero)) return SYSCOMPLAIN(s.name, "cannot read", e);
    if (!zero) {
      return COMPLAIN(s.name, "not whole cylinders of " + CHSTEXT(g) + ": " +
                                  std::to_string((s.length - drive) / SECTOR) +
                                  " sectors past them hold data");
    }
  }
  if (int st = CREATEOUTPUT(out, ABOOTSECTORSIZE + drive); st >= 0) return st;
  ABootSector sector = {};
  FILLABOOTSECTOR(sector, static_cast<std::uint16_t>(g.cylinders),
                  static_cast<std::uint16_t>(g.heads), static_cast<std::uint16_t>(g.sectors));
  if (int e = WRITEEXACTLY(out.fd, sector, sizeof sector, 0)) {
    return SYSCOMPLAIN(out.name, "cannot write", e);
  }
  const std::int64_t copied = s.length < drive ? s.length : drive;
  auto read = [&](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return READSOURCE(s, b, n, at);
  };
  auto nomix = [](const std::uint8_t*, std::size_t, std::int64_t) {};
  const int holes = s.kind == Source::DYNAMIC ? -1 : s.fd;
  if (int st = COPYBLOCKS(s.name, read, copied, out, ABOOTSECTORSIZE, nomix, holes, 0); st >= 0) {
    return st;
  }
  if (int st = PLACEOUTPUT(out); st >= 0) return st;
  return EMIT(STDOUT, out.name + ": AutoBoot image of " + CHSTEXT(g) + " (" + MEBIBYTES(drive) +
                          ") from the " + std::string(KINDTEXT(s)) + " " + s.name +
                          "; geometry from " + from + "\n")
             ? DRIVEDONE
             : DRIVEFAILED;
}

int EXPORTCOMMAND(const Call& call) {
  if (call.operands.size() != 2) {
    return SAYAS(PROGRAM, "usage: quarnel-drive export IMAGE DEST [--vhd]", DRIVEUSAGE);
  }
  const std::string& image = call.operands[0];
  Input in;
  FileInfo info;
  Geometry g;
  if (int st = OPENIMAGE(image, in, info, g); st >= 0) return st;
  const std::int64_t drive = std::int64_t{g.total()} * SECTOR;
  Output out;
  out.name = call.operands[1];
  if (int st = CHECKOUTPUTNAME(out.name, info, true); st >= 0) return st;
  if (int st = CREATEOUTPUT(out, drive + (call.vhd ? VHDFOOTERSIZE : 0)); st >= 0) return st;
  // The VHD's identifier: a hash of the drive's non-zero blocks and where they are, and of its
  // time, so that another drive gets another one and the same drive the same.
  std::uint64_t hash = FNVSTART;
  auto mix = [&](const std::uint8_t* b, std::size_t n, std::int64_t at) {
    if (!call.vhd) return;
    MIXNUMBER(hash, static_cast<std::uint64_t>(at));
    MIX(hash, b, n);
  };
  auto read = [&](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return READEXACTLY(in.fd, b, n, ABOOTSECTORSIZE + at);
  };
  if (int st = COPYBLOCKS(image, read, drive, out, 0, mix, in.fd, ABOOTSECTORSIZE); st >= 0) {
    return st;
  }
  if (call.vhd) {
    VhdFooter footer;
    footer.timestamp = VHDTIME();
    footer.originalsize = footer.currentsize = static_cast<std::uint64_t>(drive);
    footer.cylinders = static_cast<std::uint16_t>(g.cylinders);
    footer.heads = static_cast<std::uint8_t>(g.heads);
    footer.sectors = static_cast<std::uint8_t>(g.sectors);
    MIXNUMBER(hash, footer.timestamp);
    const std::uint64_t second = hash * FNVPRIME ^ static_cast<std::uint64_t>(drive);
    for (int i = 0; i < 8; ++i) {
      footer.identifier[i] = static_cast<std::uint8_t>(hash >> (8 * i));
      footer.identifier[8 + i] = static_cast<std::uint8_t>(second >> (8 * i));
    }
    std::uint8_t bytes[VHDFOOTERSIZE];
    VHDFOOTERBYTES(footer, bytes);
    if (int e = WRITEEXACTLY(out.fd, bytes, sizeof bytes, drive)) {
      return SYSCOMPLAIN(out.name, "cannot write", e);
    }
  }
  if (int st = PLACEOUTPUT(out); st >= 0) return st;
  return EMIT(STDOUT, out.name + ": " + (call.vhd ? "fixed VHD" : "raw drive") + " of " +
                          CHSTEXT(g) + " (" + MEBIBYTES(drive) + "); the emulators' settings:\n" +
                          SETTINGS(out.name, g, call.vhd))
             ? DRIVEDONE
             : DRIVEFAILED;
}

}  // namespace quarnel
