// The console: buffered standard output and buffered standard input.
//
// Console failures are never reported: a failed write or read becomes the pending I/O error,
// and while it is pending every console step does nothing.
#include "cli/quarnel/console.h"

#include <cstring>

#include "base/ioerror.h"
#include "base/system.h"

namespace quarnel {
namespace {

constexpr std::size_t kBufferSize = 256;

// Standard output, tested once at start: on a terminal every print statement goes out at its end.
bool on_terminal = false;

char out_buf[kBufferSize];
std::size_t out_len = 0;  // bytes waiting in out_buf

// Whether the pending I/O error, if one is set, came from writing standard output rather than
// from reading standard input. Each console failure happens only while none is pending, so the
// latest one set it right.
bool output_failed = false;

char in_buf[kBufferSize];
std::size_t in_pos = 0;  // next unread byte in in_buf
std::size_t in_len = 0;  // bytes read into in_buf

// Writes the whole buffer out. A write that the system cuts short is continued: console text
// must come out complete and in order. A descriptor set to non-blocking by whoever shares it
// refuses a write for the moment; waiting until it is ready repeats the call without spinning.
// On failure the text is dropped.
void Drain() {
  std::size_t done = 0;
  while (done < out_len) {
    SysResult r = Uninterrupted([&] { return SysWrite(kStdout, out_buf + done, out_len - done); });
    if (r.error == EAGAIN) {
      WaitReady(kStdout, true);
    } else if (r.error != 0 || r.value <= 0) {
      SetIoError(r.error != 0 ? r.error : EIO);
      output_failed = true;
      break;
    } else {
      done += static_cast<std::size_t>(r.value);
    }
  }
  out_len = 0;
}

// Makes sure in_buf holds an unread byte. False at end of input or on a failed read.
bool FillIn() {
  if (IoPending()) return false;
  if (in_pos < in_len) return true;
  for (;;) {
    SysResult r = Uninterrupted([&] { return SysRead(kStdin, in_buf, kBufferSize); });
    if (r.error == EAGAIN) {
      WaitReady(kStdin, false);
      continue;
    }
    if (r.error != 0) {
      SetIoError(r.error);
      output_failed = false;
      return false;
    }
    if (r.value == 0) return false;
    in_pos = 0;
    in_len = static_cast<std::size_t>(r.value);
    return true;
  }
}

}  // namespace

void ConsoleInit() {
  on_terminal = IsTerminal(kStdout);
  out_len = 0;
  output_failed = false;
  in_pos = in_len = 0;
}

void Put(std::string_view text) {
  while (!text.empty() && !IoPending()) {
    if (out_len == kBufferSize) {
      Drain();
      // A failed write ends this text too: none of it may wait in the buffer to come out
      // after the writer has cleared the error.
      if (IoPending()) return;
    }
    std::size_t room = kBufferSize - out_len;
    std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(out_buf + out_len, text.data(), take);
    out_len += take;
    text.remove_prefix(take);
  }
}

void Put(const ShortString& text) { Put(text.View()); }

void Put(std::uint64_t number) {
  char digits[20];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  Put(std::string_view(digits + first, sizeof digits - first));
}

void EndPrint() {
  if (on_terminal) FlushOut();
}

void FlushOut() {
  if (IoPending()) return;
  Drain();
}

void FinishOutput() {
  if (IoPending() && output_failed) return;
  Drain();
}

bool ReadChar(char& c) {
  c = 0;
  if (!FillIn()) return false;
  c = in_buf[in_pos++];
  return true;
}

bool PeekChar(char& c) {
  c = 0;
  if (!FillIn()) return false;
  c = in_buf[in_pos];
  return true;
}

}  // namespace quarnel
