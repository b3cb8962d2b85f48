// A whole DOS drive planned in memory: tables, volumes, folders and what each file fills.
#include "dos/drive.h"

#include <cstring>

#include "dos/boot/bootcode.h"
#include "dos/names.h"

namespace quarnel {
namespace {

std::uint32_t CLUSTERSFOR(std::uint64_t bytes, std::uint32_t clusterbytes) {
  return static_cast<std::uint32_t>((bytes + clusterbytes - 1) / clusterbytes);
}

// A folder's clusters: its entries, "." and ".." among them.
std::uint32_t FOLDERCLUSTERS(const TreeNode& folder, std::uint32_t clusterbytes) {
  const std::uint64_t entries = folder.children.size() + 2;
  return CLUSTERSFOR(entries * ENTRYBYTES, clusterbytes);
}

std::uint64_t CLUSTERSNEEDED(const std::vector<TreeNode>& nodes, std::uint32_t clusterbytes) {
  std::uint64_t n = 0;
  for (const TreeNode& node : nodes) {
    n += node.folder
             ? FOLDERCLUSTERS(node, clusterbytes) + CLUSTERSNEEDED(node.children, clusterbytes)
             : CLUSTERSFOR(static_cast<std::uint64_t>(node.size), clusterbytes);
  }
  return n;
}

// Fills one volume: clusters handed out one after the other from the first free one.
struct Filler {
  const VolumeShape& shape;
  std::uint64_t volumeoffset;  // bytes from the drive area's start
  DosTime made;
  Fat fat;
  std::uint32_t next;
  DrivePlan& plan;
  VolumeReport& report;

  std::uint64_t OFFSETOF(std::uint32_t cluster) const {
    return volumeoffset + static_cast<std::uint64_t>(shape.clustersector(cluster)) * SECTORBYTES;
  }

  std::uint32_t TAKE(std::uint32_t count) {
    if (count == 0) return 0;
    const std::uint32_t first = next;
    CHAIN(fat, shape.fatbits, first, count);
    next += count;
    return first;
  }

