// A drive given a new geometry, every volume's tree carried over.
#include "dos/resize.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/output.h"
#include "base/system.h"
#include "dos/boot/bootcode.h"
#include "dos/boot_sector.h"
#include "dos/copy_out.h"
#include "dos/fat_table.h"
#include "dos/mounted.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kSlot = 32;
// The old drive is read ahead this far where its reads follow one another.
constexpr std::size_t kReadAhead = std::size_t{256} * 1024;
// The most read of a file at once, and the most the new drive's writes gather into one call.
constexpr std::size_t kPiece = std::size_t{256} * 1024;
constexpr std::size_t kRunMost = std::size_t{1} << 20;
// Zeros that join two runs into one write: a cluster's unused end between two files.
constexpr std::size_t kGapMost = std::size_t{64} * 1024;
// Deeper than any path DOS reaches; a checked volume never comes near.
constexpr int kDeepest = 64;

std::string Letter(char letter) { return std::string(1, letter) + ":"; }

// "1 file and 2 folders", "3 files": what a volume holds, its parts of none left out.
std::string Holding(std::uint32_t files, std::uint32_t folders) {
  const auto count = [](std::uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (folders == 0) return count(files, "file", "files");
  if (files == 0) return count(folders, "folder", "folders");
  return count(files, "file", "files") + " and " + count(folders, "folder", "folders");
}

// The slots an entry takes: its long name's and its own.
std::size_t SlotsOf(const Entry& e) { return e.slot - e.first + 1; }

// Whether a slot holds nothing: free, or the folder's end.
bool Unused(const std::uint8_t* slot) { return slot[0] == kSlotEnd || slot[0] == kSlotFree; }

// The new drive's reads of the old one: a window read ahead where reads follow one another,
// so that the neighbouring small files of a tree cost one call together.
struct Reader {
  const Store& store;
  std::vector<std::uint8_t> window;
  std::uint64_t window_at = 0;
  std::uint64_t last_end = ~std::uint64_t{0};

  Error Read(std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
    const bool inside = offset >= window_at && offset + count <= window_at + window.size();
    // A read at or just behind the last one's end (the unused end of a cluster between two
    // files) is read ahead.
    const bool follows = offset >= last_end && offset - last_end <= kGapMost;
    if (!inside && follows && count < kReadAhead &&
        offset + kReadAhead <= static_cast<std::uint64_t>(store.length)) {
      window.resize(kReadAhead);
      if (Error e = StoreRead(store, offset, window.data(), window.size())) return e;
      window_at = offset;
    } else if (!inside) {
      if (Error e = StoreRead(store, offset, bytes, count)) return e;
      last_end = offset + count;
      return {};
    }
    std::memcpy(bytes, window.data() + (offset - window_at), count);
    last_end = offset + count;
    return {};
  }
};

// The new image's writes: neighbouring bytes gathered into runs of up to a mebibyte, each
// written where it holds data (see Flush); the rest stays holes of the new file.
struct Sink {
  AtomicOutput& out;
  std::vector<std::uint8_t> run;
  std::uint64_t run_at = 0;            // on the drive area
  std::size_t hole_least = kHolePage;  // the shortest zeros between data left a hole

  Error Put(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    const std::uint64_t end = run_at + run.size();
    const bool joins = !run.empty() && offset >= end && offset - end <= kGapMost &&
                       run.size() + (offset - end) + count <= kRunMost;
    if (!joins) {
      if (Error e = Flush()) return e;
      run_at = offset;
    }
    run.resize(static_cast<std::size_t>(offset - run_at), 0);
    run.insert(run.end(), bytes, bytes + count);
    return {};
  }

  // Writes the run: its pieces within the file system's blocks (counted from the file's start)
  // that are not all zero, neighbours in one call. Zeros between data shorter than `hole_least`
  // (the end of a file's last cluster, in front of the next file) are written with it, so that
  // a tree of small files goes out in a few long writes; longer ones stay holes.
  Error Flush() {
    const std::int64_t at = kAbootSectorSize + static_cast<std::int64_t>(run_at);
    const std::size_t size = run.size();
    std::size_t begin = 0;  // of the pending data
    std::size_t end = 0;
    for (std::size_t i = 0; i < size;) {
      const std::int64_t file = at + static_cast<std::int64_t>(i);
      const std::size_t block =
          std::min(size - i, static_cast<std::size_t>(kHolePage - file % kHolePage));
      if (!ZeroBytes(run.data() + i, block)) {
        if (end == begin) {
          begin = i;
        } else if (i - end >= hole_least) {
          if (Error e = WriteOut(begin, end)) return e;
          begin = i;
        }
        end = i + block;
      }
      i += block;
    }
    Error e = end > begin ? WriteOut(begin, end) : Error();
    run.clear();
    return e;
  }

  // Writes the bytes of the run from `begin` to `end`.
  Error WriteOut(std::size_t begin, std::size_t end) {
    return out.Write(run.data() + begin, end - begin,
                     kAbootSectorSize + static_cast<std::int64_t>(run_at + begin));
  }
};

// A volume of the old drive, read and judged, and what its tree takes in the new volume.
struct Source {
  VolumeSpot spot;
  Volume v;
  SystemFound system;
  bool loads = false;      // its system boots: placed first again, under our loader
  bool lead_free = false;  // root slots 0 and 1 hold nothing: kept free for a system
  std::size_t root_slots = 0;
  std::uint32_t clusters = 0;  // what the tree takes in the new volume's clusters
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
  bool empty = true;  // no file nor folder
  // Per old folder: the new clusters it takes itself, and with everything inside it.
  std::unordered_map<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>> subtree;
  // The old folders as the check read and kept them, by first cluster (0: the root): as many
  // as its bound on memory allows; the others are read again.
  std::map<std::uint16_t, Folder> kept;

  // The old folder at `cluster`: the one the check kept, or read into `read`.
  Error FolderAt(const Store& store, std::uint16_t cluster, Folder& read,
                 const Folder*& folder) const {
    const auto found = kept.find(cluster);
    if (found != kept.end()) {
      folder = &found->second;
      return {};
    }
    folder = &read;
    return ReadFolder(store, v, cluster, read);
  }
};

// Measures the tree of the folder `cluster` of `src` in clusters of `cb` bytes: its own, for a
// folder other than the root (its entries, "." and ".." among them), and everything inside.
Error Measure(const Store& store, Source& src, std::uint16_t cluster, std::uint32_t cb, int depth,
              std::uint64_t& total) {
  if (depth > kDeepest) {
    return Error::Because(Cause::kDamaged, store.name,
                          Letter(src.spot.letter) + " has folders nested too deep");
  }
  Folder read;
  const Folder* folder = nullptr;
  if (Error e = src.FolderAt(store, cluster, read, folder)) return e;
  const Folder& f = *folder;
  std::uint64_t slots = cluster == 0 ? 0 : 2;
  std::uint64_t inside = 0;
  for (const Entry& e : Entries(f)) {
    if (e.IsDot()) continue;
    slots += SlotsOf(e);
    if (e.IsLabel()) continue;
    src.empty = false;
    if (e.IsFolder()) {
      ++src.folders;
      if (Error err = Measure(store, src, e.cluster, cb, depth + 1, inside)) return err;
    } else {
      ++src.files;
      inside += ClustersFor(e.size, cb);
    }
  }
  if (cluster == 0) {
    src.root_slots = static_cast<std::size_t>(slots);
    src.lead_free = f.Slots() >= 2 && Unused(f.SlotBytes(0)) && Unused(f.SlotBytes(1));
    total += inside;
    return {};
  }
  const std::uint64_t own = std::max<std::uint64_t>(1, (slots * kSlot + cb - 1) / cb);
  src.subtree[cluster] = {static_cast<std::uint32_t>(own),
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(own + inside, ~0u))};
  total += own + inside;
  return {};
}

