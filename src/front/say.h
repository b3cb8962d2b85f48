// Messages of the DOS front ends: whole texts to a descriptor, and "PROGRAM: WHAT: WHY".
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

/// Writes all of `text` to `fd`, continuing after a partial write; false when it failed.
bool EMIT(int fd, std::string_view text);

/// "PROGRAM: TEXT" on standard error, then returns `status`.
int SAYAS(std::string_view program, std::string_view text, int status);

/// "DOING: the system's words for `error`".
std::string ERRORTEXT(std::string_view doing, int error);

}  // namespace quarnel
