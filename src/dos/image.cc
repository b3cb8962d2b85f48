// Opening an AutoBoot image for the drive programs.
#include "dos/image.h"

#include <algorithm>

#include "base/say.h"
#include "image/sector.h"

namespace quarnel {
namespace {

// Shared by the open and the lock, so that a conflict reads the same whichever of the two meets
// it.
constexpr char kInUse[] = "in use by another program";

}  // namespace

std::int64_t AutoBootImage::ExpectedLength() const {
  return kAbootSectorSize + std::int64_t{geometry.Total()} * 512;
}

Error OpenAutoBootImage(const std::string& name, bool write, AutoBootImage& image,
                        std::int64_t shortest) {
  image.store.name = name;
  SysResult opened = Uninterrupted([&] { return SysOpenExisting(name, write); });
  // Where the system keeps others out by the way a file is opened, a refusal comes here.
  if (opened.error == EAGAIN) return Error::Because(Cause::kRefused, name, kInUse);
  if (opened.error != 0) return Error::System(opened.error, name, "");
  // From here `file` owns the descriptor and `store.fd` only borrows its number; an error return
  // below leaves both set in `image`.
  image.file = File(static_cast<int>(opened.value));
  image.store.fd = image.file.fd();
  // SysFdInfo reports its error inside the FileInfo, so the retry after an interrupted call is
  // written out here.
  do {
    image.info = SysFdInfo(image.file.fd());
  } while (image.info.kind == FileKind::kUnreadable && image.info.error == EINTR);
  if (image.info.kind == FileKind::kUnreadable) return Error::System(image.info.error, name, "");
  if (image.info.kind != FileKind::kFile) {
    return Error::Because(Cause::kRefused, name, "not a regular file");
  }
  // Locked before the sector is read, so the geometry is taken while the lock is held.
  if (Error e = LockImage(image.file.fd(), name, write)) return e;
  if (image.info.size < shortest) {
    return Error::Because(Cause::kRefused, name, "not an AutoBoot image (too short)");
  }
  ABootSector sector;
  if (int e = ReadExactly(image.file.fd(), sector, sizeof sector, 0)) {
    return Error::System(e, name, "reading failed");
  }
  std::uint16_t c = 0, h = 0, n = 0;
  if (!ReadAbootSector(sector, c, h, n)) {
    return Error::Because(Cause::kRefused, name, "not an AutoBoot image (no ABOOT signature)");
  }
  // Set ahead of the range check: a caller can tell a bad geometry from a file without the
  // signature, and the message can quote the figures.
  image.has_signature = true;
  image.geometry = {c, h, n};
  if (c < 1 || c > kMostCylinders || h < 1 || h > kMostHeads || n < 1 || n > kMostSectors) {
    return Error::Because(
        Cause::kRefused, name,
        "not an AutoBoot image (geometry " + ChsText(image.geometry) + " out of range)");
  }
  image.store.base = kAbootSectorSize;
  // The shorter of the two lengths bounds the store: where the geometry asks for 1,000,000 bytes
  // and the file has 900,000, it ends at the file's end; in a longer file, the tail stays outside.
  image.store.length = std::min(image.ExpectedLength(), image.info.size) - kAbootSectorSize;
  return {};
}

Error LockImage(int fd, const std::string& name, bool exclusive) {
  const SysResult locked = Uninterrupted([&] { return SysLock(fd, exclusive); });
  if (locked.error == EAGAIN) return Error::Because(Cause::kRefused, name, kInUse);
  if (locked.error != 0) return Error::System(locked.error, name, "locking failed");
  return {};
}

// Both a longer and a shorter file are refused here, though OpenAutoBootImage accepts either.
Error LengthProblem(const AutoBootImage& image) {
  if (image.info.size == image.ExpectedLength()) return {};
  return Error::Because(Cause::kRefused, image.store.name,
                        Plural(image.info.size, "byte", "bytes") + ", but its geometry " +
                            ChsText(image.geometry) + " needs " +
                            std::to_string(image.ExpectedLength()));
}

Error CloseAutoBootImage(AutoBootImage& image) {
  // Cleared first, since the system may give a closed descriptor's number to another file.
  image.store.fd = -1;
  return image.file.Close(image.store.name);
}

}  // namespace quarnel
