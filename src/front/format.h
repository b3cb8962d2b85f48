// quarnel-format: prepares the drive area of an AutoBoot HDD image for DOS in one step.
#pragma once

namespace quarnel {

inline constexpr int FORMATDONE = 0;
inline constexpr int FORMATFAILED = 1;  // refused, or a step failed
inline constexpr int FORMATUSAGE = 2;   // wrong command line

/// Runs quarnel-format over the argument vector and returns its exit status.
int FORMATMAIN(int argc, char** argv);

}  // namespace quarnel
