// DOS names: the 8.3 names of files and folders, and volume labels.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "dos/code_page.h"

namespace quarnel {

/// Why a name cannot be a DOS name, or nullptr when it can.
using NameProblem = const char*;

/// The eleven blank-padded bytes in `page` of the 8.3 name that the UTF-8 `name` becomes
/// (letters upper-cased as DOS does), or why it cannot become one. A letter beyond ASCII is
/// taken where the code page holds it and its capital.
NameProblem DosName(std::string_view name, std::array<char, 11>& out,
                    const CodePage& page = NamesCodePage());

/// A volume label: at most 11 characters that DOS accepts in one, upper-cased and
/// blank-padded; or why not.
NameProblem DosLabel(std::string_view label, std::array<char, 11>& out,
                     const CodePage& page = NamesCodePage());

/// A DOS name made for `name`, which is none, the way Windows makes one: blanks and dots
/// dropped (the last dot starts the extension), letters upper-cased, every other character
/// DOS does not take (or `page` does not hold) turned into _, the extension cut to three;
/// then the first six characters (fewer as `number` grows) and ~`number`.
std::array<char, 11> NumberedName(std::string_view name, int number,
                                  const CodePage& page = NamesCodePage());

/// The 8.3 name as DOS shows it: "NAME.EXT", or "NAME" without an extension.
std::string_view ShowName(const std::array<char, 11>& name, std::array<char, 12>& text);

/// The 8.3 name as UTF-8, "NAME.EXT" read in `page`; control bytes stay control characters
/// (Escaped makes it safe to show).
std::string ShortText(const std::array<char, 11>& name, const CodePage& page = NamesCodePage());

/// The character that `c` stands for when names are compared: a letter `page` holds upper-cased
/// as DOS does (UpperByte: ü and Ü are Ü), every other character itself. Every comparison of
/// names as text goes through it, by FoldName or SameShortName.
char32_t FoldChar(char32_t c, const CodePage& page = NamesCodePage());

/// The form of a name (UTF-8: a short name read in `page`, a long name, or a name typed) in
/// which two names that DOS takes for the same compare equal: each character through
/// FoldChar, a byte that is no UTF-8 kept as it is. An index of names keys on it.
std::string FoldName(std::string_view text, const CodePage& page = NamesCodePage());

/// Whether the 8.3 `name` (bytes in `page`) is the UTF-8 `text`, as FoldName compares them
/// (FoldName(ShortText(name)) == FoldName(text)), without making either string.
bool SameShortName(const std::array<char, 11>& name, std::string_view text,
                   const CodePage& page = NamesCodePage());

/// Why the name of an entry cannot be a host file's name whatever the host (a control
/// character, a byte that is no UTF-8), or nullptr.
NameProblem HostNameProblem(std::string_view text);

/// Why DOS forbids the long name `text` (a control character, / \ or :), or nullptr.
NameProblem LongNameProblem(std::string_view text);

}  // namespace quarnel
