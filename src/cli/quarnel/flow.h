// The program flow: defaults, command line, report, and the two confirm-and-write phases.
#pragma once

namespace quarnel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 20;

/// Runs the program once over the argument vector and returns its exit status. Output may
/// still be buffered afterwards: the caller writes it out on the way to the exit.
int Run(int argc, char** argv);

/// The whole program: Run, then whatever output is still buffered, then the exit status.
int Main(int argc, char** argv);

}  // namespace quarnel
