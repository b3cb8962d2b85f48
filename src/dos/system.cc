// A DOS system put onto a volume from the host: read, told, planned and written.
#include "dos/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

#include "base/say.h"
#include "base/system.h"
#include "dos/boot/loadercode.h"
#include "dos/check.h"

namespace quarnel {
namespace {

// Recognises a DOS by the names of its system files, both in a source on the host and in the root
// folder of a volume. A source, floppy image or folder, is read whole into a SystemSource by way
// of PickSystem. PlanSystem then weighs it against what FindSystem tells of the volume, and either
// refuses or collects the new FAT links, root entries and data in a Change and the boot sector in
// a SystemPlan. PutSystem takes both afterwards and writes the boot sector last.
constexpr std::size_t kSector = 512;
// The largest system file read from a source: a kernel is far smaller.
constexpr std::int64_t kMostSystemBytes = std::int64_t{1} << 20;
// The most that our FreeDOS loader reads: whole clusters from 0060:0000 up to 27000h.
constexpr std::uint32_t kMostKernelBytes = 0x27000 - 0x600;
// The loaders' code and the jump in front of the BPB: what SYS writes of the boot sector.
constexpr std::size_t kJumpBytes = 3;
constexpr std::size_t kCodeStart = 62;
// The code fills bytes 62 to 509, which is 448 bytes. Bytes 3 to 61, where the BPB lies, belong to
// the volume and are not taken from a loader.
constexpr std::size_t kCodeEnd = 510;

// Written as a folder entry stores it: eight bytes of name and three of extension, padded with
// spaces, without the dot.
constexpr char kCommandCom[] = "COMMAND COM";

// A DOS and the names of its system files, in the order SYS places them.
struct Known {
  DosKind kind;
  const char* first;
  const char* second;  // nullptr where the DOS has one file
};
// The order decides where files of several systems lie together: the first DOS whose kernel files
// are all there wins, so IO.SYS and MSDOS.SYS beside KERNEL.SYS count as MS-DOS.
constexpr Known kKnown[] = {
    {DosKind::kMsDos, "IO      SYS", "MSDOS   SYS"},
    {DosKind::kPcDos, "IBMBIO  COM", "IBMDOS  COM"},
    {DosKind::kFreeDos, "KERNEL  SYS", nullptr},
};

// True for the systems whose two files must lie in root entries 0 and 1, the first of them from
// cluster 2 on. FreeDOS has one kernel file, which may lie elsewhere.
bool Pair(DosKind kind) { return kind == DosKind::kMsDos || kind == DosKind::kPcDos; }

// Compares all 11 bytes exactly, so `text` must be in capitals and padded with spaces.
bool SameName(const std::array<char, 11>& name, const char* text) {
  return std::memcmp(name.data(), text, 11) == 0;
}

// Changes only the letters a to z, whatever the host's locale is.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A host name as the 11 bytes of an 8.3 name, in capitals; false where it is no 8.3 name.
bool HostName83(std::string_view host, std::array<char, 11>& name) {
  name.fill(' ');
  const std::size_t dot = host.find('.');
  const std::string_view base = host.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : host.substr(dot + 1);
  // Judges lengths and dots only, not the characters: "io.sys" becomes "IO      SYS", while
  // ".profile" has an empty base and "a.b.c" a second dot, so both are turned down.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != ext.npos) return false;
  for (std::size_t i = 0; i < base.size(); ++i) name[i] = Upper(base[i]);
  for (std::size_t i = 0; i < ext.size(); ++i) name[8 + i] = Upper(ext[i]);
  return true;
}

const char* const kWhatToGive =
    "give a DOS boot floppy image, or a folder with IO.SYS and MSDOS.SYS, IBMBIO.COM and "
    "IBMDOS.COM, or KERNEL.SYS, each with COMMAND.COM";

// The names a source holds, as a refusal lists them: at most ten.
std::string Listed(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 10) text += " and " + std::to_string(names.size() - 10) + " more";
  return text;
}

// A file of the source: its name and where its bytes come from.
struct Held {
  std::array<char, 11> name{};
  std::string shown;  // "IO.SYS"
  // Position in the list that the source's reader made, either the root's entries or the host's
  // names; the `read` callback finds the file again by it.
  std::size_t index = 0;
};

// Tells the DOS among `held` and picks its files into `source`, or refuses naming what the
// source holds. `read` fills one file's bytes, attributes and time.
template <typename Read>
Error PickSystem(const std::vector<Held>& held, SystemSource& source, Read read) {
  const auto find = [&](const char* name) -> const Held* {
    for (const Held& h : held) {
      if (SameName(h.name, name)) return &h;
    }
    return nullptr;
  };
  std::vector<std::string> names;
  names.reserve(held.size());
  for (const Held& h : held) names.push_back(h.shown);
  for (const Known& k : kKnown) {
    const Held* first = find(k.first);
    const Held* second = k.second ? find(k.second) : nullptr;
    // Half a pair is no system: with IO.SYS but no MSDOS.SYS the search goes on to the next DOS.
    if (first == nullptr || (k.second != nullptr && second == nullptr)) continue;
    const Held* command = find(kCommandCom);
    // Once the kernel files are complete, a missing COMMAND.COM ends the search with a refusal;
    // the DOSes further down the table are not tried.
    if (command == nullptr) {
      return Error::Because(Cause::kRefused, source.name,
                            "holds " + std::string(DosKindName(k.kind)) + " (" + first->shown +
                                (second ? " and " + second->shown : std::string()) +
                                ") but no COMMAND.COM, which goes with it; add it, or give "
                                "the DOS's own boot floppy");
    }
    // Must be set before the files are read: the reader for host folders looks at the kind to
    // choose each file's attributes.
    source.kind = k.kind;
    // PlanSystem relies on this order: the kernel files come first, at index 0 and 1 for a pair,
    // and COMMAND.COM last.
    for (const Held* h : {first, second, command}) {
      if (h == nullptr) continue;
      SystemFile file;
      file.name = h->name;
      if (Error e = read(*h, file)) return e;
      source.files.push_back(std::move(file));
    }
    return {};
  }
  return Error::Because(
      Cause::kRefused, source.name,
      "holds no DOS system that sys knows (it holds " + Listed(names) + "); " + kWhatToGive);
}

Error ReadFloppy(const std::string& path, const FileInfo& info, SystemSource& source) {
  SysResult r = Uninterrupted([&] { return SysOpenExisting(path, false); });
  if (r.error != 0) return Error::System(r.error, path, "");
  File file(static_cast<int>(r.value));
  const auto refuse = [&](const std::string& why) {
    return Error::Because(Cause::kRefused, path,
                          "not a DOS boot floppy image nor a folder (" + why + "); " + kWhatToGive);
  };
  if (info.size < std::int64_t{kSector}) return refuse("shorter than a sector");
  // Base 0, because a floppy image starts with its boot sector, where a drive image has 512 bytes
  // in front of its drive area.
  Store store{path, file.fd(), 0, info.size, 0};
  std::uint8_t first[kSector];
  if (Error e = StoreRead(store, 0, first, kSector)) return e;
  // Looked for before mounting, so that this kind of image gets a refusal that says what it is,
  // not a complaint about its first sector.
  if (std::memcmp(first, "ABOOT", 5) == 0) {
    return Error::Because(Cause::kRefused, path,
                          "an AutoBoot image, not a boot floppy; give the image of the DOS's "
                          "boot floppy, or a folder with its system files");
  }
  VolumeSpot spot;
  spot.letter = 'A';
  spot.start = 0;
  // Part of a sector at the end is not counted, and the number is capped to what 32 bits hold. An
  // image of 1,474,560 bytes gives 2880 sectors.
  spot.count = static_cast<std::uint32_t>(std::min<std::int64_t>(info.size / 512, 0xFFFFFFFF));
  Volume v;
  if (Error e = Mount(store, spot, v)) return refuse("its first sector: " + e.what());
  Folder root;
  if (Error e = ReadFolder(store, v, 0, root)) return e;
  const std::vector<Entry> entries = Entries(root);
  std::vector<Held> held;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.IsLabel() || e.IsFolder() || e.IsDot()) continue;
    held.push_back({e.name, ShortName(e.name), i});
  }
  source.floppy = true;
  return PickSystem(held, source, [&](const Held& h, SystemFile& out) -> Error {
    const Entry& e = entries[h.index];
    // Keeps read-only, hidden, system and archive, and drops all other bits.
    out.attributes = e.attributes & 0x27;
    out.written = DosTime{e.date, e.time};
    // Checked before the cluster count is worked out, so neither the sum below nor the buffer can
    // grow beyond about 1 MiB and a cluster.
    if (e.size > kMostSystemBytes) {
      return Error::Because(Cause::kRefused, path, h.shown + " is too large for a system file");
    }
    const std::uint32_t cb = v.ClusterBytes();
    // Rounded up: 1000 bytes in clusters of 512 need 2. An empty file needs none, and its chain is
    // then not followed at all.
    const std::size_t need = (e.size + cb - 1) / cb;
    bool whole = false;
    const std::vector<std::uint16_t> chain =
        need == 0 ? std::vector<std::uint16_t>{} : ChainOf(v, e.cluster, need, whole);
    if (chain.size() < need) {
      return Error::Because(Cause::kDamaged, path,
                            "its " + h.shown + " is damaged: its chain is shorter than its size");
    }
    out.bytes.assign(need * cb, 0);
    for (std::size_t k = 0; k < need; ++k) {
      if (Error err = StoreRead(store, v.ClusterOffset(chain[k]), out.bytes.data() + k * cb, cb)) {
        return err;
      }
    }
    // Whole clusters were read; what lies behind the file's end in the last one is cut off here.
    out.bytes.resize(e.size);
    return {};
  });
}

