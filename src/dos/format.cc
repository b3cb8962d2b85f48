// Preparing the drive area of an AutoBoot image for DOS.
#include "dos/format.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/host_reads.h"
#include "base/say.h"
#include "base/system.h"
#include "dos/code_page.h"
#include "dos/store.h"
#include "dos/system_plan.h"
#include "dos/tree.h"
#include "image/sector.h"

namespace quarnel {
namespace {

constexpr std::int64_t kAutoBootBytes = kAbootSectorSize;  // in front of the drive area

// Every file to copy was opened when the tree was gathered, and stays open from there to its
// copy, so that each is opened once and the copy does not find out late that one cannot be:
// its descriptor goes to `opened`, in the order of the copies. Any the system would not let
// the process hold open then are opened again now, to be sure they can be, and closed again
// until their turn comes.
Error CheckReadable(const DrivePlan& plan, std::vector<TreeNode>& tree, std::vector<File>& opened) {
  std::unordered_map<std::string_view, File*> open_files;
  std::vector<std::vector<TreeNode>*> folders{&tree};
  while (!folders.empty()) {
    std::vector<TreeNode>& nodes = *folders.back();
    folders.pop_back();
    for (TreeNode& node : nodes) {
      if (node.file.is_open()) open_files.emplace(node.source, &node.file);
      if (node.folder) folders.push_back(&node.children);
    }
  }
  opened.clear();
  opened.resize(plan.copies.size());
  for (std::size_t i = 0; i < plan.copies.size(); ++i) {
    const FileCopy& copy = plan.copies[i];
    const auto found = open_files.find(copy.source);
    if (found != open_files.end()) {
      opened[i] = std::move(*found->second);
      continue;
    }
    SysResult r = Uninterrupted([&] { return SysOpenExisting(copy.source, false); });
    if (r.error != 0) return Error::System(r.error, copy.source, "");
    SysResult closed = Uninterrupted([&] { return SysClose(static_cast<int>(r.value)); });
    if (closed.error != 0) return Error::System(closed.error, copy.source, "closing failed");
  }
  return {};
}

// Writes the drive; each failure names the file, and the first one ends the run.
struct Writer {
  Store& store;
  std::vector<File> opened;  // the files to copy, by copy; not open where not open yet
  Gather gather;             // the files' data, neighbours written together
  bool& table_written;       // the drive's first sector holds the new table

  Error Write(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    return StoreWrite(store, offset, bytes, count);
  }

  // Copies every file into its clusters: a piece that is all zeros stays the hole it is.
  Error CopyAll(const std::vector<FileCopy>& copies) {
    return ReadHostFiles(
        copies.size(),
        [&](std::size_t i) {
          HostSource source;
          source.path = &copies[i].source;
          source.file = &opened[i];
          source.size = copies[i].size;
          return source;
        },
        [&](std::size_t i, const std::uint8_t* bytes, std::int64_t at, std::size_t count) {
          if (AllZero(bytes, count)) return Error();
          const FileCopy& copy = copies[i];
          return StoreGather(store, gather, copy.offset + static_cast<std::uint64_t>(at), bytes,
                             count, copy.offset + copy.room);
        });
  }

  Error Flush() { return StoreFlush(store); }

  // Clears the old table of a drive in use, before anything else is written.
  Error ClearTable() {
    static constexpr std::uint8_t kNoTableSector[kSectorBytes] = {};
    if (Error e = Write(kNoTableSector, kSectorBytes, 0)) return e;
    return Flush();
  }

