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

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/drive/drive.h"
#include "dos/geometry.h"
#include "dos/image.h"
#include "dos/partition.h"
#include "dos/store.h"
#include "image/sector.h"
#include "image/vhd.h"

namespace quarnel {
namespace {

constexpr std::string_view kProgram = "quarnel-drive";
constexpr std::size_t kBlock =
    std::size_t{64} * 1024;          // what is read, compared with zero and written at once
constexpr std::size_t kPage = 4096;  // the smallest hole a file system keeps
constexpr std::int64_t kSector = 512;
constexpr std::int64_t kMib = std::int64_t{1024} * 1024;
constexpr int kTemporaryTries = 100;  // names tried beside the output before giving up
constexpr std::uint8_t kZeroBlock[kBlock] = {};

int Complain(std::string_view file, std::string_view why) {
  return SayAs(kProgram, std::string(file) + ": " + std::string(why), kDriveFailed);
}

int SysComplain(std::string_view file, std::string_view doing, int error) {
  return Complain(file, ErrorText(doing, error));
}

bool Zero(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t n = 0; n < count; n += kBlock) {
    const std::size_t part = count - n < kBlock ? count - n : kBlock;
    if (std::memcmp(bytes + n, kZeroBlock, part) != 0) return false;
  }
  return true;
}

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

std::string ChsText(const Geometry& g) {
  return std::to_string(g.cylinders) + "," + std::to_string(g.heads) + "," +
         std::to_string(g.sectors);
}

bool WithinBridgeboard(const Geometry& g) {
  return g.cylinders >= 1 && g.cylinders <= kMostCylinders && g.heads >= 1 &&
         g.heads <= kMostHeads && g.sectors >= 1 && g.sectors <= kMostSectors;
}

std::string Mebibytes(std::int64_t bytes) {
  const std::int64_t tenths = (bytes * 10 + kMib / 2) / kMib;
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
      : terminal(IsTerminal(kStderr)),
        total(bytes),
        start(std::chrono::steady_clock::now()),
        last(start) {}

  void Update(std::int64_t done) {
    if (!terminal || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(200)) {
      return;
    }
    last = now;
    shown = true;
    (void)Emit(kStderr, "\rquarnel-drive: " + std::to_string(done * 100 / total) + "% of " +
                            Mebibytes(total) + " copied ");
  }

  ~Progress() {
    if (shown) (void)Emit(kStderr, "\r" + std::string(48, ' ') + "\r");
  }
};

// The output under construction: a new file beside its final name, removed unless it is
// renamed into place.
struct Output {
  std::string name;       // the final name
  std::string temporary;  // where it is made
  int fd = -1;
  int replaced = -1;  // the file it replaces, locked so that no other program has it open
  bool placed = false;

