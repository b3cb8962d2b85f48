// The command line: the argument vector, the argument walk and the numeral rules.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/shortstring.h"

namespace quarnel {

/// Keeps the process's argument vector for the walk and the help text.
void SETARGS(int argc, char** argv);

/// How many arguments follow the invocation name.
int ARGCOUNT();

/// Argument `i` (0 is the invocation name) cut to 255 characters; empty text past the last one.
SHORTSTRING ARGUMENT(int i);

/// Walks the arguments once, left to right, into the run settings. Returns true when every
/// argument was valid; false when the run ends here (help shown), with its exit status in `status`.
bool PARSEARGS(int& status);

/// Takes the first number off the front of `text`, up to the first `separator`. On true, `value`
/// holds it and `text` what followed the separator; on false the number was malformed and `text`
/// is unchanged.
bool CONSUME_WORD(SHORTSTRING& text, char separator, std::uint64_t& value);

/// Reads a whole `head` as one unsigned numeral: leading blanks, an optional "+", a base prefix
/// ("$", "x", "0x" hex, "%" binary, "&" octal) and digits to its end. False when malformed or
/// too large for 64 bits.
bool READNUMERAL(std::string_view head, std::uint64_t& value);

}  // namespace quarnel
