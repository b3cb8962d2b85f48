// The pending I/O error: the one error code that console and file steps share.
#include "base/ioerror.h"

namespace quarnel {
namespace {

// 0 while nothing has failed; otherwise the code of the first failure since the last IORESULT.
std::uint16_t PENDING = 0;

// Any failure must leave a non-zero code, even one whose error number does not fit or is 0.
constexpr std::uint16_t GENERICFAILURE = 0xFFFF;

}  // namespace

void SETIOERROR(int err) {
  if (PENDING != 0) return;
  PENDING = (err > 0 && err < GENERICFAILURE) ? static_cast<std::uint16_t>(err) : GENERICFAILURE;
}

bool IOPENDING() { return PENDING != 0; }

std::uint16_t IORESULT() {
  std::uint16_t code = PENDING;
  PENDING = 0;
  return code;
}

}  // namespace quarnel
