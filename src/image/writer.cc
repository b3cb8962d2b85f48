// The file writer: create or empty a file, put the sector at its start, set its length.
//
// The caller hands it the run's AutoBoot sector. Every step first looks at the pending I/O
// error and does nothing while one is set, so the first failure decides the result and later
// steps are skipped.
//
// How each failure leaves the disk:
//   open fails (missing directory, a directory, no permission, read-only) - nothing made,
//     an existing file untouched;
//   locking fails (another program holds the file) - an existing file untouched, a new one
//     left empty;
//   cutting to 0 fails - an existing file untouched;
//   writing the sector fails - the file exists, emptied, with none or part of the sector;
//   moving to or setting the length fails (file system or size limit) - the file holds the
//     sector and is 512 bytes long;
//   close fails - the content is as far as the system got.
#include "image/writer.h"

#include "base/ioerror.h"
#include "base/system.h"

namespace quarnel {
namespace {

// A failed step records its error and gives the descriptor back at once: the close that would
// otherwise release it is skipped while the error is pending.
void Fail(ImageFile& file, int err) {
  SetIoError(err);
  if (file.open) {
    (void)SysClose(file.handle);
    file.open = false;
  }
}

void OpenFile(ImageFile& file) {
  if (IoPending()) return;
  SysResult r = Uninterrupted([&] { return SysOpen(file.name.View()); });
  if (r.error == EAGAIN) file.in_use = true;  // kept out by another's share modes
  if (r.error != 0) return SetIoError(r.error);
  file.handle = static_cast<int>(r.value);
  file.open = true;
}

// Takes the lock a change of the drive programs takes on an image, before anything of the
// file is emptied: an emulator running on it, or a change of ours, keeps it as it is.
void LockFile(ImageFile& file) {
  if (IoPending()) return;
  SysResult r = Uninterrupted([&] { return SysLock(file.handle, true); });
  if (r.error == EAGAIN) file.in_use = true;
  if (r.error != 0) Fail(file, r.error);
}

// Sets the length to `position`, retrying only what an interruption stopped.
void CutAt(ImageFile& file, std::int64_t position) {
  SysResult r = Uninterrupted([&] { return SetLength(file.handle, position); });
  if (r.error != 0) Fail(file, r.error);
}

// Empties the file by cutting it at its current position, which the system reports as 0.
void TruncateHere(ImageFile& file) {
  if (IoPending()) return;
  SysResult here = Uninterrupted([&] { return SysPosition(file.handle); });
  if (here.error != 0) return Fail(file, here.error);
  CutAt(file, here.value);
}

// One write call for the whole sector; a short write is a failure, never completed by a second.
// A write refused for the moment is repeated as well as an interrupted one.
void WriteSector(ImageFile& file, const ABootSector& sector) {
  if (IoPending()) return;
  SysResult r;
  do {
    r = Uninterrupted([&] { return SysWrite(file.handle, sector, kAbootSectorSize); });
  } while (r.error == EAGAIN);
  if (r.error != 0) return Fail(file, r.error);
  if (r.value != kAbootSectorSize) Fail(file, EIO);
}

void CloseFile(ImageFile& file) {
  if (IoPending()) return;
  SysResult r = Uninterrupted([&] { return SysClose(file.handle); });
  file.open = false;
  if (r.error != 0) SetIoError(r.error);
}

}  // namespace

void VSetFileSize(ImageFile& file, std::int64_t length) {
  if (IoPending()) return;
  // The seek answers with the position it reached, which is the length to cut at. The file
  // system supplies the zeros of the grown part, so the drive area costs no data writes.
  SysResult here = Uninterrupted([&] { return SysSeek(file.handle, length); });
  if (here.error != 0) return Fail(file, here.error);
  CutAt(file, here.value);
}

bool WriteImageFile(const ShortString& name, std::int64_t length, const ABootSector& sector,
                    bool& in_use) {
  IoResult();  // a failure left by earlier console output must not count against this file
  ImageFile file;
  file.name = name;
  OpenFile(file);
  LockFile(file);
  TruncateHere(file);
  WriteSector(file, sector);
  VSetFileSize(file, length);
  CloseFile(file);
  in_use = file.in_use;
  return IoResult() == 0;
}

}  // namespace quarnel
