// A whole DOS drive planned in memory: tables, volumes, folders and what each file fills.
#include "dos/drive.h"

#include <algorithm>
#include <cstring>

#include "base/say.h"
#include "dos/boot/bootcode.h"
#include "dos/boot_sector.h"
#include "dos/names.h"
#include "dos/system_loader.h"

namespace quarnel {
namespace {

// A folder's clusters: its entries, "." and ".." among them.
std::uint32_t FolderClusters(const TreeNode& folder, std::uint32_t cluster_bytes) {
  // With 32-byte entries and 2048-byte clusters, 63 children make 65 entries, or 2080 bytes, and
  // so two clusters. Even an empty folder takes one.
  const std::uint64_t entries = folder.children.size() + 2;
  return ClustersFor(entries * kEntryBytes, cluster_bytes);
}

// Counts the whole tree, recursing into folders, in the same way Place later allocates it. The sum
// is 64 bits wide, so a huge tree is still compared correctly with the room. Empty files add
// nothing.
std::uint64_t ClustersNeeded(const std::vector<TreeNode>& nodes, std::uint32_t cluster_bytes) {
  std::uint64_t n = 0;
  for (const TreeNode& node : nodes) {
    n += node.folder
             ? FolderClusters(node, cluster_bytes) + ClustersNeeded(node.children, cluster_bytes)
             : ClustersFor(static_cast<std::uint64_t>(node.size), cluster_bytes);
  }
  return n;
}

// Fills one volume: clusters handed out one after the other from the first free one.
struct Filler {
  const VolumeShape& shape;
  std::uint64_t volume_offset;  // bytes from the drive area's start
  DosTime made;
  Fat fat;
  std::uint32_t next;
  DrivePlan& plan;
  VolumeReport& report;

  std::uint64_t OffsetOf(std::uint32_t cluster) const {
    return volume_offset + static_cast<std::uint64_t>(shape.ClusterSector(cluster)) * kSectorBytes;
  }

  std::uint32_t Take(std::uint32_t count) { return ChainNext(fat, shape.fat_bits, next, count); }

  // Puts the entries of `nodes` into `folder` from entry `index` on, and gives each its
  // clusters; a folder's own clusters come before everything inside it.
  void Place(const std::vector<TreeNode>& nodes, std::uint32_t self,
             std::vector<std::uint8_t>& folder, std::size_t index) {
    for (const TreeNode& node : nodes) {
      FolderEntry entry;
      entry.name = node.name;
      if (node.folder) {
        const std::uint32_t count = FolderClusters(node, shape.ClusterBytes());
        entry.attributes = kAttrFolder;
        entry.written = made;
        entry.cluster = static_cast<std::uint16_t>(Take(count));
        Piece piece{OffsetOf(entry.cluster), {}};
        // Sized in whole clusters and zeroed, so the unused entries read as the folder's end. The
        // vector never grows while children are placed: FolderClusters has already counted them
        // and the two dot entries.
        piece.bytes.assign(std::size_t{count} * shape.ClusterBytes(), 0);
        FolderEntry dot = entry;
        dot.name.fill(' ');
        dot.name[0] = '.';
        PutEntry(dot, piece.bytes.data());
        dot.name[1] = '.';
        // `self` is the cluster of the folder that holds this one; it is 0 for folders directly in
        // the root, as DOS expects in "..".
        dot.cluster = static_cast<std::uint16_t>(self);
        PutEntry(dot, piece.bytes.data() + kEntryBytes);
        // Children start at entry 2, behind "." and "..". The piece stays a local until they are
        // all in, because the recursion pushes pieces of its own and may move the storage of
        // `plan.pieces`.
        Place(node.children, entry.cluster, piece.bytes, 2);
        plan.pieces.push_back(std::move(piece));
        ++report.folders;
      } else {
        entry.attributes = kAttrArchive;
        entry.written = ToDosTime(node.modified, false);
        entry.size = static_cast<std::uint32_t>(node.size);
        const std::uint32_t count =
            ClustersFor(static_cast<std::uint64_t>(node.size), shape.ClusterBytes());
        entry.cluster = static_cast<std::uint16_t>(Take(count));
        if (count > 0) {
          // The copy keeps both the exact size and the rounded room: 5000 bytes in 2048-byte
          // clusters take three, so room is 6144. Empty files get an entry but no copy.
          plan.copies.push_back({node.source, OffsetOf(entry.cluster), node.size,
                                 std::uint64_t{count} * shape.ClusterBytes()});
        }
        ++report.files;
      }
      // Written last, once the start cluster is known.
      PutEntry(entry, folder.data() + index * kEntryBytes);
      ++index;
    }
  }
};

// Formats the volume at `spot`, with `files` and the label of `options` when it is C:.
Error FormatVolume(const Geometry& g, const DriveOptions& options, const VolumeSpot& spot,
                   std::uint32_t serial, const std::vector<TreeNode>& files, DrivePlan& plan) {
  const VolumeShape shape = ShapeVolume(spot.count);
  const std::uint64_t at = static_cast<std::uint64_t>(spot.start) * kSectorBytes;
  const bool first = spot.letter == 'C';
  VolumeReport report{spot, shape, 0, 0, 0};

  const std::size_t root_used = kSystemEntries + (first && options.labelled ? 1 : 0);
  if (files.size() > kRootEntries - root_used) {
    return Error::Because(Cause::kRefused, "",
                          "too many files and folders for the root folder of C: (" +
                              std::to_string(files.size()) + ", where " +
                              std::to_string(kRootEntries - root_used) + " fit)");
  }
  const std::uint64_t needed = ClustersNeeded(files, shape.ClusterBytes());
  // The files go behind the room kept for the system: on C:, the room its pair needs where
  // that is more.
  const std::uint64_t kept = first ? 2 + ClustersFor(options.system_pair[0], shape.ClusterBytes()) +
                                         ClustersFor(options.system_pair[1], shape.ClusterBytes())
                                   : 0;
  const auto first_free = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::max<std::uint64_t>(shape.FirstFree(), kept), shape.clusters + 2));
  const std::uint64_t room = shape.clusters + 2 - first_free;
  if (needed > room) {
    return Error::Because(Cause::kRefused, "",
                          "the files do not fit on C: (they take " +
                              Plural(needed * shape.ClusterBytes(), "byte", "bytes") + "; " +
                              Plural(room * shape.ClusterBytes(), "byte", "bytes") +
                              " are free behind the room kept for the system)");
  }

