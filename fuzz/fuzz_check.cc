// Fuzzes the readers over damaged drives: a small drive, formatted once in memory with a tree of
// files, gets the input's bytes written over its tables, boot sector, FATs and folders (and may
// be cut short); then the tables are read, each volume mounted and checked, and its whole tree
// walked as `ls -r` walks it. Nothing may crash, hang or fail to read inside the image, and a
// volume that the check calls undamaged has every chain whole, unshared, and as long as its
// file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "damaged_drive.h"
#include "dos/check.h"
#include "dos/drive.h"
#include "dos/partition.h"
#include "dos/volume.h"
#include "fuzz_support.h"

namespace {

using damaged_drive::Base;
using damaged_drive::Bases;
using damaged_drive::ImageFd;
using damaged_drive::Put;
using fuzz_support::Require;
using namespace quarnel;

struct Walk {
  const Store& store;
  const Volume& v;
  bool undamaged;
  const std::vector<std::uint16_t>& twins;  // chains the check found under two names
  std::set<std::uint16_t> used;             // every cluster of every chain met
  std::set<std::uint16_t> seen;             // folders read, so that a loop of folders ends

  // Whether the check found the chain from `first` under two names.
  bool Twin(std::uint16_t first) const {
    return std::find(twins.begin(), twins.end(), first) != twins.end();
  }

  // Follows the chain of a file or folder: whole, shared with no other, and (for a file) as
  // long as its size needs, wherever the check found no damage.
  void Chain(std::uint16_t first, std::int64_t size) {
    if (!v.Valid(first)) {
      Require(!undamaged);
      return;
    }
    bool whole = false;
    const std::vector<std::uint16_t> chain = ChainOf(v, first, v.clusters, whole);
    Require(chain.size() <= v.clusters);
    for (std::uint16_t c : chain) Require(v.Valid(c));
    if (!undamaged) return;
    Require(whole);
    // A second name of a chain met already is no damage where the check said so: a cut move.
    if (used.count(first) != 0 && Twin(first)) return;
    for (std::uint16_t c : chain) Require(used.insert(c).second);
    if (size >= 0) {
      const std::uint64_t cb = v.ClusterBytes();
      Require(chain.size() == (static_cast<std::uint64_t>(size) + cb - 1) / cb);
    }
  }

  // Reads every folder from the root down, each once (a worklist, not recursion: a damaged
  // volume may nest folders as deep as it has clusters).
  void Tree() {
    std::vector<std::uint16_t> pending{0};
    seen.insert(0);
    while (!pending.empty()) {
      const std::uint16_t cluster = pending.back();
      pending.pop_back();
      Folder f;
      Require(!ReadFolder(store, v, cluster, f).failed());
      Require(!undamaged || !f.broken_chain);
      for (const Entry& e : Entries(f)) {
        Require(e.slot < f.Slots() && e.first <= e.slot);
        if (e.IsLabel() || e.IsDot()) continue;
        if (!e.IsFolder()) {
          if (e.cluster != 0) Chain(e.cluster, e.size);
          Require(!undamaged || e.cluster != 0 || e.size == 0);
          continue;
        }
        Chain(e.cluster, -1);
        if (!v.Valid(e.cluster)) continue;
        if (seen.insert(e.cluster).second) {
          pending.push_back(e.cluster);
        } else {
          Require(!undamaged || Twin(e.cluster));  // a folder met twice, but not a cut move
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Base& base = Bases()[data[0] % Bases().size()];
  const int fd = ImageFd();
  static const Base* written = nullptr;
  if (written != &base) {
    Require(::ftruncate(fd, 0) == 0);
    Put(fd, base.bytes, 0, base.bytes.size());
    written = &base;
  }
  // Damage: runs of the input's bytes, each at an offset of three bytes inside the metadata.
  const std::vector<std::pair<std::size_t, std::size_t>> changed =
      damaged_drive::Damage(fd, base, data, size);

  // An image cut short: the store ends where the file would.
  Store store = damaged_drive::StoreOf(fd, base, data[1]);
  Drive drive;
  const Error read = ReadDrive(store, base.geometry, drive);
  if (!read) {
    for (const VolumeSpot& spot : drive.spots) {
      Require(spot.letter >= 'C' && spot.letter <= 'Z');
      Volume v;
      if (const Error e = Mount(store, spot, v)) {
        Require(!e.what().empty());
        continue;
      }
      Require(v.fat.size() == std::size_t{v.clusters} + 2 && v.clusters > 0);
      Require(v.ClusterOffset(v.clusters + 2) <= static_cast<std::uint64_t>(store.length));
      // Everything of a mounted volume lies inside the image: no read of it may fail.
      Checked checked;
      Require(!CheckVolume(store, v, checked).failed());
      for (const Problem& p : checked.problems) Require(!p.path.empty() && !p.what.empty());
      Walk walk{store, v, !checked.Damaged(), checked.twins, {}, {}};
      walk.Tree();
    }
  } else {
    Require(!read.Message().empty());
  }

  // Back to the drive as formatted, for the next input.
  for (const auto& [offset, n] : changed) Put(fd, base.bytes, offset, n);
  return 0;
}
