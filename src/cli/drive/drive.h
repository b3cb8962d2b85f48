// quarnel-drive: the files on a prepared drive, listed, checked, copied out and in.
#pragma once

namespace quarnel {

inline constexpr int kDriveDone = 0;
inline constexpr int kDriveFailed = 1;  // refused, failed, or (check) problems found
inline constexpr int kDriveUsage = 2;   // wrong command line

/// Runs quarnel-drive over the argument vector and returns its exit status.
int DriveMain(int argc, char** argv);

}  // namespace quarnel