  BootFields fields = NewBootFields(g, spot, serial);
  if (first && options.labelled) fields.label = options.label;
  Piece boot{at, std::vector<std::uint8_t>(kSectorBytes)};
  BootSectorBytes(shape, fields, kVolumeCode, boot.bytes.data());
  plan.pieces.push_back(std::move(boot));

  // The root folder: the system's two entries free (read as free, not as its end), the label.
  const DosTime made = ToDosTime(options.made, options.made_utc);
  std::vector<std::uint8_t> root(std::size_t{kRootSectors} * kSectorBytes, 0);
  for (std::uint32_t i = 0; i < kSystemEntries; ++i)
    FreeEntryBytes(root.data() + std::size_t{i} * kEntryBytes);
  if (first && options.labelled) {
    FolderEntry label;
    label.name = options.label;
    label.attributes = kAttrLabel;
    label.written = made;
    PutEntry(label, root.data() + std::size_t{kSystemEntries} * kEntryBytes);
  }
  Filler filler{shape, at, made, NewFat(shape), first_free, plan, report};
  if (first) filler.Place(files, 0, root, root_used);

  const std::vector<std::uint8_t> fat = FatBytes(shape, filler.fat);
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    plan.pieces.push_back(
        {at + (shape.FirstFat() + copy * shape.fat_sectors) * std::uint64_t{kSectorBytes}, fat});
  }
  plan.pieces.push_back({at + std::uint64_t{shape.Root()} * kSectorBytes, root});

  // What the volume relies on must read as zero behind what is written; so must the clusters
  // the files fill, wherever their own bytes are zero.
  plan.clears.push_back({at, std::uint64_t{shape.Data()} * kSectorBytes});
  const std::uint32_t used = filler.next - first_free;
  if (used > 0) {
    plan.clears.push_back(
        {filler.OffsetOf(first_free), std::uint64_t{used} * shape.ClusterBytes()});
  }
  report.free_bytes = static_cast<std::uint64_t>(shape.clusters - used) * shape.ClusterBytes();
  plan.volumes.push_back(report);
  return {};
}

}  // namespace

Error PlanDrive(const Geometry& g, const DriveOptions& options, const std::vector<TreeNode>& files,
                DrivePlan& plan) {
  plan = DrivePlan{};
  const bool planned = options.dos3 ? PlanDos3(g, plan.layout) : PlanWholeDrive(g, plan.layout);
  if (!planned) {
    return Error::Because(
        Cause::kRefused, "",
        "a drive of " + Plural(g.Total(), "sector", "sectors") + " is too small for a file system");
  }
  for (const TableSector& table : plan.layout.tables) {
    std::vector<std::uint8_t> bytes(kSectorBytes);
    TableBytes(g, table, table.sector == 0 ? kDriveCode : nullptr, bytes.data());
    if (table.sector == 0) {
      plan.first_sector = std::move(bytes);
    } else {
      plan.pieces.push_back({std::uint64_t{table.sector} * kSectorBytes, std::move(bytes)});
    }
  }
  const std::uint32_t serial = VolumeSerial(options.made, options.made_utc);
  const std::vector<TreeNode> none;
  for (std::size_t i = 0; i < plan.layout.volumes.size(); ++i) {
    if (Error e =
            FormatVolume(g, options, plan.layout.volumes[i], serial + static_cast<std::uint32_t>(i),
                         i == 0 ? files : none, plan)) {
      return e;
    }
  }
  return {};
}

}  // namespace quarnel