// The copy of one old volume's tree into a new one, folder by folder in the order of its
// entries: a folder's clusters come before everything inside it, so the new drive is written
// in order, from one cluster to the next.
struct Copier {
  const Store& store;
  Reader& reader;
  Sink& sink;
  const Source& src;
  const VolumeShape& shape;
  std::uint64_t at;  // the new volume's first byte on the drive area
  Fat& fat;
  std::uint32_t next = 2;  // the next free cluster
  const CopyProgress& progress;
  std::int64_t& done;  // bytes of clusters written on the whole drive, for `progress`
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kPiece);

  void Done(std::uint64_t clusters) {
    done += static_cast<std::int64_t>(clusters * shape.ClusterBytes());
    if (progress.update) progress.update(done);
  }

  std::uint64_t OffsetOf(std::uint32_t cluster) const {
    return at + std::uint64_t{shape.ClusterSector(cluster)} * kSector;
  }

  std::uint32_t Take(std::uint32_t count) { return ChainNext(fat, shape.fat_bits, next, count); }

  // What a folder's copy does after its own clusters: a file to copy or a folder to go into.
  struct Child {
    std::uint16_t old_cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t cluster = 0;  // in the new volume
    bool folder = false;
  };

  // Copies the file's bytes from its old chain, in runs of neighbouring clusters of at most a
  // piece each, into the new clusters from `c.cluster` on.
  Error CopyFile(const Child& c) {
    const std::vector<Stretch> stretches = ChainStretches(src.v, c.old_cluster, c.size, kPiece);
    std::uint64_t found = 0;
    for (const Stretch& s : stretches) found += s.bytes;
    if (found < c.size) {
      return Error::Because(Cause::kDamaged, store.name,
                            Letter(src.spot.letter) + " has a file whose chain ends early");
    }
    std::uint64_t to = OffsetOf(c.cluster);
    for (const Stretch& s : stretches) {
      if (Error e = reader.Read(s.at, buffer.data(), s.bytes)) return e;
      if (Error e = sink.Put(to, buffer.data(), s.bytes)) return e;
      to += s.bytes;
    }
    return {};
  }

  // The slot bytes of `e` with its first cluster made `cluster`.
  static void PutCluster(std::uint8_t* slot, std::uint16_t cluster) {
    slot[26] = static_cast<std::uint8_t>(cluster & 0xFF);
    slot[27] = static_cast<std::uint8_t>(cluster >> 8);
  }

  // Copies the folder at old `cluster` (0: the root) into new clusters from `self` on (0: the
  // root), its ".." pointing at `parent`; `lead` slots stay free in front of its entries.
  Error CopyFolder(std::uint16_t cluster, std::uint16_t self, std::uint16_t parent,
                   std::size_t lead, std::vector<std::uint8_t>& bytes) {
    std::vector<Child> children;
    {
      Folder read;
      const Folder* folder = nullptr;
      if (Error e = src.FolderAt(store, cluster, read, folder)) return e;
      const Folder& f = *folder;
      const std::vector<Entry> entries = Entries(f);
      std::size_t slot = lead;
      if (self != 0) {
        // "." and "..": the old ones' bytes (their times), or made as DOS makes them.
        std::uint8_t dots[2][kSlot] = {};
        for (int d = 0; d < 2; ++d) {
          FolderEntry made;
          made.name.fill(' ');
          made.name[0] = '.';
          if (d == 1) made.name[1] = '.';
          made.attributes = kAttrFolder;
          PutEntry(made, dots[d]);
        }
        for (const Entry& e : entries) {
          if (e.IsDot()) std::memcpy(dots[e.name[1] == '.' ? 1 : 0], f.SlotBytes(e.slot), kSlot);
        }
        PutCluster(dots[0], self);
        PutCluster(dots[1], parent);
        std::memcpy(bytes.data(), dots[0], kSlot);
        std::memcpy(bytes.data() + kSlot, dots[1], kSlot);
        slot = 2;
      }
      for (const Entry& e : entries) {
        if (e.IsDot()) continue;
        std::memcpy(bytes.data() + slot * kSlot, f.SlotBytes(e.first), SlotsOf(e) * kSlot);
        slot += SlotsOf(e);
        std::uint8_t* own = bytes.data() + (slot - 1) * kSlot;
        if (e.IsLabel()) continue;
        Child c;
        c.folder = e.IsFolder();
        c.old_cluster = e.cluster;
        c.size = c.folder ? 0 : e.size;
        if (c.folder) {
          c.cluster = static_cast<std::uint16_t>(next);
          next += src.subtree.at(e.cluster).second;
        } else {
          c.cluster = static_cast<std::uint16_t>(Take(ClustersFor(e.size, shape.ClusterBytes())));
        }
        PutCluster(own, c.cluster);
        children.push_back(c);
      }
    }
    // A folder's bytes go out before anything inside it, which lies behind them; the root's,
    // in front of the data area, are the caller's to write with the FATs.
    if (self != 0) {
      if (Error e = sink.Put(OffsetOf(self), bytes.data(), bytes.size())) return e;
    }
    for (const Child& c : children) {
      if (!c.folder) {
        if (c.size > 0) {
          if (Error e = CopyFile(c)) return e;
          Done(ClustersFor(c.size, shape.ClusterBytes()));
        }
        continue;
      }
      // The folder's own clusters first, then what it holds, in its subtree's clusters.
      const std::uint32_t end = next;
      next = c.cluster;
      const auto [own, total] = src.subtree.at(c.old_cluster);
      Take(own);
      Done(own);
      std::vector<std::uint8_t> inner(std::size_t{own} * shape.ClusterBytes(), 0);
      if (Error e = CopyFolder(c.old_cluster, c.cluster, self, 0, inner)) return e;
      if (next != c.cluster + total) {
        return Error::Because(Cause::kDamaged, store.name,
                              Letter(src.spot.letter) + " changed while it was read");
      }
      next = end;
    }
    return {};
  }
};