  ~Output() {
    if (fd >= 0) (void)SysClose(fd);
    if (replaced >= 0) (void)SysClose(replaced);
    if (!placed && !temporary.empty()) (void)SysRemove(temporary);
  }
};

// Makes the new file, `length` bytes of holes; the status to end with, or -1 to go on.
int CreateOutput(Output& out, std::int64_t length) {
  if (SysFileInfo(out.name).kind == FileKind::kFile) {
    SysResult r = Uninterrupted([&] { return SysOpenExisting(out.name, true); });
    if (r.error == EAGAIN) return Complain(out.name, "in use by another program");
    if (r.error == 0) {
      out.replaced = static_cast<int>(r.value);
      if (Error e = LockImage(out.replaced, out.name, true)) {
        return SayAs(kProgram, e.Message(), kDriveFailed);
      }
    }
  }
  for (int n = 0; n < kTemporaryTries && out.fd < 0; ++n) {
    const std::string name = out.name + ".quarnel-" + std::to_string(n);
    SysResult r = Uninterrupted([&] { return SysCreate(name, false); });
    if (r.error == EEXIST) continue;
    if (r.error != 0) return SysComplain(out.name, "cannot make " + name, r.error);
    out.fd = static_cast<int>(r.value);
    out.temporary = name;
  }
  if (out.fd < 0) return Complain(out.name, "no free name beside it for the copy in progress");
  SysResult r = Uninterrupted([&] { return SetLength(out.fd, length); });
  if (r.error != 0) return SysComplain(out.name, "cannot make room", r.error);
  return -1;
}

// Flushes, closes and renames the finished output into place; the status, or -1 to go on.
int PlaceOutput(Output& out) {
  SysResult r = Uninterrupted([&] { return SysFlush(out.fd); });
  if (r.error != 0) return SysComplain(out.name, "cannot flush", r.error);
  const int fd = out.fd;
  out.fd = -1;
  r = Uninterrupted([&] { return SysClose(fd); });
  if (r.error != 0) return SysComplain(out.name, "cannot close", r.error);
  if (out.replaced >= 0) (void)SysClose(out.replaced);  // where an open file cannot be replaced
  out.replaced = -1;
  r = Uninterrupted([&] { return SysRename(out.temporary, out.name); });
  if (r.error != 0) return SysComplain(out.name, "cannot rename " + out.temporary, r.error);
  out.placed = true;
  return -1;
}

// An input file, open for reading; the status, or -1 to go on.
int OpenInput(std::string_view name, int& fd, FileInfo& info) {
  SysResult r = Uninterrupted([&] { return SysOpenExisting(name, false); });
  if (r.error != 0) return SysComplain(name, "cannot open", r.error);
  fd = static_cast<int>(r.value);
  do {
    info = SysFdInfo(fd);
  } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
  if (info.kind == FileKind::kUnreadable) return SysComplain(name, "cannot read", info.error);
  if (info.kind != FileKind::kFile) return Complain(name, "not a regular file");
  return -1;
}

struct Input {
  int fd = -1;
  ~Input() {
    if (fd >= 0) (void)SysClose(fd);
  }
};

// Where an output may go: not a folder, and not the input itself.
int CheckOutputName(std::string_view name, const FileInfo& input, bool replace) {
  const FileInfo there = SysFileInfo(name);
  if (there.kind == FileKind::kFolder) return Complain(name, "a folder; give a file name");
  if (there.kind == FileKind::kFile && there.volume == input.volume && there.index == input.index) {
    return Complain(name, "the input itself; give another name");
  }
  if (!replace && there.kind != FileKind::kMissing) {
    return Complain(name, "exists already; --force replaces it");
  }
  return -1;
}

// ---- The source of an import: a raw drive, or a fixed or dynamic VHD.

struct Source {
  std::string name;
  int fd = -1;
  std::int64_t length = 0;  // bytes of drive it holds
  enum { kRaw, kFixed, kDynamic } kind = kRaw;
  VhdFooter footer;
  VhdHeader header;
  std::vector<std::uint8_t> table;   // a dynamic VHD's block table
  std::vector<std::uint8_t> bitmap;  // the bitmap of block `bitmap_block`
  std::int64_t bitmap_block = -1;
};

std::string_view KindText(const Source& s) {
  return s.kind == Source::kRaw     ? "raw drive"
         : s.kind == Source::kFixed ? "fixed VHD"
                                    : "dynamic VHD";
}

// Part of one block of a dynamic VHD: `count` bytes from `within` bytes into block `block`.
int ReadBlockPart(Source& s, std::uint8_t* out, std::size_t count, std::uint32_t block,
                  std::uint32_t within) {
  const std::uint32_t entry = VhdBlockEntry(s.table.data(), block);
  if (entry == kVhdUnused) {
    std::memset(out, 0, count);
    return 0;
  }
  const std::int64_t start = std::int64_t{entry} * kSector;
  const std::uint32_t bitmap_bytes = VhdBitmapBytes(s.header.block_size);
  if (s.bitmap_block != block) {
    s.bitmap.resize(bitmap_bytes);
    if (int e = ReadExactly(s.fd, s.bitmap.data(), bitmap_bytes, start)) return e;
    s.bitmap_block = block;
  }
  if (int e = ReadExactly(s.fd, out, count, start + bitmap_bytes + within)) return e;
  // A sector the bitmap leaves out reads as zero, whatever bytes the file holds there.
  for (std::uint32_t n = 0; n < count / kSector; ++n) {
    if (!VhdSectorPresent(s.bitmap.data(), within / kSector + n)) {
      std::memset(out + n * kSector, 0, kSector);
    }
  }
  return 0;
}

// `count` bytes (whole sectors) of the source's drive at `offset`; the error, or 0.
int ReadSource(Source& s, std::uint8_t* out, std::size_t count, std::int64_t offset) {
  if (s.kind != Source::kDynamic) return ReadExactly(s.fd, out, count, offset);
  const std::uint32_t size = s.header.block_size;
  while (count > 0) {
    const auto block = static_cast<std::uint32_t>(offset / size);
    const auto within = static_cast<std::uint32_t>(offset % size);
    const std::size_t part = size - within < count ? size - within : count;
    if (int e = ReadBlockPart(s, out, part, block, within)) return e;
    out += part;
    offset += static_cast<std::int64_t>(part);
    count -= part;
  }
  return 0;
}

// A dynamic VHD's header and block table; the status, or -1 to go on.
int OpenDynamic(Source& s, std::int64_t file_length) {
  std::uint8_t bytes[kVhdHeaderSize];
  const auto at = static_cast<std::int64_t>(s.footer.data_offset);
  if (at < 0 || at > file_length - kVhdHeaderSize ||
      ReadExactly(s.fd, bytes, sizeof bytes, at) != 0 || !ReadVhdHeader(bytes, s.header)) {
    return Complain(s.name, "a dynamic VHD whose header is damaged");
  }
  const std::int64_t blocks = (s.length + s.header.block_size - 1) / s.header.block_size;
  const auto table = static_cast<std::int64_t>(s.header.table_offset);
  if (s.header.entries < blocks || table < 0 || table > file_length - blocks * 4) {
    return Complain(s.name, "a dynamic VHD whose block table is damaged");
  }
  s.table.resize(static_cast<std::size_t>(blocks) * 4);
  if (int e = ReadExactly(s.fd, s.table.data(), s.table.size(), table)) {
    return SysComplain(s.name, "cannot read the block table", e);
  }
  return -1;
}

// What the source is, told by its contents; the status, or -1 to go on.
int OpenSource(Source& s) {
  FileInfo info;
  if (int status = OpenInput(s.name, s.fd, info); status >= 0) return status;
  const std::int64_t length = info.size;
  std::uint8_t last[kVhdFooterSize];
  if (length >= kVhdFooterSize) {
    if (int e = ReadExactly(s.fd, last, sizeof last, length - kVhdFooterSize)) {
      return SysComplain(s.name, "cannot read", e);
    }
  }
  if (length < kVhdFooterSize || !ReadVhdFooter(last, s.footer)) {
    if (length == 0 || length % kSector != 0) {
      return Complain(s.name, "neither a VHD nor a raw drive (its length is not whole sectors)");
    }
    s.length = length;
    return -1;
  }
  s.length = static_cast<std::int64_t>(s.footer.current_size);
  if (s.length <= 0 || s.length % kSector != 0) {
    return Complain(s.name, "a VHD whose size is not whole sectors");
  }
  if (s.footer.type == kVhdFixed) {
    s.kind = Source::kFixed;
    if (s.length > length - kVhdFooterSize) return Complain(s.name, "a fixed VHD that ends early");
    return -1;
  }
  if (s.footer.type == kVhdDynamic) {
    s.kind = Source::kDynamic;
    return OpenDynamic(s, length);
  }
  if (s.footer.type == kVhdDifferencing) {
    return Complain(s.name,
                    "a differencing VHD, which needs its parent; convert it to a whole VHD first");
  }
  return Complain(s.name, "a VHD of a kind that cannot be read");
}

// ---- The geometry of an import.

std::string_view GuessText(GeometryFound f) {
  return f == GeometryFound::kTable ? "the partition table" : "the first volume's boot sector";
}

// The heads and sectors the drive's own sectors were laid out for, where they say; the status
// to end with, or -1 to go on. `guess.found` is kNoTable where nothing says.
int ReadLayout(Source& s, GeometryGuess& guess) {
  std::uint8_t first[kSector];
  std::uint8_t boot[kSector];
  if (int e = ReadSource(s, first, sizeof first, 0)) return SysComplain(s.name, "cannot read", e);
  std::uint8_t signature[sizeof kAbootSignature];
  std::memcpy(signature, first, sizeof signature);
  if (std::memcmp(signature, kAbootSignature, sizeof kAbootSignature) == 0) {
    return Complain(s.name, "an AutoBoot image already; copy it as it is");
  }
  const std::int64_t start = FirstVolumeStart(first);
  if (start == 0 || (start + 1) * kSector > s.length) {
    std::memcpy(boot, first, sizeof boot);
  } else if (int e = ReadSource(s, boot, sizeof boot, start * kSector)) {
    return SysComplain(s.name, "cannot read", e);
  }
  guess = GuessGeometry(first, boot);
  if (guess.found == GeometryFound::kContradicted) {
    return Complain(s.name, "its partition table is laid out for " + std::to_string(guess.heads) +
                                " heads and " + std::to_string(guess.sectors) +
                                " sectors per track, its first volume for " +
                                std::to_string(guess.boot_heads) + " and " +
                                std::to_string(guess.boot_sectors) +
                                "; repair the drive in the emulator first");
  }
  if (guess.found == GeometryFound::kUnclear) {
    return Complain(s.name,
                    "its partition table's CHS fields fit no one geometry; give -chs C,H,S");
  }
  return -1;
}

// Where the geometry comes from: -chs, the VHD's footer, or the drive's own sectors. Checks it
// against what those sectors say; the status, or -1 to go on.
int ChooseGeometry(const Call& call, Source& s, Geometry& g, std::string& from) {
  GeometryGuess guess;
  if (int status = ReadLayout(s, guess); status >= 0) return status;
  const bool laid_out =
      guess.found == GeometryFound::kTable || guess.found == GeometryFound::kBootSector;
  // A footer's geometry counts unless it says "go by the size": the most its fields hold, or
  // where the drive's own sectors say otherwise, the very geometry the size alone gives.
  std::uint16_t c = 0;
  std::uint8_t h = 0, t = 0;
  VhdSizeGeometry(static_cast<std::uint64_t>(s.length / kSector), c, h, t);
  const VhdFooter& f = s.footer;
  const bool by_size = (f.cylinders == kVhdSizeCylinders && f.heads == kVhdSizeHeads &&
                        f.sectors == kVhdSizeSectors) ||
                       (laid_out && f.cylinders == c && f.heads == h && f.sectors == t &&
                        (guess.heads != h || guess.sectors != t));
  const bool vhd_chs =
      s.kind != Source::kRaw && f.cylinders != 0 && f.heads != 0 && f.sectors != 0 && !by_size;
  if (call.has_chs) {
    if (!ParseChs(call.chs, g))
      return SayAs(kProgram, "-chs needs C,H,S: " + call.chs, kDriveUsage);
    from = "-chs";
  } else if (vhd_chs) {
    g = {s.footer.cylinders, s.footer.heads, s.footer.sectors};
    from = "the VHD's footer";
  } else if (laid_out) {
    g.heads = guess.heads;
    g.sectors = guess.sectors;
    g.cylinders =
        static_cast<std::uint32_t>(s.length / kSector / (std::int64_t{g.heads} * g.sectors));
    from = std::string(GuessText(guess.found));
  } else {
    return Complain(s.name, "no partition table to read the geometry from; give -chs C,H,S");
  }
  if (g.heads > kMostHeads || g.sectors > kMostSectors || g.cylinders > kMostCylinders ||
      g.heads == 0 || g.sectors == 0 || (g.cylinders == 0 && from == "-chs")) {
    return Complain(s.name, "the geometry " + ChsText(g) + " (from " + from +
                                ") is beyond 1024,16,63, which a bridgeboard cannot address; "
                                "make the emulator's drive with a CHS of at most 1024,16,63");
  }
  if (g.cylinders == 0) {
    return Complain(s.name, "smaller than one cylinder of " + std::to_string(g.heads) +
                                " heads and " + std::to_string(g.sectors) + " sectors");
  }
  if (laid_out && (guess.heads != g.heads || guess.sectors != g.sectors)) {
    const std::uint32_t fitting = static_cast<std::uint32_t>(
        s.length / kSector / (std::int64_t{guess.heads} * guess.sectors));
    return Complain(s.name, from + " says " + ChsText(g) + ", but " +
                                std::string(GuessText(guess.found)) + " is laid out for " +
                                std::to_string(guess.heads) + " heads and " +
                                std::to_string(guess.sectors) + " sectors per track; give -chs " +
                                std::to_string(fitting) + "," + std::to_string(guess.heads) + "," +
                                std::to_string(guess.sectors));
  }
  return -1;
}

// The source's bytes past `from` are all zero; the error, or 0 (with `zero` set).
int ZeroTail(Source& s, std::int64_t from, bool& zero) {
  std::vector<std::uint8_t> buffer(kBlock);
  zero = true;
  for (std::int64_t at = from; at < s.length && zero; at += kBlock) {
    const auto part =
        static_cast<std::size_t>(s.length - at < std::int64_t{kBlock} ? s.length - at : kBlock);
    if (int e = ReadSource(s, buffer.data(), part, at)) return e;
    zero = Zero(buffer.data(), part);
  }
  return 0;
}

// ---- Copying.

// Writes the pages of `count` bytes that are not all zero, each run of them in one write: a page
// of zeros stays a hole of the new file. The error, or 0.
int WriteRuns(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t run = 0;  // where the current run of non-zero pages started
  std::size_t at = 0;
  for (; at < count; at += kPage) {
    const std::size_t part = count - at < kPage ? count - at : kPage;
    if (Zero(bytes + at, part)) {
      if (at > run) {
        if (int e =
                WriteExactly(fd, bytes + run, at - run, offset + static_cast<std::int64_t>(run))) {
          return e;
        }
      }
      run = at + part;
    }
  }
  if (count > run)
    return WriteExactly(fd, bytes + run, count - run, offset + static_cast<std::int64_t>(run));
  return 0;
}

// The block at or after `at` (counted from `base` in the file `fd`) where the file may hold
// data: the holes between are not read. Where the system cannot tell, `at` itself.
std::int64_t NextData(int fd, std::int64_t base, std::int64_t at) {
  if (fd < 0) return at;
  SysResult r = Uninterrupted([&] { return SysNextData(fd, base + at); });
  if (r.error != 0 || r.value - base <= at) return at;
  const std::int64_t block = (r.value - base) / std::int64_t{kBlock} * std::int64_t{kBlock};
  return block > at ? block : at;
}

// Copies `length` bytes with `read` (from offset 0) to `out` at `base` onwards, writing only
// blocks that are not all zero; `mix` sees each written block. Where the source is the file
// `holes` from `holes_base` on, its holes are skipped. The status, or -1 to go on.
template <class Read, class Mix>
int CopyBlocks(std::string_view source, Read read, std::int64_t length, Output& out,
               std::int64_t base, Mix mix, int holes, std::int64_t holes_base) {
  std::vector<std::uint8_t> buffer(kBlock);
  Progress progress(length);
  for (std::int64_t at = NextData(holes, holes_base, 0); at < length;
       at = NextData(holes, holes_base, at + std::int64_t{kBlock})) {
    const auto part =
        static_cast<std::size_t>(length - at < std::int64_t{kBlock} ? length - at : kBlock);
    if (int e = read(buffer.data(), part, at)) return SysComplain(source, "cannot read", e);
    if (!Zero(buffer.data(), part)) mix(buffer.data(), part, at);
    if (int e = WriteRuns(out.fd, buffer.data(), part, base + at)) {
      return SysComplain(out.name, "cannot write", e);
    }
    progress.Update(at + static_cast<std::int64_t>(part));
  }
  return -1;
}

// ---- Export: what each emulator needs to see the drive with the same geometry.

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

// Opens the AutoBoot image and reads its geometry; the status, or -1 to go on.
int OpenImage(std::string_view name, Input& in, FileInfo& info, Geometry& g) {
  if (int status = OpenInput(name, in.fd, info); status >= 0) return status;
  if (Error e = LockImage(in.fd, std::string(name), false)) {
    return SayAs(kProgram, e.Message(), kDriveFailed);
  }
  ABootSector sector = {};
  std::uint16_t c = 0, h = 0, s = 0;
  if (info.size < kAbootSectorSize || ReadExactly(in.fd, sector, sizeof sector, 0) != 0 ||
      !ReadAbootSector(sector, c, h, s)) {
    return Complain(name, "not an AutoBoot image");
  }
  g = {c, h, s};
  if (!WithinBridgeboard(g)) {
    return Complain(name, "an AutoBoot sector of geometry " + ChsText(g) + ", beyond 1024,16,63");
  }
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  if (info.size - kAbootSectorSize < drive) {
    return Complain(name, "shorter than its geometry " + ChsText(g) + " needs");
  }
  // Bytes behind the drive would not go out: the image must hold only zeros there.
  std::vector<std::uint8_t> buffer(kBlock);
  for (std::int64_t at = kAbootSectorSize + drive; at < info.size; at += kBlock) {
    at = NextData(in.fd, 0, at);
    if (at >= info.size) break;
    const auto part =
        static_cast<std::size_t>(info.size - at < std::int64_t{kBlock} ? info.size - at : kBlock);
    if (int e = ReadExactly(in.fd, buffer.data(), part, at))
      return SysComplain(name, "cannot read", e);
    if (!Zero(buffer.data(), part)) {
      return Complain(name, "holds data behind the drive its geometry " + ChsText(g) +
                                " gives; nothing of it would go out");
    }
  }
  return -1;
}

}  // namespace

int ImportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs(kProgram, "usage: quarnel-drive import SOURCE IMAGE [-chs C,H,S] [--force]",
                 kDriveUsage);
  }
  Source s;
  s.name = call.operands[0];
  Input keep;  // closes the source at the end
  const int status = OpenSource(s);
  keep.fd = s.fd;
  if (status >= 0) return status;
  FileInfo source_info = SysFdInfo(s.fd);
  Output out;
  out.name = call.operands[1];
  if (int st = CheckOutputName(out.name, source_info, call.force); st >= 0) return st;
  Geometry g;
  std::string from;
  if (int st = ChooseGeometry(call, s, g, from); st >= 0) return st;
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  if (s.length > drive) {
    bool zero = false;
    if (int e = ZeroTail(s, drive, zero)) return SysComplain(s.name, "cannot read", e);
    if (!zero) {
      return Complain(s.name, "not whole cylinders of " + ChsText(g) + ": " +
                                  std::to_string((s.length - drive) / kSector) +
                                  " sectors past them hold data");
    }
  }
  if (int st = CreateOutput(out, kAbootSectorSize + drive); st >= 0) return st;
  ABootSector sector = {};
  FillAbootSector(sector, static_cast<std::uint16_t>(g.cylinders),
                  static_cast<std::uint16_t>(g.heads), static_cast<std::uint16_t>(g.sectors));
  if (int e = WriteExactly(out.fd, sector, sizeof sector, 0)) {
    return SysComplain(out.name, "cannot write", e);
  }
  const std::int64_t copied = s.length < drive ? s.length : drive;
  auto read = [&](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return ReadSource(s, b, n, at);
  };
  auto no_mix = [](const std::uint8_t*, std::size_t, std::int64_t) {};
  const int holes = s.kind == Source::kDynamic ? -1 : s.fd;
  if (int st = CopyBlocks(s.name, read, copied, out, kAbootSectorSize, no_mix, holes, 0); st >= 0) {
    return st;
  }
  if (int st = PlaceOutput(out); st >= 0) return st;
  return Emit(kStdout, out.name + ": AutoBoot image of " + ChsText(g) + " (" + Mebibytes(drive) +
                           ") from the " + std::string(KindText(s)) + " " + s.name +
                           "; geometry from " + from + "\n")
             ? kDriveDone
             : kDriveFailed;
}

