// The VHD container: the 512-byte footer that ends every VHD, and the header and block table
// of a dynamic one. Every field is big-endian, on any host.
#include "image/vhd.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace quarnel {
namespace {

constexpr std::uint8_t kFooterCookie[8] = {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'};
constexpr std::uint8_t kHeaderCookie[8] = {'c', 'x', 's', 'p', 'a', 'r', 's', 'e'};
constexpr std::uint8_t kCreator[4] = {'q', 'r', 'n', 'l'};
constexpr std::uint8_t kHostWindows[4] = {'W', 'i', '2', 'k'};  // what every reader expects
constexpr std::uint32_t kFeatures = 2;                          // always set
constexpr std::uint32_t kVersion = 0x00010000;
// Footer and header keep their checksum at different offsets, so Checksum is told which four bytes
// to leave out.
constexpr int kFooterChecksum = 64;
constexpr int kHeaderChecksum = 36;

// Fills from the last byte back, low eight bits first, so the host's byte order plays no part. For
// 949 in two bytes, at[1] gets 0xB5 and then at[0] gets 0x03.
void Put(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

// The inverse of Put: each step moves the earlier bytes up by eight bits, so 0x03 0xB5 gives 3 *
// 256 + 181 = 949. The result has room for eight bytes at most.
std::uint64_t Get(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// The ones' complement of the sum of every byte but the checksum's own four.
std::uint32_t Checksum(const std::uint8_t* bytes, int count, int skip) {
  // Leaving out the field makes the result the same before and after it is stored, so writers and
  // readers share this function. Even the header's 1020 other bytes add up to at most 260100, far
  // from overflowing.
  std::uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (i < skip || i >= skip + 4) sum += bytes[i];
  }
  return ~sum;
}

}  // namespace

void VhdFooterBytes(const VhdFooter& footer, std::uint8_t out[kVhdFooterSize]) {
  // The checksum covers the bytes that no field fills, so they must be zero and not leftovers of
  // the caller's buffer. It is stored last: a field changed after it would make ReadVhdFooter
  // refuse the footer.
  std::memset(out, 0, kVhdFooterSize);
  std::memcpy(out, kFooterCookie, 8);
  Put(out + 8, kFeatures, 4);
  Put(out + 12, kVersion, 4);
  Put(out + 16, footer.data_offset, 8);
  Put(out + 24, footer.timestamp, 4);
  std::memcpy(out + 28, kCreator, 4);
  Put(out + 32, kVersion, 4);  // the creator's version
  std::memcpy(out + 36, kHostWindows, 4);
  Put(out + 40, footer.original_size, 8);
  Put(out + 48, footer.current_size, 8);
  Put(out + 56, footer.cylinders, 2);
  out[58] = footer.heads;
  out[59] = footer.sectors;
  Put(out + 60, footer.type, 4);
  std::memcpy(out + 68, footer.identifier, 16);
  // Byte 84, the saved state, and the reserved rest stay zero.
  Put(out + kFooterChecksum, Checksum(out, kVhdFooterSize, kFooterChecksum), 4);
}

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3u;

// Takes the number in as eight FNV-1a rounds, low byte first on any host: 512 goes in as 0x00,
// 0x02 and six zeros.
void MixNumber(std::uint64_t& hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ (value >> (8 * i) & 0xFF)) * kFnvPrime;
}

}  // namespace

// The offset goes in before the bytes, so the same block at another place changes the hash. Rounds
// build on each other: mixing the blocks in another order, or cutting the drive into other block
// sizes, gives another identifier for the same drive.
void VhdIdentifier::Mix(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  MixNumber(hash_, static_cast<std::uint64_t>(offset));
  for (std::size_t i = 0; i < count; ++i) hash_ = (hash_ ^ bytes[i]) * kFnvPrime;
}

// The first eight bytes are the hash with the time taken in; the second eight one more round
// of it with the length, so that the halves differ.
void VhdIdentifier::Finish(std::uint32_t timestamp, std::uint64_t length,
                           std::uint8_t out[16]) const {
  // Works on a copy, so the object keeps its state and Finish can be called again, with another
  // time or length too.
  std::uint64_t hash = hash_;
  MixNumber(hash, timestamp);
  const std::uint64_t second = hash * kFnvPrime ^ length;
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(second >> (8 * i));
  }
}