// The boot sector of a new volume: the old one's serial and label where it has them, and our
// loader for the DOS it boots.
void NewBootSector(const Geometry& g, const VolumeSpot& spot, const VolumeShape& shape,
                   const Source* src, std::uint32_t serial, std::uint8_t out[kSector]) {
  BootFields fields = NewBootFields(g, spot, serial);
  if (src != nullptr && src->v.bpb.extended) {
    fields.serial = src->v.bpb.serial;
    fields.label = src->v.bpb.label;
  }
  BootSectorBytes(shape, fields, kVolumeCode, out);
  if (src == nullptr || !src->loads) return;
  PutLoader(src->system.kind, out);
}

// Reads and judges every volume of the old drive; `sources` gets each, in letter order.
Error ReadSources(const Session& s, ResizeRun& run, std::vector<Source>& sources) {
  const std::string& name = s.image.store.name;
  for (const VolumeSpot& spot : s.drive.spots) {
    Source src;
    src.spot = spot;
    if (Error e = Mount(s.image.store, spot, src.v)) {
      return Error::Because(
          Cause::kDamaged, name,
          Letter(spot.letter) + " cannot be read: " + e.what() + "; the drive is not resized");
    }
    Checked checked;
    if (Error e = CheckVolume(s.image.store, src.v, checked, &src.kept)) return e;
    if (checked.Damaged()) {
      run.checked = std::move(checked);
      return Error::Because(Cause::kRefused, name,
                            Letter(spot.letter) +
                                " is damaged and the drive is not resized; quarnel-drive repair "
                                "mends it first");
    }
    // A file or folder under two names would become two, each whole, and the move that was
    // cut could no longer be finished.
    if (!checked.twins.empty()) {
      run.checked = std::move(checked);
      return Error::Because(Cause::kRefused, name,
                            Letter(spot.letter) +
                                " holds a move cut short and the drive is not resized; the same "
                                "mv, or quarnel-drive repair, finishes it first");
    }
    if (Error e = ReadSystem(s.image.store, src.v, src.system)) return e;
    src.loads = src.system.loads;
    sources.push_back(std::move(src));
  }
  return {};
}