struct Listing {
  std::vector<std::string> names;
};

Error ReadHostFolder(const std::string& path, bool utc, SystemSource& source) {
  Listing listing;
  SysResult r = Uninterrupted([&] {
    listing.names.clear();  // a listing that a signal cut short starts again
    return SysListFolder(
        path,
        [](void* context, std::string_view name) {
          static_cast<Listing*>(context)->names.emplace_back(name);
        },
        &listing);
  });
  if (r.error != 0) return Error::System(r.error, path, "reading the folder failed");
  // Makes the choice independent of the order in which the host lists names. Where two names
  // differ only in case, the first in byte order is taken, so IO.SYS goes before io.sys.
  std::sort(listing.names.begin(), listing.names.end());
  std::vector<Held> held;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    Held h;
    // A name that does not fit 8.3 cannot be a system file; it is missing from the list in a
    // refusal as well.
    if (!HostName83(listing.names[i], h.name)) continue;
    h.shown = listing.names[i];
    h.index = i;
    held.push_back(h);
  }
  return PickSystem(held, source, [&](const Held& h, SystemFile& out) -> Error {
    const std::string file = path + "/" + listing.names[h.index];
    FileInfo info;
    // A signal can interrupt the query, which then has to be asked again and not taken for an
    // unreadable file.
    do {
      info = SysFileInfo(file);
    } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
    if (info.kind == FileKind::kUnreadable) return Error::System(info.error, file, "");
    if (info.kind != FileKind::kFile) {
      return Error::Because(Cause::kRefused, file, "not a regular file");
    }
    // Checked before the buffer is made, so a huge file is refused without taking memory for it.
    if (info.size > kMostSystemBytes) {
      return Error::Because(Cause::kRefused, file, "too large for a system file");
    }
    // The kernel's files of MS-DOS and PC-DOS are read-only, hidden and system, as SYS makes
    // them; the others keep the archive bit that a copy gives.
    const bool kernel = Pair(source.kind) && !SameName(h.name, kCommandCom);
    // 0x07 is read-only, hidden and system together.
    out.attributes = kernel ? 0x07 : kAttrArchive;
    out.written = ToDosTime(info.modified, utc);
    out.bytes.assign(static_cast<std::size_t>(info.size), 0);
    SysResult opened = Uninterrupted([&] { return SysOpenExisting(file, false); });
    if (opened.error != 0) return Error::System(opened.error, file, "");
    File f(static_cast<int>(opened.value));
    if (info.size > 0) {
      // The buffer has the size asked for earlier. If the file has shrunk since, the read runs
      // into its end and returns EIO, told here as a file that changed; if it has grown, only the
      // first `size` bytes are taken.
      if (int e = ReadExactly(f.fd(), out.bytes.data(), out.bytes.size(), 0)) {
        return e == EIO ? Error::Because(Cause::kDamaged, file,
                                         "shorter than it was; it changed while being read")
                        : Error::System(e, file, "reading failed");
      }
    }
    return f.Close(file);
  });
}