  // Puts the entries of `nodes` into `folder` from entry `index` on, and gives each its
  // clusters; a folder's own clusters come before everything inside it.
  void PLACE(const std::vector<TreeNode>& nodes, std::uint32_t self,
             std::vector<std::uint8_t>& folder, std::size_t index) {
    for (const TreeNode& node : nodes) {
      FolderEntry entry;
      entry.name = node.name;
      if (node.folder) {
        const std::uint32_t count = FOLDERCLUSTERS(node, shape.clusterbytes());
        entry.attributes = ATTRFOLDER;
        entry.written = made;
        entry.cluster = static_cast<std::uint16_t>(TAKE(count));
        Piece piece{OFFSETOF(entry.cluster), {}};
        piece.bytes.assign(std::size_t{count} * shape.clusterbytes(), 0);
        FolderEntry dot = entry;
        dot.name.fill(' ');
        dot.name[0] = '.';
        PUTENTRY(dot, piece.bytes.data());
        dot.name[1] = '.';
        dot.cluster = static_cast<std::uint16_t>(self);
        PUTENTRY(dot, piece.bytes.data() + ENTRYBYTES);
        PLACE(node.children, entry.cluster, piece.bytes, 2);
        plan.pieces.push_back(std::move(piece));
        ++report.folders;
      } else {
        entry.attributes = ATTRARCHIVE;
        entry.written = DOSTIME(node.modified, false);
        entry.size = static_cast<std::uint32_t>(node.size);
        const std::uint32_t count =
            CLUSTERSFOR(static_cast<std::uint64_t>(node.size), shape.clusterbytes());
        entry.cluster = static_cast<std::uint16_t>(TAKE(count));
        if (count > 0) {
          plan.copies.push_back({node.source, OFFSETOF(entry.cluster), node.size,
                                 std::uint64_t{count} * shape.clusterbytes()});
        }
        ++report.files;
      }
      PUTENTRY(entry, folder.data() + index * ENTRYBYTES);
      ++index;
    }
  }
};

// Formats the volume at `spot`, with `files` and the label of `options` when it is C:.
bool FORMATVOLUME(const Geometry& g, const DriveOptions& options, const VolumeSpot& spot,
                  std::uint32_t serial, const std::vector<TreeNode>& files, DrivePlan& plan,
                  std::string& problem) {
  const VolumeShape shape = SHAPEVOLUME(spot.count);
  const std::uint64_t at = static_cast<std::uint64_t>(spot.start) * SECTORBYTES;
  const bool first = spot.letter == 'C';
  VolumeReport report{spot, shape, 0, 0, 0};

  const std::size_t rootused = SYSTEMENTRIES + (first && options.labelled ? 1 : 0);
  if (files.size() > ROOTENTRIES - rootused) {
    problem = "too many files and folders for the root folder of C: (" +
              std::to_string(files.size()) + ", where " + std::to_string(ROOTENTRIES - rootused) +
              " fit)";
    return false;
  }
  const std::uint64_t needed = CLUSTERSNEEDED(files, shape.clusterbytes());
  const std::uint64_t room =
      shape.firstfree() < shape.clusters + 2 ? shape.clusters + 2 - shape.firstfree() : 0;
  if (needed > room) {
    problem = "the files do not fit on C: (they take " +
              std::to_string(needed * shape.clusterbytes()) + " bytes; " +
              std::to_string(room * shape.clusterbytes()) +
              " bytes are free behind the room kept for the system)";
    return false;
  }

  BootFields fields;
  fields.heads = static_cast<std::uint16_t>(g.heads);
  fields.tracksectors = static_cast<std::uint16_t>(g.sectors);
  fields.hidden = spot.hidden;
  fields.serial = serial;
  std::memcpy(fields.label.data(), "NO NAME    ", 11);
  if (first && options.labelled) fields.label = options.label;
  Piece boot{at, std::vector<std::uint8_t>(SECTORBYTES)};
  BOOTSECTORBYTES(shape, fields, VOLUMECODE, boot.bytes.data());
  plan.pieces.push_back(std::move(boot));

  // The root folder: the system's two entries free (read as free, not as its end), the label.
  const DosTime made = DOSTIME(options.made, options.madeutc);
  std::vector<std::uint8_t> root(std::size_t{ROOTSECTORS} * SECTORBYTES, 0);
  for (std::uint32_t i = 0; i < SYSTEMENTRIES; ++i)
    FREEENTRYBYTES(root.data() + std::size_t{i} * ENTRYBYTES);
  if (first && options.labelled) {
    FolderEntry label;
    label.name = options.label;
    label.attributes = ATTRLABEL;
    label.written = made;
    PUTENTRY(label, root.data() + std::size_t{SYSTEMENTRIES} * ENTRYBYTES);
  }
  Filler filler{shape, at, made, NEWFAT(shape), shape.firstfree(), plan, report};
  if (first) filler.PLACE(files, 0, root, rootused);

  const std::vector<std::uint8_t> fat = FATBYTES(shape, filler.fat);
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    plan.pieces.push_back(
        {at + (shape.firstfat() + copy * shape.fatsectors) * std::uint64_t{SECTORBYTES}, fat});
  }
  plan.pieces.push_back({at + std::uint64_t{shape.root()} * SECTORBYTES, root});

  // What the volume relies on must read as zero behind what is written; so must the clusters
  // the files fill, wherever their own bytes are zero.
  plan.clears.push_back({at, std::uint64_t{shape.data()} * SECTORBYTES});
  const std::uint32_t used = filler.next - shape.firstfree();
  if (used > 0) {
    plan.clears.push_back(
        {filler.OFFSETOF(shape.firstfree()), std::uint64_t{used} * shape.clusterbytes()});
  }
  report.freebytes = static_cast<std::uint64_t>(shape.clusters - used) * shape.clusterbytes();
  plan.volumes.push_back(report);
  return true;
}

}  // namespace

bool PLANDRIVE(const Geometry& g, const DriveOptions& options, const std::vector<TreeNode>& files,
               DrivePlan& plan, std::string& problem) {
  plan = DrivePlan{};
  const bool planned = options.dos3 ? PLANDOS3(g, plan.layout) : PLANWHOLEDRIVE(g, plan.layout);
  if (!planned) {
    problem = "a drive of " + std::to_string(g.total()) + " sectors is too small for a file system";
    return false;
  }
  for (const TableSector& table : plan.layout.tables) {
    std::vector<std::uint8_t> bytes(SECTORBYTES);
    TABLEBYTES(g, table, table.sector == 0 ? DRIVECODE : nullptr, bytes.data());
    if (table.sector == 0) {
      plan.firstsector = std::move(bytes);
    } else {
      plan.pieces.push_back({std::uint64_t{table.sector} * SECTORBYTES, std::move(bytes)});
    }
  }
  const std::uint32_t serial = VOLUMESERIAL(options.made, options.madeutc);
  for (std::size_t i = 0; i < plan.layout.volumes.size(); ++i) {
    if (!FORMATVOLUME(g, options, plan.layout.volumes[i], serial + static_cast<std::uint32_t>(i),
                      i == 0 ? files : std::vector<TreeNode>{}, plan, problem)) {
      return false;
    }
  }
  return true;
}

}  // namespace quarnel
