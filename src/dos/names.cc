// DOS names: the 8.3 names of files and folders, and volume labels.
#include "dos/names.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quarnel {
namespace {

// Characters DOS accepts in a name besides letters and digits.
constexpr std::string_view kNamePunctuation = "!#$%&'()-@^_`{}~";

// Names that DOS keeps for its devices, whatever the extension.
constexpr std::string_view kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kNamePunctuation.find(c) != std::string_view::npos;
}

// What one character of a host name becomes in a DOS name: its upper-cased byte in `page`,
// or why it cannot be there. A letter whose capital the code page lacks (â in 437) is refused
// rather than turned into another letter.
NameProblem NameByte(bool whole, char32_t c, const CodePage& page, std::uint8_t& out) {
  if (!whole) return "a byte that is no UTF-8 character";
  std::uint8_t byte = 0;
  if (!ByteOf(c, page, byte)) return "a character the code page does not hold (see --codepage)";
  out = UpperByte(byte, page);
  if (byte >= 0x80 && out < 0x80) return "a letter whose capital the code page does not hold";
  return nullptr;
}

// Checks one part of a name (the part before the dot, or the extension) and upper-cases it.
NameProblem Part(std::string_view part, std::size_t most, char* out, const CodePage& page) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < part.size();) {
    char32_t c = 0;
    const bool whole = NextChar(part, at, c);
    std::uint8_t byte = 0;
    if (NameProblem p = NameByte(whole, c, page, byte)) return p;
    if (byte < 0x80 && !NameChar(static_cast<char>(byte)))
      return "a character DOS does not accept in a name";
    if (n == most)
      return most == 8 ? "more than 8 characters before the dot"
                       : "more than 3 characters after the dot";
    out[n++] = static_cast<char>(byte);
  }
  return nullptr;
}

}  // namespace

NameProblem DosName(std::string_view name, std::array<char, 11>& out, const CodePage& page) {
  out.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return "more than one dot";
  if (base.empty()) return "nothing before the dot";
  if (NameProblem p = Part(base, 8, out.data(), page)) return p;
  if (NameProblem p = Part(extension, 3, out.data() + 8, page)) return p;
  std::string_view upper(out.data(), 8);
  upper = upper.substr(0, upper.find(' '));
  for (std::string_view device : kDevices) {
    if (upper == device) return "a name DOS keeps for a device";
  }
  return nullptr;
}

NameProblem DosLabel(std::string_view label, std::array<char, 11>& out, const CodePage& page) {
  out.fill(' ');
  std::size_t n = 0;
  for (std::size_t at = 0; at < label.size();) {
    char32_t c = 0;
    const bool whole = NextChar(label, at, c);
    std::uint8_t byte = 0;
    if (NameProblem p = NameByte(whole, c, page, byte)) return p;
    if (byte < 0x80 && !NameChar(static_cast<char>(byte)) && byte != ' ')
      return "a character DOS does not accept in a label";
    if (n == out.size()) return "at most 11 characters";
    out[n++] = static_cast<char>(byte);
  }
  if (!label.empty() && label[0] == ' ') return "a blank at its start";
  return nullptr;
}

std::array<char, 11> NumberedName(std::string_view name, int number, const CodePage& page) {
  std::string base;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  const std::string_view front = has_extension ? name.substr(0, dot) : name;
  const std::string_view back = has_extension ? name.substr(dot + 1) : std::string_view();
  // Each character the code page does not hold, however many bytes it takes, becomes one _. A
  // letter whose capital it lacks takes DOS's upper-casing (â is A in 437): the long name
  // keeps the letter itself.
  auto convert = [&page](std::string_view part, std::string& out) {
    for (std::size_t at = 0; at < part.size();) {
      char32_t c = 0;
      const bool whole = NextChar(part, at, c);
      if (c == ' ' || c == '.') continue;
      std::uint8_t byte = 0;
      const bool held = whole && ByteOf(c, page, byte);
      byte = UpperByte(byte, page);
      out += held && (byte >= 0x80 || NameChar(static_cast<char>(byte))) ? static_cast<char>(byte)
                                                                         : '_';
    }
  };
  convert(front, base);
  convert(back, extension);
  if (base.empty()) base = "_";
  const std::string tail = "~" + std::to_string(number);
  const std::size_t keep =
      std::min<std::size_t>(base.size(), std::min<std::size_t>(6, 8 - tail.size()));
  std::array<char, 11> out;
  out.fill(' ');
  const std::string made = base.substr(0, keep) + tail;
  made.copy(out.data(), made.size());
  extension.copy(out.data() + 8, std::min<std::size_t>(3, extension.size()));
  return out;
}

std::string_view ShowName(const std::array<char, 11>& name, std::array<char, 12>& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < 8 && name[i] != ' '; ++i) text[n++] = name[i];
  if (name[8] != ' ') {
    text[n++] = '.';
    for (std::size_t i = 8; i < 11 && name[i] != ' '; ++i) text[n++] = name[i];
  }
  return {text.data(), n};
}

std::string ShortText(const std::array<char, 11>& name, const CodePage& page) {
  std::array<char, 12> text;
  return DecodeBytes(ShowName(name, text), page);
}

char32_t FoldChar(char32_t c, const CodePage& page) {
  if (c < 0x80) return UpperByte(static_cast<std::uint8_t>(c), page);
  std::uint8_t byte = 0;
  return ByteOf(c, page, byte) ? CharOf(UpperByte(byte, page), page) : c;
}

std::string FoldName(std::string_view text, const CodePage& page) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    char32_t c = 0;
    if (NextChar(text, at, c)) {
      AddUtf8(FoldChar(c, page), out);
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

// Folder look-ups compare every entry's name with the one wanted: ASCII against ASCII, the
// common case, is settled here without decoding either side.
bool SameShortName(const std::array<char, 11>& name, std::string_view text, const CodePage& page) {
  std::size_t at = 0;
  // Whether the next character of `text` is the byte `b` of the name.
  const auto same = [&](char b) {
    if (at == text.size()) return false;
    const auto byte = static_cast<std::uint8_t>(b);
    const auto t = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x80 && t < 0x80) {
      ++at;
      return FoldChar(byte, page) == FoldChar(t, page);
    }
    char32_t c = 0;
    return NextChar(text, at, c) && FoldChar(c, page) == FoldChar(CharOf(byte, page), page);
  };
  // The parts as ShowName gives them: up to the first blank, a dot before an extension.
  for (std::size_t i = 0; i < 8 && name[i] != ' '; ++i) {
    if (!same(name[i])) return false;
  }
  if (name[8] != ' ') {
    if (!same('.')) return false;
    for (std::size_t i = 8; i < 11 && name[i] != ' '; ++i) {
      if (!same(name[i])) return false;
    }
  }
  return at == text.size();
}

NameProblem HostNameProblem(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    if (!NextChar(text, at, c)) return "a byte that is no character";
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return "a control character";
  }
  return nullptr;
}

NameProblem LongNameProblem(std::string_view text) {
  if (NameProblem p = HostNameProblem(text)) return p;
  if (text.find_first_of("/\\:") != std::string_view::npos) return "a / \\ or :";
  return nullptr;
}

}  // namespace quarnel