int ExportCommand(const Call& call) {
  if (call.operands.size() != 2) {
    return SayAs(kProgram, "usage: quarnel-drive export IMAGE DEST [--vhd]", kDriveUsage);
  }
  const std::string& image = call.operands[0];
  Input in;
  FileInfo info;
  Geometry g;
  if (int st = OpenImage(image, in, info, g); st >= 0) return st;
  const std::int64_t drive = std::int64_t{g.Total()} * kSector;
  Output out;
  out.name = call.operands[1];
  if (int st = CheckOutputName(out.name, info, true); st >= 0) return st;
  if (int st = CreateOutput(out, drive + (call.vhd ? kVhdFooterSize : 0)); st >= 0) return st;
  // The VHD's identifier: a hash of the drive's non-zero blocks and where they are, and of its
  // time, so that another drive gets another one and the same drive the same.
  std::uint64_t hash = kFnvStart;
  auto mix = [&](const std::uint8_t* b, std::size_t n, std::int64_t at) {
    if (!call.vhd) return;
    MixNumber(hash, static_cast<std::uint64_t>(at));
    MixBytes(hash, b, n);
  };
  auto read = [&](std::uint8_t* b, std::size_t n, std::int64_t at) {
    return ReadExactly(in.fd, b, n, kAbootSectorSize + at);
  };
  if (int st = CopyBlocks(image, read, drive, out, 0, mix, in.fd, kAbootSectorSize); st >= 0) {
    return st;
  }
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
    if (int e = WriteExactly(out.fd, bytes, sizeof bytes, drive)) {
      return SysComplain(out.name, "cannot write", e);
    }
  }
  if (int st = PlaceOutput(out); st >= 0) return st;
  return Emit(kStdout, out.name + ": " + (call.vhd ? "fixed VHD" : "raw drive") + " of " +
                           ChsText(g) + " (" + Mebibytes(drive) + "); the emulators' settings:\n" +
                           EmulatorSettings(out.name, g, call.vhd))
             ? kDriveDone
             : kDriveFailed;
}

}  // namespace quarnel
