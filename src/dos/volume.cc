// A mounted FAT volume: its boot sector and FAT judged, its folders, its paths and names.
#include "dos/volume.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/say.h"
#include "dos/names.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kSector = 512;
// A folder holds at most 65536 entries; a chain longer than that is no folder's.
constexpr std::uint32_t kMostFolderBytes = 65536 * 32;

// A byte of a short name upper-cased as DOS does in the run's code page.
char Upper(char c) {
  return static_cast<char>(UpperByte(static_cast<std::uint8_t>(c), NamesCodePage()));
}

// The UTF-8 `text` as bytes in the run's code page; false where it holds a character that
// the code page does not hold, and so no short name can.
bool CodePageBytes(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    std::uint8_t byte = 0;
    if (!NextChar(text, at, c) || !ByteOf(c, NamesCodePage(), byte)) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

// Fills one field of an 11-byte pattern from `part` (bytes in the code page): * makes the
// rest of the field ?.
void Field(std::string_view part, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < part.size() && i < size; ++i) {
    if (part[i] == '*') {
      for (std::size_t j = i; j < size; ++j) out[j] = '?';
      return;
    }
    out[i] = Upper(part[i]);
  }
}

// Whether the slot holds a short entry (not free, not part of a long name); the caller knows
// it lies before the folder's end.
bool IsShortEntry(const std::uint8_t* slot) { return slot[0] != kSlotFree && slot[11] != 0x0F; }

// The last slot whose entry a change of the slots up to `last` may concern: the short entry
// that the long-name slots after `last` stand before, where one does. The slots after `last`
// are the same before the change and after it, and so is the answer.
std::size_t AffectedEnd(const Folder& folder, std::size_t last) {
  std::size_t i = last + 1;
  while (i < folder.end && i - last <= 32 && folder.SlotBytes(i)[0] != kSlotFree &&
         folder.SlotBytes(i)[11] == 0x0F) {
    ++i;
  }
  return i < folder.end && IsShortEntry(folder.SlotBytes(i)) ? i : last;
}

// Files the names of the entry at `slot` in the folder's index (`in`), or takes them out; the
// label and "." and ".." are not in it.
void IndexEntry(Folder& folder, std::size_t slot, bool in) {
  const std::uint8_t* s = folder.SlotBytes(slot);
  if (!IsShortEntry(s)) return;
  const Entry e = EntryAt(folder, slot);
  if (e.IsLabel() || e.IsDot()) return;
  const std::uint32_t own = NameHash(ShortText(e.name));
  if (in) {
    folder.names.Insert(own, slot);
    if (!e.long_name.empty()) folder.names.Insert(NameHash(e.long_name), slot);
  } else {
    folder.names.Erase(own, slot);
    if (!e.long_name.empty()) folder.names.Erase(NameHash(e.long_name), slot);
  }
}

}  // namespace