VhdFooter FixedVhdFooter(std::uint16_t cylinders, std::uint8_t heads, std::uint8_t sectors,
                         std::uint64_t length, std::uint32_t timestamp,
                         const VhdIdentifier& identifier) {
  // The defaults already describe a fixed VHD: type is kVhdFixed, and data_offset is all ones for
  // "no dynamic header".
  VhdFooter footer;
  footer.timestamp = timestamp;
  footer.original_size = footer.current_size = length;
  footer.cylinders = cylinders;
  footer.heads = heads;
  footer.sectors = sectors;
  identifier.Finish(timestamp, length, footer.identifier);
  return footer;
}

// Open needs this test apart from ReadVhdFooter: a cookie with a wrong checksum means a damaged
// VHD, while no cookie may mean a raw drive.
bool HasVhdCookie(const std::uint8_t in[kVhdFooterSize]) {
  return std::memcmp(in, kFooterCookie, 8) == 0;
}

bool ReadVhdFooter(const std::uint8_t in[kVhdFooterSize], VhdFooter& footer) {
  if (!HasVhdCookie(in)) return false;
  // Tested before any field is stored, so a refused footer leaves `footer` as it was.
  if (Get(in + kFooterChecksum, 4) != Checksum(in, kVhdFooterSize, kFooterChecksum)) return false;
  footer.data_offset = Get(in + 16, 8);
  footer.timestamp = static_cast<std::uint32_t>(Get(in + 24, 4));
  footer.original_size = Get(in + 40, 8);
  footer.current_size = Get(in + 48, 8);
  footer.cylinders = static_cast<std::uint16_t>(Get(in + 56, 2));
  footer.heads = in[58];
  footer.sectors = in[59];
  footer.type = static_cast<std::uint32_t>(Get(in + 60, 4));
  std::memcpy(footer.identifier, in + 68, 16);
  return true;
}

void VhdHeaderBytes(const VhdHeader& header, std::uint8_t out[kVhdHeaderSize]) {
  std::memset(out, 0, kVhdHeaderSize);
  std::memcpy(out, kHeaderCookie, 8);
  Put(out + 8, ~std::uint64_t{0}, 8);  // the next structure: none
  Put(out + 16, header.table_offset, 8);
  Put(out + 24, kVersion, 4);
  Put(out + 28, header.entries, 4);
  Put(out + 32, header.block_size, 4);
  Put(out + kHeaderChecksum, Checksum(out, kVhdHeaderSize, kHeaderChecksum), 4);
}

bool ReadVhdHeader(const std::uint8_t in[kVhdHeaderSize], VhdHeader& header) {
  if (std::memcmp(in, kHeaderCookie, 8) != 0) return false;
  if (Get(in + kHeaderChecksum, 4) != Checksum(in, kVhdHeaderSize, kHeaderChecksum)) return false;
  header.table_offset = Get(in + 16, 8);
  header.entries = static_cast<std::uint32_t>(Get(in + 28, 4));
  header.block_size = static_cast<std::uint32_t>(Get(in + 32, 4));
  const std::uint32_t size = header.block_size;
  // A power of two shares no bit with the number below it; 3 MiB does and is refused. Zero would
  // pass that bit test, so the minimum is what keeps OpenDynamic from dividing by zero. `header`
  // is already filled here, even when the answer is false.
  return size >= kVhdSector && (size & (size - 1)) == 0;
}

// The rule tries 17 sectors per track with as few heads as hold the size (at least 4), then 31
// and 63 sectors with 16 heads, and past what 63 sectors can hold 255.
void VhdSizeGeometry(std::uint64_t sectors, std::uint16_t& cylinders, std::uint8_t& heads,
                     std::uint8_t& track) {
  // Capping the size at 267382800 sectors keeps the cylinders within 16 bits: the cap divided by
  // 255 and 16 is exactly 65535.
  constexpr std::uint64_t kMost = 65535ull * 16 * 255;
  if (sectors > kMost) sectors = kMost;
  std::uint64_t h = 16;
  std::uint64_t t = 255;
  std::uint64_t track_heads = sectors / t;  // cylinders times heads
  if (sectors < 65535ull * 16 * 63) {
    t = 17;
    track_heads = sectors / t;
    // Rounds up to the fewest heads that keep the cylinders within 1024. 129064 sectors make 7592
    // tracks of 17; (7592 + 1023) / 1024 gives 8 heads, and so 949 cylinders.
    h = (track_heads + 1023) / 1024;
    if (h < 4) h = 4;
    // The first test catches an exact fit: 17 * 16 * 1024 sectors make 16384 tracks and 16 heads,
    // which is not below 16 * 1024, so 31 sectors are tried.
    if (track_heads >= h * 1024 || h > 16) {
      t = 31;
      h = 16;
      track_heads = sectors / t;
    }
    // Holds the 31-sector try to the same limit; a 17-sector result that passed above passes here
    // too. 1032192 sectors make 33296 tracks of 31, too many, so 63 sectors give 16384 tracks and
    // 1024 cylinders.
    if (track_heads >= h * 1024) {
      t = 63;
      h = 16;
      track_heads = sectors / t;
    }
  }
  // Both divisions round down, so the geometry can cover less than the drive: 129063 sectors give
  // 948,8,17, which is 128928 sectors.
  cylinders = static_cast<std::uint16_t>(track_heads / h);
  heads = static_cast<std::uint8_t>(h);
  track = static_cast<std::uint8_t>(t);
}

