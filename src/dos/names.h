// DOS names: the 8.3 names of files and folders, and volume labels.
#pragma once

#include <array>
#include <string_view>

namespace quarnel {

/// Why a name cannot be a DOS name, or nullptr when it can.
using NameProblem = const char*;

/// The eleven blank-padded bytes of the 8.3 name that `name` becomes (letters upper-cased),
/// or why it cannot become one.
NameProblem DosName(std::string_view name, std::array<char, 11>& out);

/// A volume label: at most 11 characters that DOS accepts in one, upper-cased and
/// blank-padded; or why not.
NameProblem DosLabel(std::string_view label, std::array<char, 11>& out);

/// A DOS name made for `name`, which is none, the way Windows makes one: blanks and dots
/// dropped (the last dot starts the extension), letters upper-cased, every other character
/// DOS does not take turned into _, the extension cut to three; then the first six
/// characters (fewer as `number` grows) and ~`number`.
std::array<char, 11> NumberedName(std::string_view name, int number);

/// The 8.3 name as DOS shows it: "NAME.EXT", or "NAME" without an extension.
std::string_view ShowName(const std::array<char, 11>& name, std::array<char, 12>& text);

}  // namespace quarnel