Error Mount(const Store& store, const VolumeSpot& spot, Volume& v) {
  const auto unfit = [](std::string what) {
    return Error::Because(Cause::kDamaged, "", std::move(what));
  };
  v = Volume{};
  v.spot = spot;
  std::uint8_t b[kSector];
  if (std::uint64_t{spot.start} + 1 > static_cast<std::uint64_t>(store.length) / kSector) {
    return unfit("its partition starts past the drive's end");
  }
  if (Error e = StoreRead(store, v.Offset(), b, kSector)) {
    return Error::System(
        e.system_error(), "",
        "its boot sector cannot be read (" + std::to_string(e.system_error()) + ")");
  }
  if (std::all_of(b, b + kSector, [](std::uint8_t x) { return x == 0; })) {
    return unfit("no file system: its boot sector is empty");
  }
  v.bpb = ReadBpb(b);
  const Bpb& p = v.bpb;
  const std::uint8_t spc = p.cluster_sectors;
  std::string problem;
  if (p.sector_bytes != kSector) {
    problem =
        "its boot sector gives sectors of " + Plural(p.sector_bytes, "byte", "bytes") + ", not 512";
  } else if (spc == 0 || (spc & (spc - 1)) != 0) {
    // Never 1 here: 1 is a power of two.
    problem = "its boot sector gives " + std::to_string(spc) + " sectors per cluster";
  } else if (p.fat_sectors == 0 || p.root_entries == 0) {
    problem = "FAT32 or no FAT file system at all (no FAT size or root folder in its boot sector)";
  } else if (p.reserved == 0) {
    problem = "its boot sector reserves no sector for itself";
  } else if (p.fats == 0 || p.fats > 2) {
    problem = "its boot sector gives " + std::to_string(p.fats) + " FATs";
  } else if (p.sectors == 0) {
    problem = "its boot sector gives no size";
  }
  if (!problem.empty()) return unfit(std::move(problem));
  v.fat_start = p.reserved;
  v.root_start = v.fat_start + std::uint32_t{p.fats} * p.fat_sectors;
  v.root_sectors = (std::uint32_t{p.root_entries} * 32 + kSector - 1) / kSector;
  v.data_start = v.root_start + v.root_sectors;
  if (v.data_start >= p.sectors) {
    return unfit("its boot sector leaves no room for data");
  }
  v.clusters = (p.sectors - v.data_start) / spc;
  if (v.clusters >= 65525) {
    return unfit("FAT32 (" + Plural(v.clusters, "cluster", "clusters") +
                 "), which DOS before 7.1 cannot read");
  }
  if (v.clusters == 0) {
    return unfit("its boot sector leaves room for no cluster");
  }
  v.fat_bits = v.clusters < 4085 ? 12 : 16;
  if (v.FatSectorBytes() > std::uint64_t{p.fat_sectors} * kSector) {
    return unfit("its FAT of " + Plural(p.fat_sectors, "sector", "sectors") +
                 " is too short for its " + Plural(v.clusters, "cluster", "clusters"));
  }
  if (std::uint64_t{spot.start} + p.sectors > static_cast<std::uint64_t>(store.length) / kSector) {
    return unfit("it reaches past the drive's end");
  }
  // The first FAT is held only while it is decoded and the others are compared with it: a
  // change reads what it writes over again then. A FAT16 is read straight into the entries'
  // room, two bytes an entry, and decoded where it lies.
  const std::size_t fat_read = v.FatSectorBytes();
  const std::size_t count = std::size_t{v.clusters} + 2;
  std::vector<std::uint8_t> fat12;
  std::uint8_t* first = nullptr;
  if (v.fat_bits == 16) {
    v.fat.assign(fat_read / 2, 0);
    first = reinterpret_cast<std::uint8_t*>(v.fat.data());
  } else {
    fat12.assign(fat_read, 0);
    first = fat12.data();
  }
  const auto unreadable = [](const Error& e) {
    return Error::System(e.system_error(), "",
                         "its FAT cannot be read (" + std::to_string(e.system_error()) + ")");
  };
  if (Error e =
          StoreRead(store, v.Offset() + std::uint64_t{v.fat_start} * kSector, first, fat_read)) {
    return unreadable(e);
  }
  // A further copy is compared a stretch at a time, not held whole beside the first.
  constexpr std::size_t kStretch = std::size_t{64} * 1024;
  std::vector<std::uint8_t> other(std::min(fat_read, kStretch));
  for (std::uint32_t copy = 1; copy < p.fats; ++copy) {
    const std::uint64_t at =
        v.Offset() + (std::uint64_t{v.fat_start} + std::uint64_t{copy} * p.fat_sectors) * kSector;
    bool differs = false;
    for (std::size_t done = 0; done < fat_read && !differs; done += other.size()) {
      const std::size_t n = std::min(other.size(), fat_read - done);
      if (Error e = StoreRead(store, at + done, other.data(), n)) return unreadable(e);
      differs = std::memcmp(other.data(), first + done, n) != 0;
    }
    v.others_differ.push_back(differs ? 1 : 0);
  }
  if (v.fat_bits == 16) {
    // Entry n is read from bytes 2n and 2n + 1 before it is written over them.
    for (std::size_t n = 0; n < count; ++n) v.fat[n] = GetFatEntry(first, 16, n);
    v.fat.resize(count);
  } else {
    v.fat = UnpackFat(fat12, v.fat_bits, count);
  }
  return {};
}

