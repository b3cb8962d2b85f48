// Sizes as texts with a unit: decimal (KB, MB, GB) and binary (KiB, MiB, GiB).
#include "cli/quarnel/units.h"

#include <string_view>

namespace quarnel {
namespace {

constexpr int kRungs = 4;

// Largest divisor first. A size equal to a divisor is shown one unit lower, so the quotient is
// always above 1.
constexpr std::uint32_t kMibDivisors[kRungs] = {1073741824, 1048576, 1024, 1};
constexpr std::string_view kMibSuffixes[kRungs] = {" GiB", " MiB", " KiB", " bytes"};
constexpr std::uint32_t kMbDivisors[kRungs] = {1000000000, 1000000, 1000, 1};
constexpr std::string_view kMbSuffixes[kRungs] = {" GB", " MB", " KB", " bytes"};

// The quotient size / divisor rounded to hundredths, an exact half upwards. Worked in integers
// so that the rounding is judged on the exact quotient: 1005 / 1000 is 1.005 exactly and gives
// "1.01", where the nearest double lies below the half. Nothing here overflows: the remainder
// is below 2^32, so 200 times it fits easily.
ShortString QuotientText(std::uint64_t size, std::uint32_t divisor) {
  std::uint64_t whole = size / divisor;
  std::uint64_t remainder = size % divisor;
  std::uint64_t hundredths = (remainder * 200 + divisor) / (std::uint64_t{2} * divisor);
  if (hundredths == 100) {  // 999999 bytes are 999.999 KB, shown as "1000.00"
    ++whole;
    hundredths = 0;
  }
  char digits[24];
  std::size_t first = sizeof digits;
  digits[--first] = static_cast<char>('0' + hundredths % 10);
  digits[--first] = static_cast<char>('0' + hundredths / 10);
  digits[--first] = '.';
  do {
    digits[--first] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  return ShortString(std::string_view(digits + first, sizeof digits - first));
}

ShortString UnitText(std::uint64_t size, const std::uint32_t (&divisors)[kRungs],
                     const std::string_view (&suffixes)[kRungs]) {
  for (int rung = 0; rung < kRungs; ++rung) {
    if (divisors[rung] < size) return QuotientText(size, divisors[rung]).Append(suffixes[rung]);
  }
  return {};
}

}  // namespace

ShortString GetMbStr(std::uint64_t size) { return UnitText(size, kMbDivisors, kMbSuffixes); }

ShortString GetMibStr(std::uint64_t size) { return UnitText(size, kMibDivisors, kMibSuffixes); }

}  // namespace quarnel
