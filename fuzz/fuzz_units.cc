// Fuzzes both unit routines against exact 128-bit arithmetic over the whole 64-bit range.
#include <cstring>

#include "cli/quarnel/units.h"
#include "units_reference.h"

namespace {
void Require(bool property) {
  if (!property) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t value = 0;
  std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
  // Spread the inputs over every magnitude, not only the large ones.
  std::uint64_t sizes[] = {value, value >> (value & 63), value % 2049, value % 1000001};
  for (std::uint64_t s : sizes) {
    Require(quarnel::GetMbStr(s).View() == reference::UnitText(s, false));
    Require(quarnel::GetMibStr(s).View() == reference::UnitText(s, true));
  }
  return 0;
}