std::uint32_t VhdBitmapBytes(std::uint32_t block_size) {
  // Rounds up twice, from bits to bytes and then to whole sectors. A block of 4 MiB has 8192
  // sectors, so 1024 bytes; a block of one sector needs one bit and still takes 512 bytes.
  const std::uint32_t bytes = (block_size / kVhdSector + 7) / 8;
  return (bytes + kVhdSector - 1) / kVhdSector * kVhdSector;
}

std::uint32_t VhdBlockEntry(const std::uint8_t* table, std::uint32_t index) {
  return static_cast<std::uint32_t>(Get(table + std::size_t{index} * 4, 4));
}

// The first sector is the highest bit of the first byte.
bool VhdSectorPresent(const std::uint8_t* bitmap, std::uint32_t sector) {
  // Sector 10 is in byte 1, shifted down by 7 - 2 = 5.
  return (bitmap[sector / 8] >> (7 - sector % 8) & 1) != 0;
}

Error VhdReader::Open(const std::string& name, std::int64_t file_length, VhdRead read) {
  read_ = std::move(read);
  std::uint8_t last[kVhdFooterSize];
  if (file_length >= kVhdFooterSize) {
    if (int e = read_(last, sizeof last, file_length - kVhdFooterSize)) {
      return Error::System(e, name, "cannot read");
    }
  }
  const bool cookie = file_length >= kVhdFooterSize && HasVhdCookie(last);
  // A bad checksum must end here: going on as a raw drive would hand out the footer as the drive's
  // last sector.
  if (cookie && !ReadVhdFooter(last, footer_)) {
    return Error::Because(Cause::kDamaged, name,
                          "a VHD whose footer checksum is wrong; the file is damaged");
  }
  if (!cookie) {
    // A dynamic VHD begins with a copy of its footer: where the end holds none, the file was
    // cut short, and taking it for a raw drive would give its header and table as sectors.
    std::uint8_t first[kVhdFooterSize];
    VhdFooter copy;
    if (file_length >= kVhdFooterSize) {
      if (int e = read_(first, sizeof first, 0)) return Error::System(e, name, "cannot read");
      if (ReadVhdFooter(first, copy) &&
          (copy.type == kVhdDynamic || copy.type == kVhdDifferencing)) {
        return Error::Because(Cause::kDamaged, name,
                              "a dynamic VHD cut short: the footer at its end is missing");
      }
    }
    // Comes after the search for a footer copy, so a dynamic VHD cut to 3000 bytes is reported as
    // cut short and not as an odd length. Zero needs its own test because it divides evenly.
    if (file_length == 0 || file_length % kVhdSector != 0) {
      return Error::Because(Cause::kRefused, name,
                            "neither a VHD nor a raw drive (its length is not whole sectors)");
    }
    kind_ = Kind::kRaw;
    length_ = file_length;
    return {};
  }
  // A size with the top bit set turns negative here and is refused below together with zero.
  length_ = static_cast<std::int64_t>(footer_.current_size);
  if (length_ <= 0 || length_ % kVhdSector != 0) {
    return Error::Because(Cause::kDamaged, name, "a VHD whose size is not whole sectors");
  }
  if (footer_.type == kVhdFixed) {
    kind_ = Kind::kFixed;
    // The cookie was found, so the file has at least a footer's length and the subtraction cannot
    // go below zero. A file longer than needed is accepted.
    if (length_ > file_length - kVhdFooterSize) {
      return Error::Because(Cause::kDamaged, name, "a fixed VHD that ends early");
    }
    return {};
  }
  if (footer_.type == kVhdDynamic) {
    kind_ = Kind::kDynamic;
    return OpenDynamic(name, file_length);
  }
  if (footer_.type == kVhdDifferencing) {
    return Error::Because(
        Cause::kRefused, name,
        "a differencing VHD, which needs its parent; convert it to a whole VHD first");
  }
  return Error::Because(Cause::kRefused, name, "a VHD of a kind that cannot be read");
}

