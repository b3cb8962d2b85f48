// The console: buffered standard output and buffered standard input.
//
// Console failures are never reported: a failed write or read becomes the pending I/O error,
// and while it is pending every console step does nothing.
#include "front/console.h"

#include <cstring>

#include "base/ioerror.h"
#include "base/system.h"

namespace quarnel {
namespace {

constexpr std::size_t BUFFERSIZE = 256;

// Standard output, tested once at start: on a terminal every print statement goes out at its end.
bool TERMINAL = false;

char OUTBUF[BUFFERSIZE];
std::size_t OUTLEN = 0;  // bytes waiting in OUTBUF

// Whether the pending I/O error, if one is set, came from writing standard output rather than
// from reading standard input. Each console failure happens only while none is pending, so the
// latest one set it right.
bool OUTPUTFAILED = false;

char INBUF[BUFFERSIZE];
std::size_t INPOS = 0;  // next unread byte in INBUF
std::size_t INLEN = 0;  // bytes read into INBUF

// Writes the whole buffer out. A write that the system cuts short is continued: console text
// must come out complete and in order. A descriptor set to non-blocking by whoever shares it
// refuses a write for the moment; waiting until it is ready repeats the call without spinning.
// On failure the text is dropped.
void DRAIN() {
  std::size_t done = 0;
  while (done < OUTLEN) {
    SysResult r = UNINTERRUPTED([&] { return SYSWRITE(STDOUT, OUTBUF + done, OUTLEN - done); });
    if (r.error == EAGAIN) {
      WAITREADY(STDOUT, true);
    } else if (r.error != 0 || r.value <= 0) {
      SETIOERROR(r.error != 0 ? r.error : EIO);
      OUTPUTFAILED = true;
      break;
    } else {
      done += static_cast<std::size_t>(r.value);
    }
  }
  OUTLEN = 0;
}

// Makes sure INBUF holds an unread byte. False at end of input or on a failed read.
bool FILLIN() {
  if (IOPENDING()) return false;
  if (INPOS < INLEN) return true;
  for (;;) {
    SysResult r = UNINTERRUPTED([&] { return SYSREAD(STDIN, INBUF, BUFFERSIZE); });
    if (r.error == EAGAIN) {
      WAITREADY(STDIN, false);
      continue;
    }
    if (r.error != 0) {
      SETIOERROR(r.error);
      OUTPUTFAILED = false;
      return false;
    }
    if (r.value == 0) return false;
    INPOS = 0;
    INLEN = static_cast<std::size_t>(r.value);
    return true;
  }
}

}  // namespace

void CONSOLEINIT() {
  TERMINAL = ISTERMINAL(STDOUT);
  OUTLEN = 0;
  OUTPUTFAILED = false;
  INPOS = INLEN = 0;
}

void PUT(std::string_view text) {
  while (!text.empty() && !IOPENDING()) {
    if (OUTLEN == BUFFERSIZE) {
      DRAIN();
      // A failed write ends this text too: none of it may wait in the buffer to come out
      // after the writer has cleared the error.
      if (IOPENDING()) return;
    }
    std::size_t room = BUFFERSIZE - OUTLEN;
    std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(OUTBUF + OUTLEN, text.data(), take);
    OUTLEN += take;
    text.remove_prefix(take);
  }
}

void PUT(const SHORTSTRING& text) { PUT(text.view()); }

void PUT(std::uint64_t number) {
  char digits[20];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  PUT(std::string_view(digits + first, sizeof digits - first));
}

void ENDPRINT() {
  if (TERMINAL) FLUSHOUT();
}

void FLUSHOUT() {
  if (IOPENDING()) return;
  DRAIN();
}

void FINISHOUTPUT() {
  if (IOPENDING() && OUTPUTFAILED) return;
  DRAIN();
}

bool READCHAR(char& c) {
  c = 0;
  if (!FILLIN()) return false;
  c = INBUF[INPOS++];
  return true;
}

bool PEEKCHAR(char& c) {
  c = 0;
  if (!FILLIN()) return false;
  c = INBUF[INPOS];
  return true;
}

}  // namespace quarnel