  // Writes the volumes, the new table last.
  Error Run(const DrivePlan& plan) {
    for (const ClearRange& range : plan.clears) {
      if (Error e = StoreClear(store, range.offset, range.length)) return e;
    }
    for (const Piece& piece : plan.pieces) {
      if (Error e =
              StoreWriteNonZero(store, piece.offset, piece.bytes.data(), piece.bytes.size())) {
        return e;
      }
    }
    if (Error e = CopyAll(plan.copies)) return e;
    if (Error e = StoreGathered(store, gather)) return e;
    if (Error e = Flush()) return e;
    if (Error e = Write(plan.first_sector.data(), plan.first_sector.size(), 0)) return e;
    table_written = true;
    return Flush();
  }
};

// The files of the root that would meet a file of the system in one name: each refused, naming
// both, for neither may replace the other.
void SystemMeetings(const std::vector<TreeNode>& tree, const SystemSource& system,
                    std::vector<Error>& problems) {
  for (const TreeNode& node : tree) {
    for (const SystemFile& file : system.files) {
      if (node.name != file.name) continue;
      problems.push_back(Error::Because(
          Cause::kRefused, Escaped(node.source),
          "becomes \\" + ShortName(file.name) + " on DOS, as " +
              std::string(DosKindName(system.kind)) + "'s " + ShortName(file.name) + " from " +
              ShownPath(system.name) + " does (--system); rename it, or leave it out"));
    }
  }
}

// The piece of `plan` that starts at `offset`, or nullptr.
const Piece* PieceAt(const DrivePlan& plan, std::uint64_t offset) {
  for (const Piece& piece : plan.pieces) {
    if (piece.offset == offset) return &piece;
  }
  return nullptr;
}

// Plans `system` onto C: as the drive is planned, in memory, as sys will plan it once the
// drive is written: its refusal, or none.
Error SystemFits(const std::string& image, const DrivePlan& plan, const SystemSource& system) {
  const VolumeReport& c = plan.volumes.front();
  const VolumeShape& shape = c.shape;
  const std::uint64_t at = std::uint64_t{c.spot.start} * kSectorBytes;
  const Piece* boot = PieceAt(plan, at);
  const Piece* fat = PieceAt(plan, at + std::uint64_t{shape.FirstFat()} * kSectorBytes);
  const Piece* root = PieceAt(plan, at + std::uint64_t{shape.Root()} * kSectorBytes);
  if (boot == nullptr || fat == nullptr || root == nullptr) {
    return Error::Because(Cause::kRefused, image, "C: is not planned whole");
  }
  Volume v;
  v.spot = c.spot;
  v.bpb = ReadBpb(boot->bytes.data());
  v.fat_bits = shape.fat_bits;
  v.clusters = shape.clusters;
  v.fat_start = shape.FirstFat();
  v.root_start = shape.Root();
  v.root_sectors = kRootSectors;
  v.data_start = shape.Data();
  v.fat = UnpackFat(fat->bytes, shape.fat_bits, std::size_t{shape.clusters} + 2);
  v.others_differ.assign(1, 0);
  // Nothing is read: every folder is in memory, as the plan has it.
  Store none{image, -1, 0, 0, 0};
  Change change(none, v);
  Folder folder;
  folder.slots_per = kRootEntries;
  folder.bytes = root->bytes;
  change.folders.emplace(0, std::move(folder));
  const std::uint64_t data = at + std::uint64_t{shape.Data()} * kSectorBytes;
  const std::uint64_t end = data + std::uint64_t{shape.clusters} * shape.ClusterBytes();
  for (const Piece& piece : plan.pieces) {
    if (piece.offset < data || piece.offset >= end) continue;
    Folder inside;
    inside.cluster = static_cast<std::uint16_t>(2 + (piece.offset - data) / shape.ClusterBytes());
    bool whole = false;
    inside.chain = ChainOf(v, inside.cluster, piece.bytes.size() / shape.ClusterBytes(), whole);
    inside.slots_per = shape.ClusterBytes() / kEntryBytes;
    inside.bytes = piece.bytes;
    change.folders.emplace(inside.cluster, std::move(inside));
  }
  SystemPlan placed;
  return PlanPlacement(change, boot->bytes.data(), system, SystemRequest{}, placed);
}

std::string Hex(std::uint8_t type) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[type >> 4] + kDigits[type & 15];
}

// Sectors as MiB with two decimals, rounded to the nearest hundredth.
std::string MibText(std::uint32_t sectors) {
  const std::uint64_t hundredths = (std::uint64_t{sectors} * 100 + 1024) / 2048;
  const std::uint64_t cents = hundredths % 100;
  return std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents) +
         " MiB";
}

}  // namespace

