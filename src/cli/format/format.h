// quarnel-format: prepares the drive area of an AutoBoot HDD image for DOS in one step.
#pragma once

namespace quarnel {

inline constexpr int kFormatDone = 0;
inline constexpr int kFormatFailed = 1;  // refused, or a step failed
inline constexpr int kFormatUsage = 2;   // wrong command line

/// Runs quarnel-format over the argument vector and returns its exit status.
int FormatMain(int argc, char** argv);

}  // namespace quarnel
