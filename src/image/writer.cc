// The file writer: create or empty a file, put the sector at its start, set its length.
//
// It reads the run's AutoBoot sector from the settings, the one place where this layer looks
// up into the front end. Every step first looks at the pending I/O error and does nothing
// while one is set, so the first failure decides the result and later steps are skipped.
//
// How each failure leaves the disk:
//   open fails (missing directory, a directory, no permission, read-only) - nothing made,
//     an existing file untouched;
//   cutting to 0 or writing the sector fails - the file exists, emptied, with none or part of
//     the sector;
//   moving to or setting the length fails (file system or size limit) - the file holds the
//     sector and is 512 bytes long;
//   close fails - the content is as far as the system got.
#include "image/writer.h"

#include "base/ioerror.h"
#include "base/system.h"
#include "front/settings.h"

namespace quarnel {
namespace {

// A failed step records its error and gives the descriptor back at once: the close that would
// otherwise release it is skipped while the error is pending.
void FAIL(ImageFile& file, int err) {
  SETIOERROR(err);
  if (file.open) {
    (void)SYSCLOSE(file.handle);
    file.open = false;
  }
}

void OPENFILE(ImageFile& file) {
  if (IOPENDING()) return;
  SysResult r = UNINTERRUPTED([&] { return SYSOPEN(file.name.view()); });
  if (r.error != 0) return SETIOERROR(r.error);
  file.handle = static_cast<int>(r.value);
  file.open = true;
}

// Sets the length to `position`, retrying only what an interruption stopped.
void CUTAT(ImageFile& file, std::int64_t position) {
  SysResult r = UNINTERRUPTED([&] { return SETLENGTH(file.handle, position); });
  if (r.error != 0) FAIL(file, r.error);
}

// Empties the file by cutting it at its current position, which the system reports as 0.
void TRUNCATEHERE(ImageFile& file) {
  if (IOPENDING()) return;
  SysResult here = UNINTERRUPTED([&] { return SYSPOSITION(file.handle); });
  if (here.error != 0) return FAIL(file, here.error);
  CUTAT(file, here.value);
}

// One write call for the whole sector; a short write is a failure, never completed by a second.
// A write refused for the moment is repeated as well as an interrupted one.
void WRITESECTOR(ImageFile& file) {
  if (IOPENDING()) return;
  SysResult r;
  do {
    r = UNINTERRUPTED([&] { return SYSWRITE(file.handle, SETTINGS.ABOOTSECTOR, ABOOTSECTORSIZE); });
  } while (r.error == EAGAIN);
  if (r.error != 0) return FAIL(file, r.error);
  if (r.value != ABOOTSECTORSIZE) FAIL(file, EIO);
}

void CLOSEFILE(ImageFile& file) {
  if (IOPENDING()) return;
  SysResult r = UNINTERRUPTED([&] { return SYSCLOSE(file.handle); });
  file.open = false;
  if (r.error != 0) SETIOERROR(r.error);
}

}  // namespace

void VSETFILESIZE(ImageFile& file, std::int64_t length) {
  if (IOPENDING()) return;
  // The seek answers with the position it reached, which is the length to cut at. The file
  // system supplies the zeros of the grown part, so the drive area costs no data writes.
  SysResult here = UNINTERRUPTED([&] { return SYSSEEK(file.handle, length); });
  if (here.error != 0) return FAIL(file, here.error);
  CUTAT(file, here.value);
}

bool WRITEIMAGEFILE(const SHORTSTRING& name, std::int64_t length) {
  IORESULT();  // a failure left by earlier console output must not count against this file
  ImageFile file;
  file.name = name;
  OPENFILE(file);
  TRUNCATEHERE(file);
  WRITESECTOR(file);
  VSETFILESIZE(file, length);
  CLOSEFILE(file);
  return IORESULT() == 0;
}

}  // namespace quarnel
