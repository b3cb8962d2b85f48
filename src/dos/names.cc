// DOS names: the 8.3 names of files and folders, and volume labels.
#include "dos/names.h"

#include <algorithm>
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

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Checks one part of a name (the part before the dot, or the extension) and upper-cases it.
NameProblem Part(std::string_view part, std::size_t most, char* out) {
  if (part.size() > most)
    return most == 8 ? "more than 8 characters before the dot"
                     : "more than 3 characters after the dot";
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = Upper(part[i]);
    if (static_cast<unsigned char>(c) >= 0x80) return "not ASCII";
    if (!NameChar(c)) return "a character DOS does not accept in a name";
    out[i] = c;
  }
  return nullptr;
}

}  // namespace

NameProblem DosName(std::string_view name, std::array<char, 11>& out) {
  out.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return "more than one dot";
  if (base.empty()) return "nothing before the dot";
  if (NameProblem p = Part(base, 8, out.data())) return p;
  if (NameProblem p = Part(extension, 3, out.data() + 8)) return p;
  const std::string_view upper(out.data(), base.size());
  for (std::string_view device : kDevices) {
    if (upper == device) return "a name DOS keeps for a device";
  }
  return nullptr;
}

NameProblem DosLabel(std::string_view label, std::array<char, 11>& out) {
  out.fill(' ');
  if (label.size() > out.size()) return "at most 11 characters";
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = Upper(label[i]);
    if (static_cast<unsigned char>(c) >= 0x80) return "not ASCII";
    if (!NameChar(c) && c != ' ') return "a character DOS does not accept in a label";
    out[i] = c;
  }
  if (!label.empty() && label[0] == ' ') return "a blank at its start";
  return nullptr;
}

std::array<char, 11> NumberedName(std::string_view name, int number) {
  std::string base;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
  const std::string_view front = has_extension ? name.substr(0, dot) : name;
  const std::string_view back = has_extension ? name.substr(dot + 1) : std::string_view();
  // Each character of another alphabet, however many bytes it takes, becomes one _.
  auto convert = [](std::string_view part, std::string& out) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto b = static_cast<unsigned char>(part[i]);
      if (b >= 0x80 && (b & 0xC0) == 0x80) continue;
      const char c = Upper(part[i]);
      if (c == ' ' || c == '.') continue;
      out += b < 0x80 && NameChar(c) ? c : '_';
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

}  // namespace quarnel
