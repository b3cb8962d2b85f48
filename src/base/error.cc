// Errors in words.
#include "base/error.h"

#include <cstring>

namespace quarnel {

std::string Error::Message() const {
  std::string text = path_;
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!text.empty()) text += ": ";
    text += part;
  };
  add(what_);
  if (cause_ == Cause::kSystem) add(std::strerror(system_error_));
  return text;
}

std::string ErrorText(std::string_view doing, int error) {
  return std::string(doing) + ": " + std::strerror(error);
}

}  // namespace quarnel
