// Fuzzes the numeral rules against a reference written apart from them, and ConsumeWord's
// split of a text at its first comma.
#include <string>

#include "fuzz_support.h"

using namespace quarnel;
using fuzz_support::Require;

namespace {

// The numeral rules, worked on a plain string with 128-bit accumulation.
bool Reference(const std::string& head, std::uint64_t& value) {
  std::size_t k = head.find_first_not_of(" \t");
  if (k == std::string::npos) return false;
  // One plus sign at most is skipped: "+5" reads as 5, while "+-5" fails below and "++5" fails at
  // its second plus, which is no digit.
  if (head[k] == '+') ++k;
  if (k < head.size() && head[k] == '-') return false;
  unsigned base = 10;
  if (head.compare(k, 2, "0x") == 0 || head.compare(k, 2, "0X") == 0) {
    base = 16, k += 2;
  } else if (k < head.size() && std::string("$xX").find(head[k]) != std::string::npos) {
    base = 16, k += 1;
  } else if (k < head.size() && head[k] == '%') {
    base = 2, k += 1;
  } else if (k < head.size() && head[k] == '&') {
    base = 8, k += 1;
  }
  // A prefix with no digit behind it, such as "$" or "0x", is no numeral.
  if (k >= head.size()) return false;
  unsigned __int128 number = 0;
  const std::string digits = "0123456789abcdef";
  for (; k < head.size(); ++k) {
    char c = head[k];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    std::size_t d = digits.find(c);
    if (d == std::string::npos || d >= base) return false;
    number = number * base + d;
    // Checked at each digit, so the product never nears 128 bits, however long the text.
    if (number > UINT64_MAX) return false;
  }
  value = static_cast<std::uint64_t>(number);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // Both start at 7 so that a refused text can be seen to leave the output untouched.
  std::uint64_t mine = 7, theirs = 7;
  bool ok = ReadNumeral(text, mine);
  Require(ok == Reference(text, theirs));
  Require(mine == (ok ? theirs : 7));

  ShortString word(text);
  // Taken from the word, not from the input, so that both sides judge the text as ShortString
  // holds it.
  std::string kept(word.View());
  std::uint64_t value = 0;
  std::size_t comma = kept.find(',');
  std::string head = kept.substr(0, comma);
  if (ConsumeWord(word, ',', value)) {
    Require(Reference(head, theirs) && value == theirs);
    // "12,5" gives 12 and leaves "5"; without a comma nothing is left.
    Require(word.View() == (comma == std::string::npos ? "" : kept.substr(comma + 1)));
  } else {
    Require(!Reference(head, theirs));
    Require(word.View() == kept);
  }
  return 0;
}