// Whether the drive holds a partition that is no FAT volume (which a resize would lose).
Error ForeignPartition(const Session& s) {
  for (const TableEntry& e : s.drive.entries) {
    if (e.type == 0 || e.type == kTypeExtended || e.type == 0x0F) continue;
    const bool fat = std::any_of(s.drive.spots.begin(), s.drive.spots.end(),
                                 [&](const VolumeSpot& v) { return v.start == e.start; });
    if (fat) continue;
    constexpr char kDigits[] = "0123456789abcdef";
    const std::string type = std::string("0x") + kDigits[e.type >> 4] + kDigits[e.type & 15];
    return Error::Because(Cause::kRefused, s.image.store.name,
                          "holds a partition of type " + type +
                              ", no DOS volume, which a resize cannot carry; the drive is not "
                              "resized");
  }
  return {};
}

// Where a volume of the old drive goes: the new volume of its letter, and where the first
// of its files does there.
struct Target {
  const Source* src = nullptr;  // none: the new volume is made empty
  std::uint32_t first = 2;      // the first cluster its tree takes
  bool gave_up = false;         // the files take some of the room kept for a system
};

// Judges the old volume `src` against the new volume at `spot` (`boots`: the one the drive
// boots from): refused where its root or its tree does not fit, or where our loader could not
// load its FreeDOS kernel; otherwise `target` says where its tree goes, and `bytes` grows by
// the bytes of the clusters it takes.
Error PlanVolume(const std::string& name, const Store& old, Source& src, const VolumeSpot& spot,
                 bool boots, Target& target, std::int64_t& bytes) {
  const VolumeShape shape = ShapeVolume(spot.count);
  const std::uint32_t cb = shape.ClusterBytes();
  std::uint64_t total = 0;
  if (Error e = Measure(old, src, 0, cb, 0, total)) return e;
  const std::string x = Letter(spot.letter);
  if (src.loads && IsPair(src.system.kind)) src.lead_free = false;
  const std::size_t lead = src.lead_free ? 2 : 0;
  if (src.root_slots + lead > kRootEntries) {
    return Error::Because(Cause::kRefused, name,
                          "the root folder of " + x + " takes " +
                              std::to_string(src.root_slots + lead) + " entries, where " +
                              std::to_string(kRootEntries) +
                              " fit in the new one; move files into a folder first; the "
                              "drive is not resized");
  }
  if (src.loads && src.system.kind == DosKind::kFreeDos && !src.system.files.empty() &&
      std::uint64_t{ClustersFor(src.system.files[0].size, cb)} * cb > kMostKernelBytes) {
    return Error::Because(Cause::kRefused, name,
                          x + " boots FreeDOS, whose " + ShortName(src.system.files[0].name) +
                              " takes more than the " + std::to_string(kMostKernelBytes) +
                              " bytes our loader loads in the new volume's clusters of " +
                              std::to_string(cb) + " bytes; the drive is not resized");
  }
  // The room for SYS stays free on the volume the drive boots from while it holds no DOS
  // whose files need it: as much of it as the tree leaves free.
  const bool room = boots && src.lead_free && !IsPair(src.system.kind);
  const std::uint32_t room_clusters = shape.FirstFree() - 2;
  const std::uint32_t spare =
      total < shape.clusters ? shape.clusters - static_cast<std::uint32_t>(total) : 0;
  const std::uint32_t first = room ? 2 + std::min(room_clusters, spare) : 2;
  if (total + (first - 2) > shape.clusters) {
    return Error::Because(
        Cause::kRefused, name,
        "the files and folders of " + x + " do not fit its new volume: they take " +
            std::to_string(total * cb) + " bytes in its clusters of " + std::to_string(cb) +
            " bytes, and it holds " + std::to_string(std::uint64_t{shape.clusters} * cb) +
            "; the drive is not resized");
  }
  target.src = &src;
  target.first = first;
  target.gave_up = room && first - 2 < room_clusters;
  bytes += static_cast<std::int64_t>(total * cb);
  return {};
}

