// The VHD container: the 512-byte footer that ends every VHD, and the header and block table
// of a dynamic one. Every field is big-endian, on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quarnel {

inline constexpr int kVhdFooterSize = 512;
inline constexpr int kVhdHeaderSize = 1024;  // a dynamic VHD's header
inline constexpr int kVhdSector = 512;

/// The kinds of VHD the footer names.
inline constexpr std::uint32_t kVhdFixed = 2;
inline constexpr std::uint32_t kVhdDynamic = 3;
inline constexpr std::uint32_t kVhdDifferencing = 4;

/// A block table entry of a block that is not in the file: it reads as zero.
inline constexpr std::uint32_t kVhdUnused = 0xFFFFFFFF;

/// The footer's geometry that says "go by the size": the most its fields can hold.
inline constexpr std::uint16_t kVhdSizeCylinders = 65535;
inline constexpr std::uint8_t kVhdSizeHeads = 16;
inline constexpr std::uint8_t kVhdSizeSectors = 255;

/// VHD times count seconds from 2000-01-01 00:00 UTC, this many after 1970's start.
inline constexpr std::int64_t kVhdEpoch = 946684800;

/// What a footer says.
struct VhdFooter {
  std::uint64_t data_offset = ~std::uint64_t{0};  // the dynamic header; none for a fixed VHD
  std::uint32_t timestamp = 0;                    // seconds since kVhdEpoch
  std::uint64_t original_size = 0;                // bytes
  std::uint64_t current_size = 0;                 // bytes
  std::uint16_t cylinders = 0;
  std::uint8_t heads = 0;
  std::uint8_t sectors = 0;  // per track
  std::uint32_t type = kVhdFixed;
  std::uint8_t identifier[16] = {};
};

/// The 512 bytes of `footer`, with our creator's name and the checksum filled in.
void VhdFooterBytes(const VhdFooter& footer, std::uint8_t out[kVhdFooterSize]);

/// The identifier of a VHD made of a drive: an FNV-1a hash of the drive's non-zero blocks and
/// where they are, then of its time and length, so that the same drive gives the same
/// identifier and another drive another.
class VhdIdentifier {
 public:
  /// Takes in a block of `count` bytes at `offset` of the drive (a block of zeros is left out).
  void Mix(const std::uint8_t* bytes, std::size_t count, std::int64_t offset);

  /// The 16 bytes, for a drive of `length` bytes whose VHD is stamped `timestamp`.
  void Finish(std::uint32_t timestamp, std::uint64_t length, std::uint8_t out[16]) const;

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325u;  // FNV-1a's offset basis
};

/// The footer of a fixed VHD of a drive of `length` bytes and geometry C,H,S, stamped
/// `timestamp` (seconds since kVhdEpoch), its identifier from `identifier`.
VhdFooter FixedVhdFooter(std::uint16_t cylinders, std::uint8_t heads, std::uint8_t sectors,
                         std::uint64_t length, std::uint32_t timestamp,
                         const VhdIdentifier& identifier);

/// Whether `in` starts with the VHD footer's cookie, whatever its checksum.
bool HasVhdCookie(const std::uint8_t in[kVhdFooterSize]);

/// Reads a footer; false unless it starts with the VHD cookie and its checksum holds.
bool ReadVhdFooter(const std::uint8_t in[kVhdFooterSize], VhdFooter& footer);

/// What a dynamic VHD's header says.
struct VhdHeader {
  std::uint64_t table_offset = 0;  // the block table, in bytes from the file's start
  std::uint32_t entries = 0;       // blocks in the table
  std::uint32_t block_size = 0;    // bytes of data per block, a power of two
};

/// The 1024 bytes of `header`, with its checksum.
void VhdHeaderBytes(const VhdHeader& header, std::uint8_t out[kVhdHeaderSize]);

/// Reads a dynamic header; false unless its cookie and checksum hold and its block size is a
/// power of two of at least a sector.
bool ReadVhdHeader(const std::uint8_t in[kVhdHeaderSize], VhdHeader& header);