std::string SlotName(const std::vector<Entry>& root, std::size_t slot) {
  for (const Entry& e : root) {
    // An entry covers the slots `first` to `slot`, with its long name in front of the short one,
    // so a slot of the long name also leads to the file.
    if (slot < e.first || slot > e.slot) continue;
    return e.IsLabel() ? std::string("the volume label") : ShortName(e.name);
  }
  return "a slot in use";
}

// Which clusters an entry owns (`owned`, one per cluster), and the paths of the files and
// folders that own any of `clusters`.
Error OwnersOf(const Store& store, const Volume& v, const std::set<std::uint16_t>& clusters,
               std::vector<std::uint8_t>& owned, std::vector<std::string>& owners) {
  // Indexed by cluster number, and numbering starts at 2, hence two more places than there are
  // clusters.
  owned.assign(std::size_t{v.clusters} + 2, 0);
  // Walks the tree level by level from the root, which goes by cluster 0; each waiting folder
  // carries its path, ready to be put in front of the names found in it.
  std::deque<std::pair<std::uint16_t, std::string>> pending{{0, RootPath(v)}};
  while (!pending.empty()) {
    const auto [cluster, path] = pending.front();
    pending.pop_front();
    Folder f;
    if (Error e = ReadFolder(store, v, cluster, f)) return e;
    for (const Entry& e : Entries(f)) {
      // The dot entries point back to the folder itself and its parent, so following them would
      // never end. Labels and empty files own no cluster.
      if (e.IsLabel() || e.IsDot() || e.cluster == 0) continue;
      bool whole = false;
      bool owns = false;
      for (std::uint16_t k : ChainOf(v, e.cluster, v.clusters, whole)) {
        owned[k] = 1;
        // A path is listed once, however many of the wanted clusters it owns, but each cluster of
        // its chain is marked in `owned`.
        owns |= clusters.count(k) > 0;
      }
      const std::string name = path + ShortName(e.name);
      if (owns) owners.push_back(name);
      if (e.IsFolder()) pending.emplace_back(e.cluster, name + "\\");
    }
  }
  return {};
}

