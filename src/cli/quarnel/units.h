// Sizes as texts with a unit: decimal (KB, MB, GB) and binary (KiB, MiB, GiB).
#pragma once

#include <cstdint>

#include "base/shortstring.h"

namespace quarnel {

/// The size in the largest decimal unit that it exceeds, with two decimals: "66.06 MB".
/// Empty text for 0 and 1.
ShortString GetMbStr(std::uint64_t size);

/// The same in binary units: "63.00 MiB".
ShortString GetMibStr(std::uint64_t size);

}  // namespace quarnel
