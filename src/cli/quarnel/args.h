// The command line: the argument vector, the argument walk and the numeral rules.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/shortstring.h"

namespace quarnel {

/// Keeps the process's argument vector for the walk and the help text.
void SetArgs(int argc, char** argv);

/// How many arguments follow the invocation name.
int ArgCount();

/// Argument `i` (0 is the invocation name) cut to 255 characters; empty text past the last one.
ShortString Argument(int i);

/// Walks the arguments once, left to right, into the run settings. Returns true when every
/// argument was valid; false when the run ends here (help shown), with its exit status in `status`.
bool ParseArgs(int& status);

/// Takes the first number off the front of `text`, up to the first `separator`. On true, `value`
/// holds it and `text` what followed the separator; on false the number was malformed and `text`
/// is unchanged.
bool ConsumeWord(ShortString& text, char separator, std::uint64_t& value);

/// Reads a whole `head` as one unsigned numeral: leading blanks, an optional "+", a base prefix
/// ("$", "x", "0x" hex, "%" binary, "&" octal) and digits to its end. False when malformed or
/// too large for 64 bits.
bool ReadNumeral(std::string_view head, std::uint64_t& value);

}  // namespace quarnel