// What the writing of the new drive goes through.
struct Writing {
  const Geometry& g;
  const Store& old;
  Reader reader;
  Sink sink;
  const CopyProgress& progress;
  std::int64_t done = 0;  // bytes of clusters written, for `progress`
};

// Writes the new volume at `spot` (`boots`: the one the drive boots from): its boot sector,
// the tree of `target`'s old volume or none, its FATs and root; `report` says what it holds.
Error WriteVolume(Writing& w, const VolumeSpot& spot, const Target& target, bool boots,
                  std::uint32_t serial, ResizedVolume& report) {
  const Source* src = target.src;
  const VolumeShape shape = ShapeVolume(spot.count);
  const std::uint64_t at = std::uint64_t{spot.start} * kSector;
  if (Error e = w.sink.Flush()) return e;
  w.sink.hole_least = std::max<std::size_t>(kHolePage, shape.ClusterBytes());
  report = ResizedVolume{};
  report.spot = spot;
  report.shape = shape;
  report.carried = src != nullptr;
  std::uint8_t boot[kSector];
  NewBootSector(w.g, spot, shape, src, serial, boot);
  if (Error e = w.sink.Put(at, boot, kSector)) return e;

  std::vector<std::uint8_t> root(std::size_t{kRootSectors} * kSector, 0);
  Fat fat = NewFat(shape);
  std::uint32_t used = 0;
  if (src != nullptr) {
    const std::size_t lead = src->lead_free ? 2 : 0;
    for (std::size_t k = 0; k < lead; ++k) FreeEntryBytes(root.data() + k * kSlot);
    Copier copier{w.old, w.reader, w.sink, *src, shape, at, fat, target.first, w.progress, w.done};
    if (Error e = copier.CopyFolder(0, 0, 0, lead, root)) return e;
    used = copier.next - target.first;
    report.system = src->loads ? src->system.kind : DosKind::kNone;
    report.room_kept = target.first != 2;
    report.room_given_up = target.gave_up;
    report.files = src->files;
    report.folders = src->folders;
  } else {
    for (std::uint32_t k = 0; k < kSystemEntries; ++k) FreeEntryBytes(root.data() + k * kSlot);
    report.room_kept = boots;
  }
  const std::vector<std::uint8_t> fat_bytes = FatBytes(shape, fat);
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    const std::uint64_t fat_at =
        at + (shape.FirstFat() + copy * shape.fat_sectors) * std::uint64_t{kSector};
    if (Error e = w.sink.Put(fat_at, fat_bytes.data(), fat_bytes.size())) return e;
  }
  if (Error e = w.sink.Put(at + std::uint64_t{shape.Root()} * kSector, root.data(), root.size())) {
    return e;
  }
  report.free_bytes = std::uint64_t{shape.clusters - used} * shape.ClusterBytes();
  return {};
}

}  // namespace

