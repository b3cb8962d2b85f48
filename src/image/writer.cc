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

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/ioerror.h"
#include "front/settings.h"

namespace quarnel {
namespace {

// Linux and the BSD family (macOS included) release the descriptor even when close reports an
// interruption; closing it again would fail on a closed descriptor, or worse, close a
// descriptor reused in between. Elsewhere an interrupted close leaves it open to be closed again.
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__)
constexpr bool CLOSERELEASESONINTERRUPT = true;
#else
constexpr bool CLOSERELEASESONINTERRUPT = false;
#endif

// A failed step records its error and gives the descriptor back at once: the close that would
// otherwise release it is skipped while the error is pending.
void FAIL(ImageFile& file, int err) {
  SETIOERROR(err);
  if (file.open) {
    ::close(file.handle);
    file.open = false;
  }
}

void OPENFILE(ImageFile& file) {
  if (IOPENDING()) return;
  char path[SHORTSTRING::CAPACITY + 1];
  std::string_view name = file.name.view();
  name.copy(path, name.size());
  path[name.size()] = '\0';
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SETIOERROR(errno);
    return;
  }
  file.handle = fd;
  file.open = true;
}

// Sets the length to `position`, retrying only what an interruption stopped.
void CUTAT(ImageFile& file, off_t position) {
  int rc;
  do {
    rc = ::ftruncate(file.handle, position);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) FAIL(file, errno);
}

// Empties the file by cutting it at its current position, which the system reports as 0.
void TRUNCATEHERE(ImageFile& file) {
  if (IOPENDING()) return;
  off_t here = ::lseek(file.handle, 0, SEEK_CUR);
  if (here < 0) return FAIL(file, errno);
  CUTAT(file, here);
}

// One write call for the whole sector; a short write is a failure, never completed by a second.
void WRITESECTOR(ImageFile& file) {
  if (IOPENDING()) return;
  ssize_t n;
  do {
    n = ::write(file.handle, SETTINGS.ABOOTSECTOR, ABOOTSECTORSIZE);
  } while (n < 0 && (errno == EINTR || errno == EAGAIN));
  if (n < 0) return FAIL(file, errno);
  if (n != ABOOTSECTORSIZE) FAIL(file, EIO);
}

void CLOSEFILE(ImageFile& file) {
  if (IOPENDING()) return;
  int rc;
  do {
    rc = ::close(file.handle);
  } while (rc < 0 && errno == EINTR && !CLOSERELEASESONINTERRUPT);
  file.open = false;
  if (rc < 0 && !(errno == EINTR && CLOSERELEASESONINTERRUPT)) SETIOERROR(errno);
}

}  // namespace

void VSETFILESIZE(ImageFile& file, std::int64_t length) {
  if (IOPENDING()) return;
  // The seek answers with the position it reached, which is the length to cut at. The file
  // system supplies the zeros of the grown part, so the drive area costs no data writes.
  off_t here = ::lseek(file.handle, static_cast<off_t>(length), SEEK_SET);
  if (here < 0) return FAIL(file, errno);
  CUTAT(file, here);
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
