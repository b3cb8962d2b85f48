// Messages of the DOS front ends: whole texts to a descriptor, and "PROGRAM: WHAT: WHY".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quarnel {

/// Writes all of `text` to `fd`, continuing after a partial write; false when it failed.
bool Emit(int fd, std::string_view text);

/// "PROGRAM: TEXT" on standard error, then returns `status`.
int SayAs(std::string_view program, std::string_view text, int status);

/// "1 file", "2 files": `n` and the word that fits it.
std::string Plural(std::uint64_t n, std::string_view one, std::string_view many);

/// The moment of a change: SOURCE_DATE_EPOCH when set (`utc`: a fixed moment, shown in UTC),
/// so that the same inputs give the same bytes; otherwise the clock, shown in local time as
/// DOS shows it. False when SOURCE_DATE_EPOCH is no whole number of seconds.
bool Now(std::int64_t& seconds, bool& utc);

}  // namespace quarnel
