// DOS code pages: the characters that the bytes of a short name stand for, how DOS upper-cases
// them, and the UTF-8 and escaped text that names take on the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

/// A DOS code page: the character of each byte from 80h, and the byte DOS upper-cases it to.
/// Bytes below 80h are ASCII in every code page.
struct CodePage {
  int number = 0;
  const char16_t* chars = nullptr;      // 128 characters, for bytes 80h to FFh
  const std::uint8_t* upper = nullptr;  // 128 bytes, for bytes 80h to FFh
};

/// The code pages a drive's names can be read in: 437 (the default) and 850.
inline constexpr int kCodePageNumbers[] = {437, 850};

/// The code page of `number`, or nullptr for one this program does not know.
const CodePage* CodePageNumbered(int number);

/// The code page this run reads and writes short names in: 437 until UseCodePage.
const CodePage& NamesCodePage();

/// Makes `page` the one NamesCodePage gives, for the rest of the run.
void UseCodePage(const CodePage& page);

/// The character `byte` stands for in `page`.
char32_t CharOf(std::uint8_t byte, const CodePage& page);

/// The byte that stands for `c` in `page`; false where the code page has none.
bool ByteOf(char32_t c, const CodePage& page, std::uint8_t& byte);

/// The byte DOS upper-cases `byte` to in `page`: a-z to A-Z, letters from 80h as its table
/// says (in 437, for one, ü to Ü and â, which has no capital there, to A). It is the one
/// upper-casing of names: DosName, the patterns and FoldChar (and so every comparison of
/// names, see names.h) go through it.
std::uint8_t UpperByte(std::uint8_t byte, const CodePage& page);

/// Reads the character at `at` of the UTF-8 `text` into `c` and moves `at` past it. A byte
/// that starts no well-formed character (an overlong or cut sequence, a surrogate) is passed
/// alone: false, `c` its value.
bool NextChar(std::string_view text, std::size_t& at, char32_t& c);

/// Adds `c` to `out` as UTF-8.
void AddUtf8(char32_t c, std::string& out);

/// How many characters the UTF-8 `text` holds: as many as the bytes a DOS path of it takes.
std::size_t CharCount(std::string_view text);

/// The bytes of `bytes` read in `page`, as UTF-8: each byte one character, control bytes
/// among them as the control characters they are.
std::string DecodeBytes(std::string_view bytes, const CodePage& page);

/// UTF-8 `text` as it is safe to show on a terminal: each control character (00h-1Fh, 7Fh)
/// as \xHH, each of 80h-9Fh as \u00HH, each bidirectional mark, embedding, override and
/// isolate (U+200E-U+200F, U+202A-U+202E, U+2066-U+2069) as \uHHHH, and each byte that starts
/// no character as \xHH, in capital hex digits; all else as it stands.
std::string Escaped(std::string_view text);

/// Each line of `text` escaped (see Escaped), the line feeds between them kept: a message or
/// listing made safe to show whatever names it holds. Text once escaped stays as it is.
std::string EscapedLines(std::string_view text);

/// Whether `text` is well-formed UTF-8 without the characters Escaped escapes.
bool ShowsAsIs(std::string_view text);

}  // namespace quarnel
