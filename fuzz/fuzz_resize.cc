// Fuzzes resize over damaged drives, as fuzz_check damages them, to a geometry the input picks
// (larger, smaller, with the DOS 3.3 layout or without). Nothing may crash or hang. A refused
// resize leaves the image itself, as it was, and nothing beside it. A resize that succeeds
// leaves one image of the new geometry whose every volume is undamaged and holds the files and
// folders of the old volume of its letter.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "damaged_drive.h"
#include "dos/check.h"
#include "dos/image.h"
#include "dos/partition.h"
#include "dos/resize.h"
#include "dos/volume.h"
#include "fuzz_support.h"
#include "image/sector.h"

namespace {

using damaged_drive::Base;
using damaged_drive::Bases;
using fuzz_support::Require;
using namespace quarnel;

// The geometries a drive is resized to: each base's own, one between, and one on either side.
constexpr Geometry kTargets[] = {{20, 4, 17}, {40, 4, 17}, {30, 16, 32}, {80, 16, 32}};

std::string ImageName();

// The folder the image lives in, made once and removed with it at the end: a plain array, which
// outlasts every handler that runs at exit.
const char* Folder() {
  static char folder[] = "/tmp/fuzz-resize-XXXXXX";
  static const bool kMade = [] {
    Require(::mkdtemp(folder) != nullptr);
    std::atexit([] {
      (void)::unlink(ImageName().c_str());
      (void)::rmdir(folder);
    });
    return true;
  }();
  (void)kMade;
  return folder;
}

std::string ImageName() { return std::string(Folder()) + "/drive.aboot"; }

// The names in the image's folder.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(Folder());
  Require(dir != nullptr);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// What a refused resize must leave as it was: the file itself, its length, and its first
// `count` bytes, where the damage went (a resize writes nothing into the old image at all).
struct Kept {
  ino_t inode = 0;
  off_t length = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Kept& other) const {
    return inode == other.inode && length == other.length && bytes == other.bytes;
  }
};

Kept KeptOf(const std::string& name, std::size_t count) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  Require(fd >= 0);
  struct stat st {};
  Require(::fstat(fd, &st) == 0);
  Kept kept{st.st_ino, st.st_size, std::vector<std::uint8_t>(count)};
  Require(ReadExactly(fd, kept.bytes.data(), count, 0) == 0);
  ::close(fd);
  return kept;
}

// Writes the drive's blocks that hold data; the rest of it stays a hole, as in a real image.
void PutSparse(int fd, const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kBlock = 4096;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    if (!AllZero(bytes.data() + at, n)) damaged_drive::Put(fd, bytes, at, n);
  }
  Require(::ftruncate(fd, 512 + static_cast<off_t>(bytes.size())) == 0);
}

// Per letter, the files and folders of each volume of the image that mounts, and whether any
// volume is damaged; false where the drive's tables cannot be read.
bool Census(const std::string& name, std::map<char, Checked>& volumes) {
  volumes.clear();
  AutoBootImage image;
  if (OpenAutoBootImage(name, false, image)) return false;
  Drive drive;
  if (ReadDrive(image.store, image.geometry, drive)) return false;
  for (const VolumeSpot& spot : drive.spots) {
    Volume v;
    if (Mount(image.store, spot, v)) continue;
    Checked checked;
    if (CheckVolume(image.store, v, checked)) continue;
    volumes[spot.letter] = std::move(checked);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Base& base = Bases()[data[0] % Bases().size()];
  const Geometry& target = kTargets[data[1] % 4];
  // The image: its AutoBoot sector, the drive, the input's damage over its metadata.
  const std::string name = ImageName();
  (void)::unlink(name.c_str());
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  Require(fd >= 0);
  ABootSector sector = {};
  FillAbootSector(sector, static_cast<std::uint16_t>(base.geometry.cylinders),
                  static_cast<std::uint16_t>(base.geometry.heads),
                  static_cast<std::uint16_t>(base.geometry.sectors));
  Require(WriteExactly(fd, sector, sizeof sector, 0) == 0);
  PutSparse(fd, base.bytes);
  (void)damaged_drive::Damage(fd, base, data, size);
  ::close(fd);
  const Kept before = KeptOf(name, 512 + base.metadata);
  std::map<char, Checked> old;
  const bool readable = Census(name, old);

  ResizeRequest request;
  request.image = name;
  request.geometry = target;
  request.dos3 = (data[1] & 4) != 0;
  request.now = 1700000000;
  request.utc = true;
  ResizeRun run;
  const Error e = ResizeDrive(request, run);
  Require(Names() == std::vector<std::string>{"drive.aboot"});
  if (e) {
    Require(KeptOf(name, 512 + base.metadata) == before);
    return 0;
  }
  // Only a drive whose volumes all read, undamaged, is resized.
  Require(readable);
  std::map<char, Checked> now;
  Require(Census(name, now));
  AutoBootImage image;
  Require(!OpenAutoBootImage(name, false, image).failed());
  Require(image.geometry.cylinders == target.cylinders && image.geometry.heads == target.heads &&
          image.geometry.sectors == target.sectors);
  Require(!LengthProblem(image).failed());
  for (const auto& [letter, checked] : now) Require(!checked.Damaged());
  for (const auto& [letter, checked] : old) {
    Require(!checked.Damaged());
    const auto found = now.find(letter);
    if (found == now.end()) {
      // A letter the new layout lacks goes only empty.
      Require(checked.files == 0 && checked.folders == 0);
      continue;
    }
    Require(found->second.files == checked.files && found->second.folders == checked.folders);
  }
  return 0;
}