Error FormatDrive(const FormatRequest& request, AutoBootImage& image, FormatRun& run) {
  const std::string& name = request.image;
  if (Error e = OpenAutoBootImage(name, true, image)) return e;
  if (Error e = LengthProblem(image)) return e;
  ABootSector first;
  if (int e = ReadExactly(image.file.fd(), first, sizeof first, kAutoBootBytes)) {
    return Error::System(e, name, "reading failed");
  }
  const bool in_use = !AllZero(first, sizeof first);
  if (in_use && !request.force) {
    return Error::Because(Cause::kRefused, name,
                          "the drive area is not empty (use --force to overwrite it)");
  }
  std::vector<TreeNode> tree;
  const bool gathered = GatherTree(request.files, image.info, tree, run.tree_problems);
  if (request.system != nullptr) SystemMeetings(tree, *request.system, run.tree_problems);
  if (!gathered || !run.tree_problems.empty()) return Error::Because(Cause::kRefused, "", "");
  DriveOptions options = request.options;
  if (request.system != nullptr && IsPair(request.system->kind)) {
    for (std::size_t i = 0; i < 2; ++i)
      options.system_pair[i] = request.system->files[i].bytes.size();
  }
  if (Error e = PlanDrive(image.geometry, options, tree, run.plan)) {
    return Error::Because(e.cause(), name, e.what());
  }
  if (request.system != nullptr) {
    if (Error e = SystemFits(name, run.plan, *request.system)) return e;
  }
  Writer writer{image.store, {}, {}, run.table_written};
  if (Error e = CheckReadable(run.plan, tree, writer.opened)) return e;
  // The drive's holes, so that a run that fails before the table is written (a full host disk,
  // say) gives back the room it took: nothing points at what it wrote, which then reads as the
  // zeros it read before.
  std::vector<StoreRange> holes;
  const StoreRange drive{0, static_cast<std::uint64_t>(image.store.length)};
  if (Error e = StoreHoles(image.store, {drive}, holes)) return e;
  // A failure before the old table is cleared leaves the drive as it was, and says only why.
  if (in_use) {
    if (Error e = writer.ClearTable()) return e;
  }
  run.writing = true;
  if (Error e = writer.Run(run.plan)) {
    if (!run.table_written) StoreGiveBack(image.store, holes);
    return e;
  }
  return CloseAutoBootImage(image);
}

std::string FormatReport(const std::string& image, const Geometry& g, const DrivePlan& plan,
                         bool system) {
  std::string out = ShownPath(image) + ": drive " + std::to_string(g.cylinders) + "," +
                    std::to_string(g.heads) + "," + std::to_string(g.sectors) + ", " +
                    Plural(g.Total(), "sector", "sectors") + "\n";
  int logical = 0;
  for (const VolumeReport& v : plan.volumes) {
    if (v.spot.logical && logical == 0) {
      out += "   partition 2, type 0x05 (extended), start " +
             std::to_string(plan.layout.extended_start) + ", " +
             Plural(plan.layout.extended_count, "sector", "sectors") + "\n";
    }
    out += std::string(1, v.spot.letter) + ": ";
    out += v.spot.logical ? "logical drive " + std::to_string(++logical) : "partition 1, active";
    out += ", type " + Hex(v.spot.type) + ", start " + std::to_string(v.spot.start) + ", " +
           Plural(v.spot.count, "sector", "sectors") + " (" + MibText(v.spot.count) + "), FAT" +
           std::to_string(v.shape.fat_bits) + ", clusters of " +
           Plural(v.shape.ClusterBytes(), "byte", "bytes") + ", " +
           Plural(v.free_bytes, "byte", "bytes") + " free\n";
  }
  const VolumeReport& c = plan.volumes.front();
  out += "copied to C: " + std::to_string(c.files) + (c.files == 1 ? " file" : " files") + " and " +
         std::to_string(c.folders) + (c.folders == 1 ? " folder" : " folders") + "\n";
  if (system) return out;
  out +=
      "The drive boots once it holds a system: quarnel-drive sys puts one on it from a DOS\n"
      "boot floppy image; or start DOS from a floppy on the bridgeboard and run SYS C:.\n";
  return out;
}

}  // namespace quarnel
