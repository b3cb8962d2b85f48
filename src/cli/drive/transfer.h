// What quarnel-drive's import and export share in the front end: their words for a size and a
// failure, and the progress line of a long copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dos/partition.h"

namespace quarnel {

/// "C,H,S" as three decimal numbers of at most six digits each; how far each may go is checked
/// by the caller, so that a geometry beyond the bridgeboard's is told apart from one that is no
/// geometry at all.
bool ParseChs(std::string_view text, Geometry& g);

/// "N.N MiB", rounded to the nearest tenth.
std::string Mebibytes(std::int64_t bytes);

/// "quarnel-drive: " + the error's message on standard error; the status kDriveFailed.
int TransferFailed(const Error& error);

/// The progress line on a terminal: shown once a copy has taken a second, updated a few times a
/// second, and cleared at the end.
class Progress {
 public:
  /// A copy of `total` bytes starts.
  explicit Progress(std::int64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  /// `done` bytes are copied.
  void Update(std::int64_t done);

 private:
  bool terminal_ = false;
  bool shown_ = false;
  std::int64_t total_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace quarnel
