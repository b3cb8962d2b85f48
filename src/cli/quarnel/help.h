// The banner and the help text.
#pragma once

#include <string_view>

#include "base/shortstring.h"

namespace quarnel {

/// The first banner line.
inline constexpr std::string_view kBanner =
    "Quarnel 1.0 (26.12.18), AutoBoot Image Creator for CBM PC Bridgeboards";

/// The version cookie, kept in the executable's data; its tail is the banner's second line.
extern const char kVersionCookie[];

/// Writes the two banner lines.
void PrintHeader();

/// Writes the banner, `message` between empty lines when it is not empty, and the usage text.
/// Shows the built-in defaults, never the current settings.
void PrintHelp(const ShortString& message);

}  // namespace quarnel