std::uint32_t FreeCount(const Volume& v) {
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c < v.clusters + 2; ++c) n += v.fat[c] == 0;
  return n;
}

std::uint64_t SlotOffset(const Volume& v, const Folder& folder, std::size_t i) {
  if (folder.cluster == 0) return v.Offset() + std::uint64_t{v.root_start} * kSector + i * 32;
  const std::size_t per_slots = folder.slots_per;
  return v.ClusterOffset(folder.chain[i / per_slots]) + (i % per_slots) * 32;
}

std::vector<std::uint16_t> ChainOf(const Volume& v, std::uint32_t first, std::size_t most,
                                   bool& whole) {
  return FollowChain(v.fat, v.fat_bits, first, most, whole);
}

Error ReadFolder(const Store& store, const Volume& v, std::uint16_t cluster, Folder& folder) {
  folder = Folder{};
  folder.cluster = cluster;
  if (cluster == 0) {
    folder.slots_per = v.bpb.root_entries;
    folder.bytes.assign(std::size_t{v.bpb.root_entries} * 32, 0);
    return StoreRead(store, v.Offset() + std::uint64_t{v.root_start} * kSector, folder.bytes.data(),
                     folder.bytes.size());
  }
  bool whole = false;
  folder.chain =
      ChainOf(v, cluster, std::max<std::uint32_t>(1, kMostFolderBytes / v.ClusterBytes()), whole);
  folder.broken_chain = !whole;
  folder.slots_per = v.ClusterBytes() / 32;
  folder.bytes.assign(folder.chain.size() * v.ClusterBytes(), 0);
  for (std::size_t i = 0; i < folder.chain.size(); ++i) {
    if (Error e = StoreRead(store, v.ClusterOffset(folder.chain[i]),
                            folder.bytes.data() + i * v.ClusterBytes(), v.ClusterBytes())) {
      return e;
    }
  }
  return {};
}

std::vector<Entry> Entries(const Folder& folder) {
  return ReadEntries(folder.bytes.data(), folder.Slots());
}

Entry EntryAt(const Folder& folder, std::size_t slot) {
  return ReadEntryAt(folder.bytes.data(), slot);
}

void IndexNames(Folder& folder) {
  if (folder.names.Built()) return;
  folder.end = folder.Slots();
  for (std::size_t i = 0; i < folder.Slots(); ++i) {
    if (folder.SlotBytes(i)[0] == kSlotEnd) {
      folder.end = i;
      break;
    }
  }
  // An entry has at most two names, and each takes a slot of its own; room for half as many
  // again keeps the refills, each from the whole folder, to a few as the folder grows.
  std::size_t used = 0;
  std::size_t entries = 0;
  for (std::size_t i = 0; i < folder.end; ++i) {
    used += folder.SlotBytes(i)[0] != kSlotFree;
    entries += IsShortEntry(folder.SlotBytes(i));
  }
  const std::size_t names = std::min(used, 2 * entries);
  folder.names.Reset(names + names / 2 + 16);
  for (std::size_t i = 0; i < folder.end; ++i) IndexEntry(folder, i, true);
}

bool FindNamed(Folder& folder, std::string_view name, Entry& found) {
  bool any = false;
  VisitNamed(folder, name, [&](const Entry& e) {
    if ((!any || e.slot < found.slot) && Named(e, name)) {
      found = e;
      any = true;
    }
  });
  return any;
}

bool ShortNameTaken(Folder& folder, const std::array<char, 11>& name) {
  bool taken = false;
  VisitNamed(folder, ShortText(name), [&](const Entry& e) { taken = taken || e.name == name; });
  return taken;
}

