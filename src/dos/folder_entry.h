// The 32-byte folder entry: the short entry read and written, its first byte (00h the folder's
// end, E5h free, 05h for a name that starts with E5h), the long-name slots in front of it, and
// the DOS date and time it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {

/// A DOS date and time, as a folder entry holds them.
struct DosTime {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};

/// Attributes of a folder entry.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrLabel = 0x08;
inline constexpr std::uint8_t kAttrFolder = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

/// A folder entry to write: an 8.3 name as eleven blank-padded bytes, its attributes, time,
/// first cluster and size.
struct FolderEntry {
  std::array<char, 11> name{};
  std::uint8_t attributes = 0;
  DosTime written;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
};

/// What the first byte of a slot says: the folder ends here, the slot is free, or the name
/// starts with E5h (which would read as free).
inline constexpr std::uint8_t kSlotEnd = 0x00;
inline constexpr std::uint8_t kSlotFree = 0xE5;
inline constexpr std::uint8_t kSlotNameE5 = 0x05;

/// The 32 bytes of `entry` at `out`, the name as it stands (see StoredName).
void PutEntry(const FolderEntry& entry, std::uint8_t out[32]);

/// `entry` with its name as a slot keeps it: a leading E5h as 05h.
FolderEntry StoredName(FolderEntry entry);

/// An entry that DOS reads as free but not as the end of the folder.
void FreeEntryBytes(std::uint8_t out[32]);

/// Marks the slot at `slot` free, its other bytes left as they were.
inline void MarkSlotFree(std::uint8_t* slot) { slot[0] = kSlotFree; }

/// One folder entry as read, with where its 32 bytes are.
struct Entry {
  std::array<char, 11> name{};  // as stored, a leading 05h turned back into E5h
  std::string long_name;        // UTF-8, where long-name entries stand before it
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
  std::size_t first = 0;  // its first slot: the long-name entries', or its own
  std::size_t slot = 0;   // its own slot
  bool IsFolder() const { return (attributes & 0x10) != 0; }
  bool IsLabel() const { return (attributes & 0x18) == 0x08; }
  bool IsDot() const { return name[0] == '.'; }
};

/// The entries of the `count` slots at `slots` in order, up to the folder's end: no free
/// slots, no long-name slots (a complete long name whose checksum matches goes to the entry
/// it stands before), the label among them.
std::vector<Entry> ReadEntries(const std::uint8_t* slots, std::size_t count);

/// The entry at slot `slot` of the slots at `slots`, which must be a short entry before the
/// folder's end: with its long name as ReadEntries would give it, read back from the entry.
Entry ReadEntryAt(const std::uint8_t* slots, std::size_t slot);

/// The long-name checksum of an 8.3 name.
std::uint8_t NameSum(const std::array<char, 11>& name);

/// The long-name slot `sequence` (from 1) of `units` at `s`, `last` for the one that stands
/// first; the units end with 0000h and are filled with FFFFh.
void PutLongNameSlot(std::uint8_t* s, int sequence, bool last,
                     const std::vector<std::uint16_t>& units, std::uint8_t sum);

/// UTF-8 `text` as the UTF-16 units of a long name; a byte that starts no character is FFFDh.
std::vector<std::uint16_t> Utf16(const std::string& text);

/// The UTF-16 units of a long name as UTF-8; a lone surrogate is U+FFFD.
std::string Utf8(const std::vector<std::uint16_t>& units);

/// A moment as DOS keeps it: `seconds` since 1970 in local time (or UTC with `utc`), clamped
/// to the years DOS can hold, 1980 to 2107, and to even seconds.
DosTime ToDosTime(std::int64_t seconds, bool utc);

/// The moment a DOS date and time stand for, as seconds since 1970 in local time (or UTC with
/// `utc`).
std::int64_t UnixTime(std::uint16_t date, std::uint16_t time, bool utc);

}  // namespace quarnel
