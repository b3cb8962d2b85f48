// The 32-byte folder entry, read and written: the short entry with its first byte (00h the
// folder's end, E5h free, 05h a name that starts with E5h), and the long-name slots before it.
#include "dos/folder_entry.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "base/system.h"
#include "dos/code_page.h"

namespace quarnel {
namespace {

// Where a long-name slot keeps its thirteen UTF-16 units.
constexpr int kLongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t Days(int year, int month, int day) {
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

// Seconds from 1970-01-01 00:00:00 to the date and clock time, read as UTC.
std::int64_t ClockSeconds(int year, int month, int day, int hour, int minute, int second) {
  return Days(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
         second;
}

// The short entry of the slot `s`, slot `i` of its folder, without a long name.
Entry ShortEntry(const std::uint8_t* s, std::size_t i) {
  Entry e;
  std::copy(s, s + 11, e.name.begin());  // 0: the name, eight and three blank-padded bytes
  if (static_cast<std::uint8_t>(e.name[0]) == kSlotNameE5) e.name[0] = static_cast<char>(kSlotFree);
  e.attributes = s[11];          // 11: attributes
  e.time = LoadLe16(s + 22);     // 22: time written
  e.date = LoadLe16(s + 24);     // 24: date written
  e.cluster = LoadLe16(s + 26);  // 26: first cluster
  e.size = LoadLe32(s + 28);     // 28: size in bytes
  e.slot = i;
  e.first = i;
  return e;
}

// The long-name checksum of the eleven name bytes of a short entry's slot, as stored.
std::uint8_t SlotSum(const std::uint8_t* s) {
  std::uint8_t sum = 0;
  for (int k = 0; k < 11; ++k)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + s[k]);
  return sum;
}

// The units of a long name up to their first 0000h or FFFFh, as UTF-8.
std::string LongNameText(std::vector<std::uint16_t>& units) {
  std::size_t n = 0;
  while (n < units.size() && units[n] != 0x0000 && units[n] != 0xFFFF) ++n;
  units.resize(n);
  return Utf8(units);
}

}  // namespace

void PutEntry(const FolderEntry& entry, std::uint8_t out[32]) {
  std::memset(out, 0, 32);
  std::memcpy(out, entry.name.data(), 11);  // 0: the name
  out[11] = entry.attributes;               // 11: attributes
  StoreLe16(out + 22, entry.written.time);  // 22: time written
  StoreLe16(out + 24, entry.written.date);  // 24: date written
  StoreLe16(out + 26, entry.cluster);       // 26: first cluster
  StoreLe32(out + 28, entry.size);          // 28: size in bytes
}

FolderEntry StoredName(FolderEntry entry) {
  if (static_cast<std::uint8_t>(entry.name[0]) == kSlotFree) entry.name[0] = kSlotNameE5;
  return entry;
}

void FreeEntryBytes(std::uint8_t out[32]) {
  std::memset(out, 0, 32);
  MarkSlotFree(out);
}

std::vector<Entry> ReadEntries(const std::uint8_t* slots, std::size_t count) {
  // The entries are counted first: a folder of thousands is then read into its room at once,
  // not moved each time the room doubles.
  std::size_t entries = 0;
  for (std::size_t i = 0; i < count && slots[i * 32] != kSlotEnd; ++i) {
    entries += slots[i * 32] != kSlotFree && slots[i * 32 + 11] != 0x0F;
  }
  std::vector<Entry> out;
  out.reserve(entries);
  std::vector<std::uint16_t> units;  // the long name gathered so far
  int expected = 0;                  // the sequence number the next long-name slot must have
  std::uint8_t checksum = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = slots + i * 32;
    if (s[0] == kSlotEnd) break;
    if (s[0] == kSlotFree) {
      expected = 0;
      continue;
    }
    if (s[11] == 0x0F) {
      const int sequence = s[0] & 0x1F;
      if (s[0] & 0x40) {
        units.assign(std::size_t(sequence) * 13, 0xFFFF);
        expected = sequence;
        checksum = s[13];
        first = i;
      }
      if (expected == 0 || sequence != expected || sequence == 0 || s[13] != checksum) {
        expected = 0;
        continue;
      }
      for (int k = 0; k < 13; ++k)
        units[std::size_t(sequence - 1) * 13 + k] = LoadLe16(s + kLongNameOffsets[k]);
      --expected;
      if (expected == 0) expected = -1;  // complete: the short entry comes next
      continue;
    }
    Entry e = ShortEntry(s, i);
    if (expected == -1 && SlotSum(s) == checksum) {
      e.long_name = LongNameText(units);
      e.first = first;
    }
    expected = 0;
    out.push_back(e);
  }
  return out;
}

Entry ReadEntryAt(const std::uint8_t* slots, std::size_t slot) {
  const std::uint8_t* own = slots + slot * 32;
  Entry e = ShortEntry(own, slot);
  // Back from the entry: slots 1, 2, ... of its long name, up to the one marked as its start,
  // each with the entry's checksum; what ReadEntries, reading forward, gives the entry too.
  const std::uint8_t sum = SlotSum(own);
  std::vector<std::uint16_t> units;
  for (std::size_t k = 1; k <= slot && k <= 0x1F; ++k) {
    const std::uint8_t* s = slots + (slot - k) * 32;
    if (s[0] == kSlotEnd || s[0] == kSlotFree || s[11] != 0x0F) return e;
    if (static_cast<std::size_t>(s[0] & 0x1F) != k || s[13] != sum) return e;
    units.resize(k * 13, 0xFFFF);
    for (int n = 0; n < 13; ++n) units[(k - 1) * 13 + n] = LoadLe16(s + kLongNameOffsets[n]);
    if (s[0] & 0x40) {
      e.long_name = LongNameText(units);
      e.first = slot - k;
      return e;
    }
  }
  return e;
}

std::uint8_t NameSum(const std::array<char, 11>& name) {
  std::uint8_t sum = 0;
  for (char ch : name)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(ch));
  return sum;
}