Error VhdReader::OpenDynamic(const std::string& name, std::int64_t file_length) {
  std::uint8_t bytes[kVhdHeaderSize];
  const auto at = static_cast<std::int64_t>(footer_.data_offset);
  if (at < 0 || at > file_length - kVhdHeaderSize || read_(bytes, sizeof bytes, at) != 0 ||
      !ReadVhdHeader(bytes, header_)) {
    return Error::Because(Cause::kDamaged, name, "a dynamic VHD whose header is damaged");
  }
  // Rounded up without adding first: a footer's size may be near the most a number holds.
  const std::int64_t blocks =
      length_ / header_.block_size + (length_ % header_.block_size != 0 ? 1 : 0);
  const auto table = static_cast<std::int64_t>(header_.table_offset);
  if (header_.entries < blocks || table < 0 || table > file_length - blocks * 4) {
    return Error::Because(Cause::kDamaged, name, "a dynamic VHD whose block table is damaged");
  }
  table_.resize(static_cast<std::size_t>(blocks) * 4);
  if (int e = read_(table_.data(), table_.size(), table)) {
    return Error::System(e, name, "cannot read the block table");
  }
  // Every block the table places must lie in the file before its footer: its bitmap and as
  // much of its data as the drive uses (the last block may be cut at the drive's end).
  const std::int64_t bitmap = VhdBitmapBytes(header_.block_size);
  for (std::int64_t block = 0; block < blocks; ++block) {
    const std::uint32_t entry = VhdBlockEntry(table_.data(), static_cast<std::uint32_t>(block));
    if (entry == kVhdUnused) continue;
    const std::int64_t used = length_ - block * header_.block_size;
    const std::int64_t data = used < header_.block_size ? used : header_.block_size;
    const std::int64_t end = std::int64_t{entry} * kVhdSector + bitmap + data;
    if (end > file_length - kVhdFooterSize) {
      return Error::Because(Cause::kDamaged, name,
                            "a dynamic VHD whose block table points past its end (block " +
                                std::to_string(block) + " ends at byte " + std::to_string(end) +
                                ", the file's blocks at " +
                                std::to_string(file_length - kVhdFooterSize) + ")");
    }
  }
  return CheckPlaces(name, blocks, at, table);
}

namespace {

// Where a block of a dynamic VHD lies in its file: from `start` up to `end`.
struct BlockPlace {
  std::int64_t start;
  std::int64_t end;
  std::int64_t block;
};

// Whether the bytes from `start` to `end` and from `from` to `to` share any.
bool Overlap(std::int64_t start, std::int64_t end, std::int64_t from, std::int64_t to) {
  return start < to && from < end;
}

}  // namespace

// Each block read through the table must be bytes of its own: two blocks in one place, or a
// block over the file's own structures, would give the drive bytes that are not its sectors.
Error VhdReader::CheckPlaces(const std::string& name, std::int64_t blocks, std::int64_t header,
                             std::int64_t table) const {
  struct Structure {
    std::int64_t start;
    std::int64_t end;
    const char* what;
  };
  const Structure structures[] = {{0, kVhdFooterSize, "its footer's copy"},
                                  {header, header + kVhdHeaderSize, "its header"},
                                  {table, table + blocks * 4, "its block table"}};
  const std::int64_t bitmap = VhdBitmapBytes(header_.block_size);
  const auto damaged = [&name](const std::string& why) {
    return Error::Because(Cause::kDamaged, name,
                          "a dynamic VHD whose block table is damaged (" + why + ")");
  };
  std::vector<BlockPlace> places;
  for (std::int64_t block = 0; block < blocks; ++block) {
    const std::uint32_t entry = VhdBlockEntry(table_.data(), static_cast<std::uint32_t>(block));
    if (entry == kVhdUnused) continue;
    const std::int64_t used = length_ - block * header_.block_size;
    const std::int64_t start = std::int64_t{entry} * kVhdSector;
    const std::int64_t end =
        start + bitmap + (used < header_.block_size ? used : header_.block_size);
    for (const Structure& s : structures) {
      if (Overlap(start, end, s.start, s.end)) {
        return damaged("block " + std::to_string(block) + " overlaps " + s.what);
      }
    }
    places.push_back({start, end, block});
  }
  // Ordered by where they start, a block that overlaps any other overlaps the next one.
  std::sort(places.begin(), places.end(), [](const BlockPlace& a, const BlockPlace& b) {
    return a.start != b.start ? a.start < b.start : a.block < b.block;
  });
  for (std::size_t i = 1; i < places.size(); ++i) {
    if (places[i].start < places[i - 1].end) {
      const std::int64_t a = std::min(places[i - 1].block, places[i].block);
      const std::int64_t b = std::max(places[i - 1].block, places[i].block);
      return damaged("blocks " + std::to_string(a) + " and " + std::to_string(b) + " overlap");
    }
  }
  return {};
}

