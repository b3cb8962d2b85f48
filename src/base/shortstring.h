// The length-capped text that holds every argument, name, message and question.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel {

/// A text of at most 255 characters; whatever would make it longer is dropped.
struct SHORTSTRING {
  static constexpr std::size_t CAPACITY = 255;

  std::uint8_t length = 0;
  char chars[CAPACITY] = {};

  constexpr SHORTSTRING() = default;
  constexpr SHORTSTRING(std::string_view text) { append(text); }  // NOLINT: texts convert freely

  constexpr std::string_view view() const { return {chars, length}; }
  constexpr std::size_t size() const { return length; }
  constexpr bool empty() const { return length == 0; }

  /// Appends as much of `text` as still fits, keeping the first 255 characters overall.
  constexpr SHORTSTRING& append(std::string_view text) {
    for (char c : text) {
      if (length == CAPACITY) break;
      chars[length++] = c;
    }
    return *this;
  }
  constexpr SHORTSTRING& append(const SHORTSTRING& text) { return append(text.view()); }
};

constexpr bool operator==(const SHORTSTRING& a, std::string_view b) { return a.view() == b; }

/// Joins pieces into one text, cut after 255 characters.
template <class... Pieces>
constexpr SHORTSTRING JOIN(const Pieces&... pieces) {
  SHORTSTRING text;
  (text.append(pieces), ...);
  return text;
}

}  // namespace quarnel
