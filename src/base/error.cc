// Errors in words.
#include "base/error.h"

#include <cstring>
#include <utility>

#include "base/system.h"

namespace quarnel {

// Made here, not where they are used: the many places that fail then carry a call each rather
// than the strings' moves written out.
Error::Error(Cause cause, std::string path, std::string what)
    : cause_(cause), path_(std::move(path)), what_(std::move(what)) {}

Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

Error Error::System(int system_error, std::string path, std::string doing) {
  Error e(Cause::kSystem, std::move(path), std::move(doing));
  e.system_error_ = system_error;
  return e;
}

Error Error::Because(Cause cause, std::string path, std::string what) {
  return Error(cause, std::move(path), std::move(what));
}

std::string Error::Message() const {
  // A path is the host's or the drive's; a drive path shows \ already, so both go the same way.
  std::string text = ShownPath(path_);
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