// MS-DOS and PC-DOS share one loader; FreeDOS has its own.
const std::uint8_t* LoaderOf(DosKind kind) {
  return kind == DosKind::kFreeDos ? kFreeDosLoaderCode : kMsDosLoaderCode;
}

std::string Letter(const Volume& v) { return std::string(1, v.spot.letter) + ":"; }

// Rounds up: 2049 bytes in clusters of 2048 take 2, and 0 bytes take none.
std::uint32_t ClustersFor(std::size_t bytes, std::uint32_t cluster_bytes) {
  return static_cast<std::uint32_t>((bytes + cluster_bytes - 1) / cluster_bytes);
}

// The caller passes cluster 0 for an empty file, which has no chain.
FolderEntry EntryOf(const SystemFile& file, std::uint16_t cluster) {
  FolderEntry entry;
  entry.name = file.name;
  entry.attributes = file.attributes;
  entry.written = file.written;
  entry.cluster = cluster;
  entry.size = static_cast<std::uint32_t>(file.bytes.size());
  return entry;
}

// Whether the bytes at `chain` of the volume are those of `file`.
Error SameBytes(const Store& store, const Volume& v, const std::vector<std::uint16_t>& chain,
                const SystemFile& file, bool& same) {
  same = false;
  const std::uint32_t cb = v.ClusterBytes();
  // With equal counts `k * cb` stays below the file's size, so the subtraction in the loop cannot
  // wrap.
  if (chain.size() != ClustersFor(file.bytes.size(), cb)) return {};
  std::vector<std::uint8_t> bytes(cb);
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (Error e = StoreRead(store, v.ClusterOffset(chain[k]), bytes.data(), cb)) return e;
    // In the last cluster only the file's own bytes count; whatever follows them on the disk makes
    // no difference.
    const std::size_t n = std::min<std::size_t>(cb, file.bytes.size() - k * cb);
    if (std::memcmp(bytes.data(), file.bytes.data() + k * cb, n) != 0) return {};
  }
  same = true;
  return {};
}

// Whether `chain` runs from `first` on without a gap.
bool Contiguous(const std::vector<std::uint16_t>& chain, std::uint32_t first) {
  // An empty chain passes too, so callers ask separately whether the file has any bytes. From 2
  // on, the chain 2, 3, 4 passes and 2, 4 fails at its second link.
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (chain[k] != first + k) return false;
  }
  return true;
}

}  // namespace

std::string_view DosKindName(DosKind kind) {
  switch (kind) {
    case DosKind::kMsDos:
      return "MS-DOS";
    case DosKind::kPcDos:
      return "PC-DOS";
    case DosKind::kFreeDos:
      return "FreeDOS";
    case DosKind::kNone:
      break;
  }
  return "no DOS";
}

Error ReadSystemSource(const std::string& path, bool utc, SystemSource& source) {
  // Clears what an earlier call left, since the files found are appended.
  source = SystemSource{};
  source.name = path;
  FileInfo info;
  do {
    info = SysFileInfo(path);
  } while (info.kind == FileKind::kUnreadable && info.error == EINTR);
  switch (info.kind) {
    case FileKind::kFolder:
      return ReadHostFolder(path, utc, source);
    case FileKind::kFile:
      return ReadFloppy(path, info, source);
    case FileKind::kMissing:
    case FileKind::kBrokenLink:
      return Error::Because(Cause::kNotFound, path, "no such file or folder");
    case FileKind::kUnreadable:
      return Error::System(info.error, path, "");
    default:
      break;
  }
  return Error::Because(Cause::kRefused, path,
                        std::string("neither a floppy image nor a folder; ") + kWhatToGive);
}

