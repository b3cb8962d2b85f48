// The length-capped text that holds every argument, name, message and question.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel {

/// A text of at most 255 characters; whatever would make it longer is dropped.
struct ShortString {
  static constexpr std::size_t kCapacity = 255;

  std::uint8_t length = 0;
  char chars[kCapacity] = {};

  constexpr ShortString() = default;
  constexpr ShortString(std::string_view text) { Append(text); }  // NOLINT: texts convert freely

  constexpr std::string_view View() const { return {chars, length}; }
  constexpr std::size_t Size() const { return length; }
  constexpr bool Empty() const { return length == 0; }

  /// Appends as much of `text` as still fits, keeping the first 255 characters overall.
  constexpr ShortString& Append(std::string_view text) {
    for (char c : text) {
      if (length == kCapacity) break;
      chars[length++] = c;
    }
    return *this;
  }
  constexpr ShortString& Append(const ShortString& text) { return Append(text.View()); }
};

constexpr bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }

/// Joins pieces into one text, cut after 255 characters.
template <class... Pieces>
constexpr ShortString Join(const Pieces&... pieces) {
  ShortString text;
  (text.Append(pieces), ...);
  return text;
}

}  // namespace quarnel