std::array<char, 11> FreeNumberedName(Folder& folder, std::string_view host_name,
                                      const std::set<std::array<char, 11>>& also_taken) {
  const std::array<char, 11> first = NumberedName(host_name, 1);
  const auto known = folder.next_number.find(first);
  int n = known == folder.next_number.end() ? 1 : known->second;
  std::array<char, 11> name = n == 1 ? first : NumberedName(host_name, n);
  while (n < 999999 && (also_taken.count(name) != 0 || ShortNameTaken(folder, name)))
    name = NumberedName(host_name, ++n);
  // Only a start that was found taken is worth remembering.
  if (n > 1) folder.next_number[first] = n;
  return name;
}

Forgotten ForgetNames(Folder& folder, std::size_t first, std::size_t last) {
  Forgotten gone{first, last, {}};
  if (!folder.names.Built()) return gone;
  const std::size_t to = AffectedEnd(folder, last);
  for (std::size_t i = first; i <= to && i < folder.end; ++i) {
    if (!IsShortEntry(folder.SlotBytes(i))) continue;
    const Entry e = EntryAt(folder, i);
    if (std::find(e.name.begin(), e.name.end(), '~') != e.name.end())
      gone.numbered.push_back(e.name);
    IndexEntry(folder, i, false);
  }
  return gone;
}

void LearnNames(Folder& folder, const Forgotten& gone) {
  if (!folder.names.Built()) return;
  const std::size_t to = AffectedEnd(folder, gone.last);
  std::vector<std::array<char, 11>> numbered;
  for (std::size_t i = gone.first; i <= to && i < folder.end; ++i) {
    if (!IsShortEntry(folder.SlotBytes(i))) continue;
    if (folder.names.Full()) {
      // A larger table, filled from the folder as it now reads, this entry too.
      folder.names = NameIndex{};
      IndexNames(folder);
      numbered.clear();
      for (std::size_t k = gone.first; k <= to && k < folder.end; ++k) {
        if (IsShortEntry(folder.SlotBytes(k))) numbered.push_back(EntryAt(folder, k).name);
      }
      break;
    }
    IndexEntry(folder, i, true);
    numbered.push_back(EntryAt(folder, i).name);
  }
  // A numbered name that went frees its number for the next name of its start.
  for (const std::array<char, 11>& name : gone.numbered) {
    if (std::find(numbered.begin(), numbered.end(), name) == numbered.end()) {
      folder.next_number.clear();
      break;
    }
  }
}

std::string ShortName(const std::array<char, 11>& name) { return Escaped(ShortText(name)); }

bool EndsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

DosPath SplitPath(std::string_view text) {
  DosPath path;
  path.folder = EndsInSeparator(text);
  if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) {
    path.letter = static_cast<char>(text[0] & ~0x20);
    text.remove_prefix(2);
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (i > start) path.parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return path;
}

bool Named(const Entry& entry, std::string_view part) {
  return SameShortName(entry.name, part) ||
         (!entry.long_name.empty() && FoldName(entry.long_name) == FoldName(part));
}

bool Wild(std::string_view part) { return part.find_first_of("*?") != std::string_view::npos; }

bool Matches(const std::array<char, 11>& name, std::string_view text) {
  if (text == "*" || text == "*.*") return true;
  std::string bytes;
  if (!CodePageBytes(text, bytes)) return false;
  const std::string_view pattern = bytes;
  char want[11];
  const std::size_t dot = pattern.rfind('.');
  Field(pattern.substr(0, dot), want, 8);
  // A pattern without a dot takes any extension, as DIR reads one: H* is H*.*; "*." then
  // names those without one.
  Field(dot == std::string_view::npos ? std::string_view("*") : pattern.substr(dot + 1), want + 8,
        3);
  for (int i = 0; i < 11; ++i) {
    if (want[i] != '?' && want[i] != Upper(name[i])) return false;
  }
  return true;
}

}  // namespace quarnel
