// What the quarnel-format suites share: a fresh image, and the verdicts of the independent
// judges (fsck.fat and mtools) on the drive inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"

namespace drive {

using harness::Result;
using harness::SHELL;
using harness::TempDir;

inline std::string CHS(int c, int h, int s) {
  return std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(s);
}

/// A fresh hardfile.aboot of the geometry `chs` in `dir`, made by the native quarnel.
inline void MAKEIMAGE(const TempDir& dir, const std::string& chs) {
  Result r = SHELL("'" QUARNEL_EXE "' -y -chs " + chs + " >/dev/null", dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
}

/// What the mtools `command` makes of the volume at byte `offset` of the image.
inline Result MTOOLS(const TempDir& dir, const std::string& command, std::int64_t offset,
                     const std::string& rest) {
  return SHELL(command + " -i hardfile.aboot@@" + std::to_string(offset) + " " + rest, dir.path());
}

/// fsck.fat's verdict on `count` sectors at sector `start` of the drive area.
inline Result FSCK(const TempDir& dir, std::int64_t start, std::int64_t count) {
  return SHELL(
      "dd if=hardfile.aboot of=part bs=1M iflag=skip_bytes,count_bytes conv=sparse"
      " status=none skip=" +
          std::to_string(512 + start * 512) + " count=" + std::to_string(count * 512) +
          " && fsck.fat -n part && rm part",
      dir.path());
}

}  // namespace drive
