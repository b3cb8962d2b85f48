// The pending I/O error: the one error code that console and file steps share.
#pragma once

#include <cstdint>

namespace quarnel {

/// Records a failure unless one is already pending; the first failure is the one kept.
/// `err` is the system's error number; zero still counts as a failure.
void SETIOERROR(int err);

/// True while a failure is pending: every console and file step then does nothing.
bool IOPENDING();

/// Returns the pending code (0 for none) and clears it.
std::uint16_t IORESULT();

}  // namespace quarnel
