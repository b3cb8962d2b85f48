// Fuzzes the DOS name rules against a reference written apart from them: any bytes as a name,
// an ASCII one accepted exactly when the reference accepts it, and every accepted name (one
// beyond ASCII too, in code page 437) upper-cased already and read back unchanged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dos/names.h"
#include "fuzz_support.h"

namespace {

using fuzz_support::Require;

// The reference: at most one dot; 1-8 characters before it, 0-3 after; letters, digits and
// the punctuation DOS allows; no device name before the dot.
bool ReferenceAccepts(std::string_view name, std::string& upper) {
  static const std::string kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'()-@^_`{}~";
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
    return false;
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  upper.clear();
  for (std::string_view part : {base, ext}) {
    for (char c : part) {
      if (kAllowed.find(c) == std::string::npos) return false;
    }
  }
  for (char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1",
                             "LPT2", "LPT3", "CLOCK$"}) {
    if (upper == device) return false;
  }
  upper.resize(8, ' ');
  for (char c : ext) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  upper.resize(11, ' ');
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  std::array<char, 11> out;
  std::string upper;
  const bool accepted = quarnel::DosName(name, out) == nullptr;
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) Require(accepted == ReferenceAccepts(name, upper));
  if (accepted) {
    if (ascii) Require(std::string(out.data(), 11) == upper);
    for (char c : out) {
      const auto byte = static_cast<std::uint8_t>(c);
      Require(quarnel::UpperByte(byte, quarnel::NamesCodePage()) == byte && byte >= 0x20);
    }
    std::array<char, 11> again;
    Require(quarnel::DosName(quarnel::ShortText(out), again) == nullptr && again == out);
  }
  return 0;
}
