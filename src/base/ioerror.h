// The pending I/O error: the one error code that console and file steps share.
#pragma once

#include <cstdint>

namespace quarnel {

/// Records a failure unless one is already pending; the first failure is the one kept.
/// `err` is the system's error number; zero still counts as a failure.
void SetIoError(int err);

/// True while a failure is pending: every console and file step then does nothing.
bool IoPending();

/// Returns the pending code (0 for none) and clears it.
std::uint16_t IoResult();

}  // namespace quarnel