Error ResizeDrive(const ResizeRequest& request, ResizeRun& run, const CopyProgress& progress) {
  run = ResizeRun{};
  // The new image takes the place of the name: through a link it would take the link's and
  // leave the image the link leads to as it was.
  if (SysIsLink(request.image)) {
    return Error::Because(Cause::kRefused, request.image,
                          "a symbolic link; give resize the image it leads to");
  }
  Session s;
  if (Error e = OpenImage(request.image, true, s)) return e;
  const std::string& name = request.image;
  const Store& old = s.image.store;
  run.old_geometry = s.image.geometry;
  if (s.drive.spots.empty()) {
    return Error::Because(Cause::kRefused, name,
                          "has no DOS volume to resize (quarnel-format formats the drive)");
  }
  if (!s.drive.table_problems.empty()) {
    return Error::Because(Cause::kDamaged, name,
                          s.drive.table_problems.front() + "; the drive is not resized");
  }
  if (Error e = ForeignPartition(s)) return e;

  const Geometry& g = request.geometry;
  run.dos3 = request.dos3 || std::any_of(s.drive.spots.begin(), s.drive.spots.end(),
                                         [](const VolumeSpot& v) { return v.logical; });
  if (!(run.dos3 ? PlanDos3(g, run.layout) : PlanWholeDrive(g, run.layout))) {
    return Error::Because(Cause::kRefused, name,
                          "a drive of " + std::to_string(g.Total()) +
                              " sectors is too small for a file system; the drive is not resized");
  }

  std::vector<Source> sources;
  if (Error e = ReadSources(s, run, sources)) return e;
  std::vector<Target> targets(run.layout.volumes.size());
  std::int64_t to_write = 0;  // bytes of the clusters the trees take on the new drive
  for (Source& src : sources) {
    std::size_t i = 0;
    while (i < run.layout.volumes.size() && run.layout.volumes[i].letter != src.spot.letter) ++i;
    if (i < run.layout.volumes.size()) {
      const bool boots = i == 0 && !run.layout.volumes[i].logical;
      if (Error e =
              PlanVolume(name, old, src, run.layout.volumes[i], boots, targets[i], to_write)) {
        return e;
      }
      continue;
    }
    std::uint64_t total = 0;
    if (Error e = Measure(old, src, 0, 512, 0, total)) return e;
    if (!src.empty) {
      return Error::Because(
          Cause::kRefused, name,
          Letter(src.spot.letter) + " holds " + Holding(src.files, src.folders) +
              ", and a drive of " + ChsText(g) + " has no " + Letter(src.spot.letter) +
              "; move what it holds to another volume first; the drive is not resized");
    }
    run.dropped.push_back(src.spot.letter);
  }

  // Everything is judged: the new image is made beside the old one, which stays open, and
  // locked, until the new one has taken its place.
  std::uint8_t aboot[kAbootSectorSize];
  if (Error e =
          StoreRead(Store{old.name, old.fd, 0, kAbootSectorSize, 0}, 0, aboot, sizeof aboot)) {
    return e;
  }
  FillAbootSector(aboot, static_cast<std::uint16_t>(g.cylinders),
                  static_cast<std::uint16_t>(g.heads), static_cast<std::uint16_t>(g.sectors));
  AtomicOutput out(name);
  out.Replaces(std::move(s.image.file));
  run.writing = true;
  const std::int64_t length = kAbootSectorSize + std::int64_t{g.Total()} * std::int64_t{512};
  if (Error e = out.Create(length)) return e;
  if (Error e = out.Write(aboot, sizeof aboot, 0)) return e;
  Writing w{g, old, Reader{old, {}, 0, ~std::uint64_t{0}}, Sink{out, {}, 0, kHolePage}, progress};
  if (progress.start) progress.start(to_write);
  for (const TableSector& table : run.layout.tables) {
    std::uint8_t bytes[kSector];
    TableBytes(g, table, table.sector == 0 ? kDriveCode : nullptr, bytes);
    if (Error e = w.sink.Put(std::uint64_t{table.sector} * kSector, bytes, kSector)) return e;
  }
  const std::uint32_t serial = VolumeSerial(request.now, request.utc);
  for (std::size_t i = 0; i < run.layout.volumes.size(); ++i) {
    const VolumeSpot& spot = run.layout.volumes[i];
    ResizedVolume report;
    if (Error e = WriteVolume(w, spot, targets[i], i == 0 && !spot.logical,
                              serial + static_cast<std::uint32_t>(i), report)) {
      return e;
    }
    run.volumes.push_back(report);
  }
  if (Error e = w.sink.Flush()) return e;
  if (progress.end) progress.end();
  return out.Commit(AtomicOutput::Flush::kAlways);
}

}  // namespace quarnel
