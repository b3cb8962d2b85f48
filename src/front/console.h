// The console: buffered standard output and buffered standard input.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/shortstring.h"

namespace quarnel {

/// Empties both buffers and tests once whether standard output is a terminal.
void CONSOLEINIT();

/// Adds text to the output buffer; the buffer goes out whenever more arrives than it holds.
void PUT(std::string_view text);
void PUT(const SHORTSTRING& text);
/// Adds a whole number in plain decimal digits.
void PUT(std::uint64_t number);

/// Ends one print statement: on a terminal everything it printed goes out now, so a prompt or
/// a progress text without a line end is on the screen while the program waits or works.
void ENDPRINT();

/// Writes out whatever the output buffer still holds, unless an I/O error is pending.
void FLUSHOUT();

/// The last write on the way out: what is still buffered goes out unless standard output itself
/// has failed. A failed read of standard input does not cost the text printed before it.
void FINISHOUTPUT();

/// One print statement made of the given pieces.
template <class... Pieces>
void PRINT(const Pieces&... pieces) {
  (PUT(pieces), ...);
  ENDPRINT();
}

/// One print statement made of the given pieces and a line end.
template <class... Pieces>
void PRINTLN(const Pieces&... pieces) {
  (PUT(pieces), ...);
  PUT(std::string_view("\n"));
  ENDPRINT();
}

/// Takes the next byte of standard input into `c`. False at the end of input or when the read
/// failed (the failure becomes the pending I/O error); `c` is then 0. Never writes out output.
bool READCHAR(char& c);

/// Like READCHAR but leaves the byte in the buffer for the next read.
bool PEEKCHAR(char& c);

}  // namespace quarnel