int VhdReader::LoadBitmap(std::uint32_t block, std::uint32_t entry) {
  // One bitmap is held at a time, so going through a block in order reads its bitmap once. The
  // starting value -1 equals no block number.
  if (bitmap_block_ == block) return 0;
  const std::uint32_t bytes = VhdBitmapBytes(header_.block_size);
  bitmap_.resize(bytes);
  if (int e = read_(bitmap_.data(), bytes, std::int64_t{entry} * kVhdSector)) return e;
  bitmap_block_ = block;
  return 0;
}

int VhdReader::Locate(std::uint32_t sector, std::int64_t& offset) {
  offset = -1;
  // Keeps the block number below within the table. The offset is -1 here as it is for a hole, so
  // callers must look at the returned error first.
  if (std::int64_t{sector} * kVhdSector >= length_) return EIO;
  if (kind_ != Kind::kDynamic) {
    offset = std::int64_t{sector} * kVhdSector;
    return 0;
  }
  const std::uint32_t per_block = header_.block_size / kVhdSector;
  const std::uint32_t block = sector / per_block;
  const std::uint32_t entry = VhdBlockEntry(table_.data(), block);
  if (entry == kVhdUnused) return 0;
  if (int e = LoadBitmap(block, entry)) return e;
  if (VhdSectorPresent(bitmap_.data(), sector % per_block)) {
    // With 4 sectors per block, sector 10 is sector 2 of block 2; an entry of 9 puts it at 4608 +
    // 512 + 1024 = 6144.
    offset = std::int64_t{entry} * kVhdSector + VhdBitmapBytes(header_.block_size) +
             std::int64_t{sector % per_block} * kVhdSector;
  }
  return 0;
}

// The part must lie within one block and be whole sectors, since holes are cleared sector by
// sector; Read cuts its requests at block ends.
int VhdReader::ReadBlockPart(std::uint8_t* out, std::size_t count, std::uint32_t block,
                             std::uint32_t within) {
  const std::uint32_t entry = VhdBlockEntry(table_.data(), block);
  if (entry == kVhdUnused) {
    std::memset(out, 0, count);
    return 0;
  }
  if (int e = LoadBitmap(block, entry)) return e;
  const std::int64_t data = std::int64_t{entry} * kVhdSector + VhdBitmapBytes(header_.block_size);
  // Reads the part in one go, holes included, and clears the holes afterwards, so scattered
  // sectors do not cost a read each.
  if (int e = read_(out, count, data + within)) return e;
  // A sector the bitmap leaves out reads as zero, whatever bytes the file holds there.
  for (std::uint32_t n = 0; n < count / kVhdSector; ++n) {
    if (!VhdSectorPresent(bitmap_.data(), within / kVhdSector + n)) {
      std::memset(out + std::size_t{n} * kVhdSector, 0, kVhdSector);
    }
  }
  return 0;
}

int VhdReader::Read(std::uint8_t* out, std::size_t count, std::int64_t offset) {
  // In raw and fixed files the drive starts at byte 0, so drive offsets are file offsets.
  if (kind_ != Kind::kDynamic) return read_(out, count, offset);
  const std::uint32_t size = header_.block_size;
  while (count > 0) {
    const auto block = static_cast<std::uint32_t>(offset / size);
    const auto within = static_cast<std::uint32_t>(offset % size);
    // Stops at the block's end, since the next block may lie anywhere in the file. With blocks of
    // 2048, 1024 bytes at offset 1536 become 512 from block 0 and 512 from block 1.
    const std::size_t part = size - within < count ? size - within : count;
    if (int e = ReadBlockPart(out, part, block, within)) return e;
    out += part;
    offset += static_cast<std::int64_t>(part);
    count -= part;
  }
  return 0;
}

}  // namespace quarnel