SystemFound FindSystem(const Volume& v, const std::vector<Entry>& root, const std::uint8_t* boot) {
  SystemFound found;
  const auto find = [&](const char* name) -> const Entry* {
    for (const Entry& e : root) {
      if (!e.IsLabel() && !e.IsFolder() && SameName(e.name, name)) return &e;
    }
    return nullptr;
  };
  for (const Known& k : kKnown) {
    const Entry* first = find(k.first);
    const Entry* second = k.second ? find(k.second) : nullptr;
    if (first == nullptr || (k.second != nullptr && second == nullptr)) continue;
    found.kind = k.kind;
    found.files.push_back(*first);
    if (second) found.files.push_back(*second);
    const std::uint8_t* loader = LoaderOf(k.kind);
    // The BPB between the two compared parts is left out because it differs from volume to volume.
    found.ours = std::memcmp(boot, loader, kJumpBytes) == 0 &&
                 std::memcmp(boot + kCodeStart, loader + kCodeStart, kCodeEnd - kCodeStart) == 0;
    // A DOS's own boot sector names the file it loads, in the code behind the BPB.
    const std::uint8_t* code = boot + 36;
    const std::uint8_t* end = boot + kCodeEnd;
    // Searches bytes 36 to 509 for the 11 bytes of the first file's name, in the padded form a
    // folder entry has.
    const bool named = std::search(code, end, k.first, k.first + 11) != end;
    bool placed = boot[510] == 0x55 && boot[511] == 0xAA;
    const std::uint32_t cb = v.ClusterBytes();
    bool whole = false;
    const std::vector<std::uint16_t> chain =
        first->size == 0 ? std::vector<std::uint16_t>{}
                         : ChainOf(v, first->cluster, ClustersFor(first->size, cb), whole);
    // An empty first file, or a chain that ends before its size is covered, cannot be loaded.
    placed = placed && first->size > 0 && chain.size() == ClustersFor(first->size, cb);
    if (second != nullptr) {
      // Entries 0 and 1, the first from the first data cluster on, in one piece.
      placed = placed && first->first == 0 && first->slot == 0 && second->slot == 1 &&
               second->first == 1 && Contiguous(chain, 2);
    } else if (found.ours) {
      // Our FreeDOS loader reads whole clusters, so the limit applies to the clusters taken and
      // not to the file's size. Under another boot sector this limit is not asked about.
      placed = placed && chain.size() * cb <= kMostKernelBytes;
    }
    found.loads = (found.ours || named) && placed;
    return found;
  }
  return found;
}

// Reads the root folder and the boot sector straight from the drive, so it tells the state on the
// disk and not that of a change being planned.
Error ReadSystem(const Store& store, const Volume& v, SystemFound& found) {
  Folder root;
  if (Error e = ReadFolder(store, v, 0, root)) return e;
  std::uint8_t boot[kSector];
  if (Error e = StoreRead(store, v.Offset(), boot, kSector)) return e;
  found = FindSystem(v, Entries(root), boot);
  return {};
}

