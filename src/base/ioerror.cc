// The pending I/O error: the one error code that console and file steps share.
#include "base/ioerror.h"

namespace quarnel {
namespace {

// 0 while nothing has failed; otherwise the code of the first failure since the last IoResult.
std::uint16_t pending = 0;

// Any failure must leave a non-zero code, even one whose error number does not fit or is 0.
constexpr std::uint16_t kGenericFailure = 0xFFFF;

}  // namespace

void SetIoError(int err) {
  if (pending != 0) return;
  pending = (err > 0 && err < kGenericFailure) ? static_cast<std::uint16_t>(err) : kGenericFailure;
}

bool IoPending() { return pending != 0; }

std::uint16_t IoResult() {
  std::uint16_t code = pending;
  pending = 0;
  return code;
}

}  // namespace quarnel
