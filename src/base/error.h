// The one way the drive's layers say that something failed: what kind of failure it is, the
// system's error number where a system call refused, the file or DOS path it concerns, and the
// words that say what was being done or what is wrong. A default Error is success.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

/// What kind of failure an Error is; the programs choose their status from it.
enum class Cause {
  kNone,         // nothing failed
  kSystem,       // a system call refused: system_error() says why
  kUsage,        // the command line asks for something that cannot be meant
  kNotFound,     // no such file, folder or volume
  kRefused,      // the input or the drive's state forbids the change, nothing was written
  kDamaged,      // what was read is not what its format allows
  kInterrupted,  // the output could not be written whole; what was there is kept
};

class [[nodiscard]] Error {
 public:
  /// Success.
  Error() = default;
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();

  /// A system call that refused while `doing` (for example "reading failed") on `path`.
  static Error System(int system_error, std::string path, std::string doing);

  /// A failure of `cause` concerning `path`, said in `what` ("not a regular file").
  static Error Because(Cause cause, std::string path, std::string what);

  /// Whether something failed.
  bool failed() const { return cause_ != Cause::kNone; }
  explicit operator bool() const { return failed(); }

  Cause cause() const { return cause_; }
  int system_error() const { return system_error_; }
  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }

  /// "PATH: WHAT", with ": " and the system's words for its error where a call refused; the
  /// parts that are empty are left out.
  std::string Message() const;

 private:
  Error(Cause cause, std::string path, std::string what);

  Cause cause_ = Cause::kNone;
  int system_error_ = 0;
  std::string path_;
  std::string what_;
};

/// "DOING: the system's words for `error`".
std::string ErrorText(std::string_view doing, int error);

}  // namespace quarnel
