// Fuzzes the VHD reader on arbitrary files: it never crashes, and a file it refuses is refused
// for what it holds, never as a failed read; a file that ends in a VHD footer, or starts with a
// dynamic VHD's, is never a raw drive; of a file it accepts, the drive has the length the
// footer (or, raw, the file) gives, every sector reads, the same way twice, sector by sector as
// in one read, and from where Locate says it is. The same bytes, made a fixed and a dynamic VHD
// by our own writer, read back as they went in.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/vhd.h"
#include "vhd_files.h"

namespace {

using fuzz_support::Require;
using namespace quarnel;

constexpr std::int64_t kSector = kVhdSector;
constexpr std::int64_t kRun = 8;  // sectors read in one call, then one by one

// A file in memory, read as the import reads one: EIO past its end.
VhdRead MemoryReader(const std::vector<std::uint8_t>& file) {
  return [&file](std::uint8_t* out, std::size_t count, std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + count > file.size()) return EIO;
    std::memcpy(out, file.data() + offset, count);
    return 0;
  };
}

// Reads `kRun` sectors (fewer at the drive's end) from `first` in one call and again one by
// one; both must work and agree, and each sector must be what Locate says: zeros for a hole,
// otherwise the file's bytes where it points.
void CheckRun(VhdReader& reader, const std::vector<std::uint8_t>& file, std::int64_t first) {
  const std::int64_t sectors = reader.DriveLength() / kSector;
  const std::int64_t count = sectors - first < kRun ? sectors - first : kRun;
  if (count <= 0) return;
  std::vector<std::uint8_t> whole(static_cast<std::size_t>(count * kSector));
  Require(reader.Read(whole.data(), whole.size(), first * kSector) == 0);
  std::uint8_t one[kVhdSector];
  for (std::int64_t n = 0; n < count; ++n) {
    Require(reader.Read(one, sizeof one, (first + n) * kSector) == 0);
    const std::uint8_t* in_whole = whole.data() + n * kSector;
    Require(std::memcmp(one, in_whole, sizeof one) == 0);
    std::int64_t at = 0;
    Require(reader.Locate(static_cast<std::uint32_t>(first + n), at) == 0);
    if (at < 0) {
      for (std::uint8_t b : one) Require(b == 0);
    } else {
      Require(at + kSector <= static_cast<std::int64_t>(file.size()));
      Require(std::memcmp(one, file.data() + at, sizeof one) == 0);
    }
  }
}

// The fuzzer's bytes as a file: what the reader makes of it.
void ReadAsFile(const std::vector<std::uint8_t>& file) {
  VhdReader reader;
  const auto size = static_cast<std::int64_t>(file.size());
  if (const Error e = reader.Open("x", size, MemoryReader(file))) {
    Require(!e.what().empty());
    Require(e.cause() != Cause::kSystem);  // every read it made lay in the file
    return;
  }
  const std::int64_t length = reader.DriveLength();
  Require(length > 0 && length % kSector == 0);
  switch (reader.DriveKind()) {
    case VhdReader::Kind::kRaw: {
      // A VHD's footer at the end (whatever its checksum), or a dynamic VHD's copy of it at
      // the start, is never taken for a raw drive's sectors.
      Require(length == size);
      Require(!HasVhdCookie(file.data() + size - kVhdFooterSize));
      VhdFooter copy;
      Require(!ReadVhdFooter(file.data(), copy) ||
              (copy.type != kVhdDynamic && copy.type != kVhdDifferencing));
      break;
    }
    case VhdReader::Kind::kFixed:
      Require(static_cast<std::uint64_t>(length) == reader.Footer().current_size);
      Require(length <= size - kVhdFooterSize);
      break;
    case VhdReader::Kind::kDynamic:
      Require(static_cast<std::uint64_t>(length) == reader.Footer().current_size);
      break;
  }
  // The start, the end, and places spread over a drive that may be far larger than the file.
  const std::int64_t sectors = length / kSector;
  CheckRun(reader, file, 0);
  CheckRun(reader, file, sectors - 1);
  for (std::size_t i = 0; i + 4 <= file.size() && i < 64; i += 4) {
    std::uint64_t pick = 0;
    for (std::size_t b = 0; b < 4; ++b) pick = pick << 8 | file[i + b];
    CheckRun(reader, file, static_cast<std::int64_t>(pick % static_cast<std::uint64_t>(sectors)));
  }
  // The same bytes again: nothing the reader holds (a bitmap) changes what it gives.
  std::vector<std::uint8_t> again(static_cast<std::size_t>(kSector));
  std::vector<std::uint8_t> first(static_cast<std::size_t>(kSector));
  Require(reader.Read(first.data(), first.size(), 0) == 0);
  CheckRun(reader, file, sectors / 2);
  Require(reader.Read(again.data(), again.size(), 0) == 0);
  Require(first == again);
}

// The bytes as a drive of whole sectors, at least one.
std::vector<std::uint8_t> DriveOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> drive(data, data + size);
  drive.resize((size / kSector + 1) * kSector);
  return drive;
}

// A VHD our writer made of the drive reads back as the drive, of the kind it was made.
void RoundTrip(const std::vector<std::uint8_t>& drive, const std::vector<std::uint8_t>& file,
               VhdReader::Kind kind) {
  VhdReader reader;
  Require(!reader.Open("x", static_cast<std::int64_t>(file.size()), MemoryReader(file)));
  Require(reader.DriveKind() == kind);
  Require(reader.DriveLength() == static_cast<std::int64_t>(drive.size()));
  std::vector<std::uint8_t> out(drive.size(), 0xEE);
  Require(reader.Read(out.data(), out.size(), 0) == 0);
  Require(out == drive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  ReadAsFile(file);
  const std::vector<std::uint8_t> drive = DriveOf(data, size < 8192 ? size : 8192);
  RoundTrip(drive, fuzz_vhd::FixedVhdOf(drive), VhdReader::Kind::kFixed);
  RoundTrip(drive, fuzz_vhd::DynamicVhdOf(drive), VhdReader::Kind::kDynamic);
  return 0;
}