Error PlanSystem(Changing& c, const SystemSource& source, const SystemRequest& request,
                 Change& change, SystemPlan& plan) {
  Volume& v = c.v;
  const Store& store = c.s.image.store;
  const std::string& image = store.name;
  const std::string x = Letter(v);
  const std::string dos(DosKindName(source.kind));
  const auto refuse = [&](const std::string& why) {
    // The promise at the end holds because writing is left to PutSystem. The FAT in memory and
    // `change` may already be altered when a later check refuses, so after an error the caller
    // must not commit them.
    return Error::Because(Cause::kRefused, image, x + " " + why + "; nothing was changed");
  };
  plan = SystemPlan{};
  plan.kind = source.kind;

  // The volume the drive boots from: the active primary partition.
  char active = 0;
  for (const TableEntry& e : c.s.drive.entries) {
    // Only the first partition table decides what boots. The letter stays 0 where no partition is
    // active, or where the active one is no volume with a letter.
    if (e.table != 0 || !e.active) continue;
    for (const VolumeSpot& spot : c.s.drive.spots) {
      if (!spot.logical && spot.start == e.start) active = spot.letter;
    }
  }
  const bool boots = active == v.spot.letter;
  if (!boots && !request.any_volume) {
    return refuse(std::string("is not the volume the drive boots from (") +
                  (active ? std::string("that is ") + active + ":, the active partition"
                          : std::string("no partition is active")) +
                  "): a system there would not start; --any-volume puts it there all the same");
  }
  if (boots) {
    const Geometry& g = c.s.image.geometry;
    // A loader works out disk addresses from these BPB fields, so they must agree with the drive.
    // A volume put up with --any-volume that does not boot the drive skips this check.
    if (v.bpb.hidden != v.spot.hidden || v.bpb.heads != g.heads ||
        v.bpb.track_sectors != g.sectors) {
      return refuse(
          "has a boot sector whose BPB does not fit the drive (hidden sectors, heads or sectors "
          "per track; quarnel-drive info tells which): a loader would read the wrong sectors. "
          "Format the drive with quarnel-format");
    }
  }

  Folder* root = nullptr;
  if (Error e = FolderAt(change, 0, root)) return e;
  // A snapshot from before any change. `removed` and `lookup` point into it, so it has to stay as
  // it is while the slots of `root` are rewritten below.
  const std::vector<Entry> entries = Entries(*root);
  std::uint8_t boot[kSector];
  if (Error e = StoreRead(store, v.Offset(), boot, kSector)) return e;
  const SystemFound there = FindSystem(v, entries, boot);
  // Replacing one DOS with another needs `overwrite`; putting the same DOS there again, in
  // whatever release, does not.
  if (there.kind != DosKind::kNone && there.kind != source.kind && !request.overwrite) {
    std::string names;
    for (const Entry& e : there.files) names += (names.empty() ? "" : ", ") + ShortName(e.name);
    return refuse("holds " + std::string(DosKindName(there.kind)) + " already (" + names +
                  "); --overwrite replaces it with " + dos);
  }
  const std::uint32_t cb = v.ClusterBytes();
  // Finds folders as well, unlike the search in FindSystem; the check below depends on that to
  // notice a folder that bears a system file's name.
  const auto lookup = [&](const std::array<char, 11>& name) -> const Entry* {
    for (const Entry& e : entries) {
      if (!e.IsLabel() && !e.IsDot() && e.name == name) return &e;
    }
    return nullptr;
  };
  // The files of the system there that the new one does not take over by name go.
  std::vector<const Entry*> removed;
  for (const Entry& old : there.files) {
    const bool kept = std::any_of(source.files.begin(), source.files.end(),
                                  [&](const SystemFile& f) { return f.name == old.name; });
    // Going from MS-DOS to PC-DOS, IO.SYS and MSDOS.SYS end up here. COMMAND.COM is not among the
    // files found, and is replaced by name further down.
    if (!kept) removed.push_back(lookup(old.name));
  }
  for (const SystemFile& f : source.files) {
    const Entry* e = lookup(f.name);
    if (e != nullptr && e->IsFolder()) {
      return refuse("holds a folder " + ShortName(f.name) + " where " + dos +
                    " needs its file; rename it (quarnel-drive mv)");
    }
  }

  std::size_t next = 0;  // the source's next file to place
  if (Pair(source.kind)) {
    const SystemFile& io = source.files[0];
    const SystemFile& msdos = source.files[1];
    const std::uint32_t n1 = ClustersFor(io.bytes.size(), cb);
    const std::uint32_t n2 = ClustersFor(msdos.bytes.size(), cb);
    // The same files where SYS puts them already: only their entries and the boot sector.
    bool in_place = false;
    if (there.kind == source.kind && there.files[0].slot == 0 && there.files[1].slot == 1) {
      bool whole = false;
      // Asks for one cluster more than the file needs, so that a chain too long for it shows as a
      // different count in SameBytes.
      const std::vector<std::uint16_t> c1 = ChainOf(v, there.files[0].cluster, n1 + 1, whole);
      const std::vector<std::uint16_t> c2 = ChainOf(v, there.files[1].cluster, n2 + 1, whole);
      bool same1 = false;
      bool same2 = false;
      // Only the first file has to run without a gap from cluster 2; the second may lie anywhere
      // as long as its bytes agree. The test of `n1` is needed because an empty chain counts as
      // contiguous.
      if (n1 > 0 && Contiguous(c1, 2)) {
        if (Error e = SameBytes(store, v, c1, io, same1)) return e;
        if (Error e = SameBytes(store, v, c2, msdos, same2)) return e;
      }
      // The sizes are compared as well, because SameBytes looks only at as many bytes as the
      // source's file has, and an entry could give another size over the same clusters.
      in_place = same1 && same2 && there.files[0].size == io.bytes.size() &&
                 there.files[1].size == msdos.bytes.size();
      if (in_place) {
        // The entries are written anew with their old clusters, which brings the attributes and
        // times of the source without copying any data.
        std::uint8_t slot[32];
        PutEntry(StoredName(EntryOf(io, there.files[0].cluster)), slot);
        SetSlot(change, *root, 0, slot);
        PutEntry(StoredName(EntryOf(msdos, there.files[1].cluster)), slot);
        SetSlot(change, *root, 1, slot);
        plan.lines.push_back("kept " + RootPath(v) + ShortName(io.name) + " and " +
                             ShortName(msdos.name) + ": the same files, where " + dos +
                             " wants them");
      }
    }
    if (!in_place) {
      // Entries 0 and 1: free, or held by a system file that goes.
      std::vector<std::string> taken;
      // Recognises an entry of the old system by its slot, since those entries are removed before
      // the new ones go in.
      const auto goes = [&](const Entry& e) {
        return std::any_of(there.files.begin(), there.files.end(),
                           [&](const Entry& o) { return o.slot == e.slot; });
      };
      for (std::size_t s = 0; s < kSystemEntries && s < root->Slots(); ++s) {
        const std::uint8_t first = root->SlotBytes(s)[0];
        if (first == kSlotEnd || first == kSlotFree) continue;
        const auto owner = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
          return s >= e.first && s <= e.slot;
        });
        if (owner != entries.end() && goes(*owner)) continue;
        const std::string name = SlotName(entries, s);
        // A long name can cover both slots, and its file should be named only once.
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) taken.push_back(name);
      }
      // One slot more than the pair needs, for the entry or the end mark that follows it.
      if (root->Slots() < kSystemEntries + 1) return refuse("has too small a root folder");
      if (!taken.empty()) {
        std::string names;
        for (const std::string& t : taken) names += (names.empty() ? "" : ", ") + t;
        return refuse("holds " + names + " in root entries 0 and 1, where " + dos + " needs " +
                      ShortName(io.name) + " and " + ShortName(msdos.name) +
                      " as its SYS places them; move those files into a folder (quarnel-drive "
                      "mv) and run sys again");
      }
      // The first clusters, from the first data cluster on: free.
      if (std::uint64_t{n1} + n2 > v.clusters) {
        return refuse("is too small for " + ShortName(io.name) + " and " + ShortName(msdos.name));
      }
      std::set<std::uint16_t> busy;
      // A cluster is free only where its FAT entry is 0. With 20 and 19 clusters for the two
      // files, the range is 2 to 40.
      for (std::uint32_t k = 2; k < 2 + n1 + n2; ++k) {
        if (v.fat[k] != 0) busy.insert(static_cast<std::uint16_t>(k));
      }
      if (!busy.empty()) {
        std::vector<std::uint8_t> owned;
        std::vector<std::string> owners;
        if (Error e = OwnersOf(store, v, busy, owned, owners)) return e;
        // The old system's files count as owners too: their root entries may be taken over, but
        // clusters they hold in this range lead to a refusal.
        if (!owners.empty()) {
          std::string names;
          for (const std::string& o : owners) names += (names.empty() ? "" : ", ") + o;
          return refuse("has its first clusters (2 to " + std::to_string(1 + n1 + n2) +
                        ") taken by " + names + ", where " + dos + " needs " + ShortName(io.name) +
                        " in one piece from the first; move those files away (quarnel-drive "
                        "get, then rm; a system file needs attrib -R -H -S first) and run sys "
                        "again");
        }
        // Lost clusters there (a run cut before its entries) are no one's: they are taken
        // over, and a lost chain elsewhere that leads into them ends before them.
        for (std::uint32_t k = 2; k < v.clusters + 2; ++k) {
          // With the range 2 to 40, a lost cluster 100 that leads to 30 gets an end mark, so it
          // does not run into the new file there.
          const bool into = v.fat[k] >= 2 && v.fat[k] < 2 + n1 + n2 && !v.Ends(v.fat[k]);
          if (!owned[k] && into && k >= 2 + n1 + n2) v.fat[k] = v.EndMark();
        }
      }
      // The old system's entries go first: the new pair may take their slots.
      for (const Entry& old : there.files) RemoveEntry(change, *root, old);
      // Finds the first slot with an end mark, or the slot count where there is none. It has to be
      // known before slots 0 and 1 are overwritten, as the mark may be in one of them.
      std::size_t end = root->Slots();
      for (std::size_t s = 0; s < root->Slots() && end == root->Slots(); ++s) {
        if (root->SlotBytes(s)[0] == kSlotEnd) end = s;
      }
      // Runs on across both files, so the second starts right behind the first: with 20 and 19
      // clusters they take 2 to 21 and 22 to 40.
      std::uint32_t at = 2;
      for (std::size_t i = 0; i < 2; ++i) {
        const SystemFile& f = source.files[i];
        const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
        DataCopy copy;
        for (std::uint32_t k = 0; k < n; ++k) {
          copy.chain.push_back(static_cast<std::uint16_t>(at + k));
          // Each cluster links to the next and the last gets the end mark. An empty file makes no
          // link, and its entry gets cluster 0.
          v.fat[at + k] = k + 1 < n ? static_cast<std::uint16_t>(at + k + 1) : v.EndMark();
        }
        copy.size = static_cast<std::int64_t>(f.bytes.size());
        copy.bytes = f.bytes;
        std::uint8_t slot[32];
        PutEntry(StoredName(EntryOf(f, n == 0 ? 0 : static_cast<std::uint16_t>(at))), slot);
        SetSlot(change, *root, i, slot);
        if (n > 0) change.copies.push_back(std::move(copy));
        plan.lines.push_back("put " + ShortName(f.name) + " to " + RootPath(v) + ShortName(f.name) +
                             (i == 0 ? ", from the first data cluster" : ""));
        at += n;
      }
      // Where the root ended in entries 0 and 1, it must still end behind them.
      if (end < kSystemEntries && root->Slots() > kSystemEntries &&
          root->SlotBytes(kSystemEntries)[0] != kSlotEnd) {
        // Nothing behind an end mark counts, so slot 2 may hold old bytes; with the mark
        // overwritten they would turn up as an entry.
        const std::uint8_t zero[32] = {};
        SetSlot(change, *root, kSystemEntries, zero);
      }
    }
    next = 2;
  }
  change.keep_room = true;

  // The rest anywhere, whole: a file of the same name is replaced, its old chain freed once
  // the new entry is on the disk. FreeDOS keeps out of the room for MS-DOS's files where the
  // volume has the room to.
  std::uint32_t need = 0;
  // Counts only the files still to be placed: for a pair that is COMMAND.COM alone, for FreeDOS
  // the kernel too.
  for (std::size_t i = next; i < source.files.size(); ++i) {
    need += ClustersFor(source.files[i].bytes.size(), cb);
  }
  // First counted with the room for the pair kept free; if that is not enough the room is given up
  // and the clusters are counted again, and only then is it a refusal. The chains of files about
  // to be replaced are not free yet and do not help.
  if (FreeClusters(change) < need) change.keep_room = false;
  if (FreeClusters(change) < need) {
    return refuse("has too little room: " + dos + " needs " +
                  Plural(std::uint64_t{need} * cb, "byte", "bytes") + " more, " +
                  std::to_string(std::uint64_t{FreeClusters(change)} * cb) +
                  " are free; remove files to make room");
  }
  // For a pair this is already done: either its files were kept in place, or the old entries were
  // all removed before the new ones went in.
  if (!Pair(source.kind)) {
    for (const Entry* e : removed) RemoveEntry(change, *root, *e);
  }
  for (std::size_t i = next; i < source.files.size(); ++i) {
    const SystemFile& f = source.files[i];
    // Whole clusters count here: with clusters of 8192 bytes, 19 make 155,648 and fit below
    // 158,208, but a kernel of 156,000 bytes takes 20 and is refused.
    if (source.kind == DosKind::kFreeDos && i == 0 &&
        std::uint64_t{ClustersFor(f.bytes.size(), cb)} * cb > kMostKernelBytes) {
      return refuse("has clusters of " + Plural(cb, "byte", "bytes") + ", in which " +
                    ShortName(f.name) + " of " + Plural(f.bytes.size(), "byte", "bytes") +
                    " takes more than the " + Plural(kMostKernelBytes, "byte", "bytes") +
                    " the loader can load");
    }
    DataCopy copy;
    const std::uint32_t n = ClustersFor(f.bytes.size(), cb);
    if (n > 0 && !Allocate(change, n, copy.chain)) return refuse("has too little room");
    copy.size = static_cast<std::int64_t>(f.bytes.size());
    copy.bytes = f.bytes;
    const FolderEntry entry = EntryOf(f, n == 0 ? 0 : copy.chain[0]);
    const std::string path = RootPath(v) + ShortName(f.name);
    if (const Entry* old = lookup(f.name)) {
      SetEntry(change, *root, *old, entry);
      // Only noted for later, not freed at once, so the new file cannot be given clusters that the
      // old entry on the disk still points to.
      if (old->cluster != 0) change.to_free.push_back(old->cluster);
      plan.lines.push_back("replaced " + path + " with " + ShortName(f.name) + " of " +
                           ShownPath(source.name));
    } else {
      if (Error e = AddEntry(change, *root, entry, "")) {
        return refuse("has a full root folder; move files into a folder (quarnel-drive mv)");
      }
      plan.lines.push_back("put " + ShortName(f.name) + " to " + path);
    }
    if (n > 0) change.copies.push_back(std::move(copy));
  }
  for (const Entry* e : removed)
    plan.lines.push_back("removed " + RootPath(v) + ShortName(e->name));

  // The boot sector: our loader behind the jump, the BPB and everything else as it is.
  const std::uint8_t* loader = LoaderOf(source.kind);
  // Starts from the volume's own sector and lays only the jump and bytes 62 to 509 over it, so the
  // BPB in between survives. The two last bytes are set even if the old sector lacked them, as a
  // sector without them does not count as bootable.
  std::memcpy(plan.boot.data(), boot, kSector);
  std::memcpy(plan.boot.data(), loader, kJumpBytes);
  std::memcpy(plan.boot.data() + kCodeStart, loader + kCodeStart, kCodeEnd - kCodeStart);
  plan.boot[510] = 0x55;
  plan.boot[511] = 0xAA;
  plan.lines.push_back(x + " boots " + dos + " now: its boot sector loads " +
                       ShortName(source.files[0].name));
  return {};
}

// The boot sector goes out only after the commit has succeeded, so a run that fails earlier leaves
// the old one in place, not a loader whose files are not there yet. `plan` and `change` must come
// from the same call of PlanSystem.
Error PutSystem(Change& change, const SystemPlan& plan) {
  if (Error e = Commit(change)) return e;
  if (Error e = StoreWrite(change.store, change.volume.Offset(), plan.boot.data(), kSector)) {
    return e;
  }
  return StoreFlush(change.store);
}

}  // namespace quarnel
