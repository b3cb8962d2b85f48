// The console: buffered standard output and buffered standard input.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/shortstring.h"

namespace quarnel {

/// Empties both buffers and tests once whether standard output is a terminal.
void ConsoleInit();

/// Adds text to the output buffer; the buffer goes out whenever more arrives than it holds.
void Put(std::string_view text);
void Put(const ShortString& text);
/// Adds a whole number in plain decimal digits.
void Put(std::uint64_t number);

/// Ends one print statement: on a terminal everything it printed goes out now, so a prompt or
/// a progress text without a line end is on the screen while the program waits or works.
void EndPrint();

/// Writes out whatever the output buffer still holds, unless an I/O error is pending.
void FlushOut();

/// The last write on the way out: what is still buffered goes out unless standard output itself
/// has failed. A failed read of standard input does not cost the text printed before it.
void FinishOutput();

/// One print statement made of the given pieces.
template <class... Pieces>
void Print(const Pieces&... pieces) {
  (Put(pieces), ...);
  EndPrint();
}

/// One print statement made of the given pieces and a line end.
template <class... Pieces>
void PrintLn(const Pieces&... pieces) {
  (Put(pieces), ...);
  Put(std::string_view("\n"));
  EndPrint();
}

/// Takes the next byte of standard input into `c`. False at the end of input or when the read
/// failed (the failure becomes the pending I/O error); `c` is then 0. Never writes out output.
bool ReadChar(char& c);

/// Like ReadChar but leaves the byte in the buffer for the next read.
bool PeekChar(char& c);

}  // namespace quarnel