void PutLongNameSlot(std::uint8_t* s, int sequence, bool last,
                     const std::vector<std::uint16_t>& units, std::uint8_t sum) {
  std::memset(s, 0, 32);
  s[0] = static_cast<std::uint8_t>(sequence | (last ? 0x40 : 0));
  s[11] = 0x0F;
  s[13] = sum;
  for (int k = 0; k < 13; ++k) {
    const std::size_t n = std::size_t(sequence - 1) * 13 + k;
    const std::uint16_t u = n < units.size() ? units[n] : n == units.size() ? 0x0000 : 0xFFFF;
    StoreLe16(s + kLongNameOffsets[k], u);
  }
}

std::vector<std::uint16_t> Utf16(const std::string& text) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c = b;
    std::size_t n = 1;
    if (b >= 0xF0 && i + 3 < text.size()) {
      c = (b & 0x07u) << 18 | (text[i + 1] & 0x3Fu) << 12 | (text[i + 2] & 0x3Fu) << 6 |
          (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < text.size()) {
      c = (b & 0x0Fu) << 12 | (text[i + 1] & 0x3Fu) << 6 | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < text.size()) {
      c = (b & 0x1Fu) << 6 | (text[i + 1] & 0x3Fu);
      n = 2;
    } else if (b >= 0x80) {
      c = 0xFFFD;
    }
    i += n;
    if (c >= 0x10000) {
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

std::string Utf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AddUtf8(static_cast<char32_t>(c), out);
  }
  return out;
}

DosTime ToDosTime(std::int64_t seconds, bool utc) {
  std::tm t{};
  if (!SysCivilTime(seconds, utc, t) || t.tm_year < 80) return DosTime{};  // 1980-01-01 00:00:00
  if (t.tm_year > 207) return DosTime{0xFF9F, 0xBF7D};                     // 2107-12-31 23:59:58
  DosTime d;
  d.date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  d.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  return d;
}

std::int64_t UnixTime(std::uint16_t date, std::uint16_t time, bool utc) {
  const int year = 1980 + (date >> 9);
  const int month = std::clamp((date >> 5) & 15, 1, 12);
  const int day = std::clamp(date & 31, 1, 31);
  const int hour = std::min(time >> 11, 23);
  const int minute = std::min((time >> 5) & 63, 59);
  const int second = std::min((time & 31) * 2, 59);
  const std::int64_t clock = ClockSeconds(year, month, day, hour, minute, second);
  if (utc) return clock;
  // The moment whose local time is `clock`: a guess moved by how far its local time is off.
  // The second guess is right unless the zone's offset changes in between, as it does near a
  // change of the clock; a time the clock skipped ends within the change of it. The zone is
  // read once for the run, where mktime would look at its file again for every file.
  std::int64_t t = clock;
  for (int guess = 0; guess < 3; ++guess) {
    std::tm local{};
    if (!SysCivilTime(t, false, local)) break;
    const std::int64_t seen = ClockSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                           local.tm_hour, local.tm_min, local.tm_sec);
    if (seen == clock) break;
    t += clock - seen;
  }
  return t;
}

}  // namespace quarnel