/// The geometry a VHD's footer gets from its size alone, by the rule of the VHD format, which
/// tools follow when they are told no geometry: `sectors` is the drive's length in sectors.
void VhdSizeGeometry(std::uint64_t sectors, std::uint16_t& cylinders, std::uint8_t& heads,
                     std::uint8_t& track);

/// The bytes of the sector bitmap in front of each block's data, whole sectors of it.
std::uint32_t VhdBitmapBytes(std::uint32_t block_size);

/// Entry `index` of a block table held in `table`: the block's first sector in the file.
std::uint32_t VhdBlockEntry(const std::uint8_t* table, std::uint32_t index);

/// Whether the bitmap in front of a block says that its sector `sector` is in the file.
bool VhdSectorPresent(const std::uint8_t* bitmap, std::uint32_t sector);

/// Reads all of `count` bytes at `offset` of a file; 0, or the system's error number (EIO where
/// the file ends early).
using VhdRead = std::function<int(std::uint8_t* bytes, std::size_t count, std::int64_t offset)>;

/// A drive held in a file, told by the file's contents: a raw drive (the file is the drive), a
/// fixed VHD (the drive, then the footer) or a dynamic VHD (blocks placed by a table, the
/// sectors of each marked in a bitmap in front of it).
class VhdReader {
 public:
  enum class Kind { kRaw, kFixed, kDynamic };

  /// Reads what the file `name` of `file_length` bytes holds through `read`: its footer, and a
  /// dynamic VHD's header and block table. The errors name `name`: "cannot read: ...",
  /// "neither a VHD nor a raw drive (its length is not whole sectors)", "a VHD whose footer
  /// checksum is wrong; ...", "a dynamic VHD cut short: ...", "a VHD whose size is not whole
  /// sectors", "a fixed VHD that ends early", "a dynamic VHD whose header is damaged", "a
  /// dynamic VHD whose block table is damaged", "cannot read the block table: ...", "a dynamic
  /// VHD whose block table points past its end (...)", "a dynamic VHD whose block table is
  /// damaged (blocks A and B overlap)" (or "block N overlaps its header", "its block table",
  /// "its footer's copy"), "a differencing VHD, which needs its parent;
  /// ...", "a VHD of a kind that cannot be read".
  Error Open(const std::string& name, std::int64_t file_length, VhdRead read);

  Kind DriveKind() const { return kind_; }
  /// The bytes of drive the file holds.
  std::int64_t DriveLength() const { return length_; }
  /// The footer, where the file is a VHD (a default one for a raw drive).
  const VhdFooter& Footer() const { return footer_; }

  /// Where the bytes of drive sector `sector` are in the file, or -1 where it is a hole that
  /// reads as zero (a block not in the file, or a sector its bitmap leaves out). Reads the
  /// block's bitmap where it must: the error of that read, or 0.
  int Locate(std::uint32_t sector, std::int64_t& offset);

  /// Reads `count` bytes (whole sectors) of the drive at `offset`; the error, or 0.
  int Read(std::uint8_t* out, std::size_t count, std::int64_t offset);

 private:
  Error OpenDynamic(const std::string& name, std::int64_t file_length);
  // Refuses a table of `blocks` blocks that places two blocks over each other, or one over
  // the footer's copy, the header at `header` or the table at `table`.
  Error CheckPlaces(const std::string& name, std::int64_t blocks, std::int64_t header,
                    std::int64_t table) const;
  // Makes `bitmap_` the bitmap of `block`, whose entry is `entry`; the error, or 0.
  int LoadBitmap(std::uint32_t block, std::uint32_t entry);
  // Part of block `block`: `count` bytes from `within` bytes into it.
  int ReadBlockPart(std::uint8_t* out, std::size_t count, std::uint32_t block,
                    std::uint32_t within);

  VhdRead read_;
  Kind kind_ = Kind::kRaw;
  std::int64_t length_ = 0;
  VhdFooter footer_;
  VhdHeader header_;
  std::vector<std::uint8_t> table_;   // a dynamic VHD's block table
  std::vector<std::uint8_t> bitmap_;  // the bitmap of block `bitmap_block_`
  std::int64_t bitmap_block_ = -1;
};

}  // namespace quarnel
