// Sizes with a unit: the first rung whose divisor is below the size, two decimals, halves up.
#include "cli/quarnel/units.h"

#include <gtest/gtest.h>

#include "units_reference.h"

#include <random>
#include <string>

namespace quarnel {
namespace {

struct UnitCase {
  std::uint64_t size;
  const char* mb;
  const char* mib;
};

constexpr UnitCase kCases[] = {
    {0, "", ""},  // no rung is below 0 or 1
    {1, "", ""},
    {2, "2.00 bytes", "2.00 bytes"},
    {512, "512.00 bytes", "512.00 bytes"},
    {1000, "1000.00 bytes", "1000.00 bytes"},  // equal to a divisor: one unit lower
    {1001, "1.00 KB", "1001.00 bytes"},
    {1005, "1.01 KB", "1005.00 bytes"},  // exactly 1.005: the half rounds up
    {1024, "1.02 KB", "1024.00 bytes"},
    {1025, "1.03 KB", "1.00 KiB"},
    {1536, "1.54 KB", "1.50 KiB"},
    {2048, "2.05 KB", "2.00 KiB"},
    {524288, "524.29 KB", "512.00 KiB"},
    {524800, "524.80 KB", "512.50 KiB"},
    {999999, "1000.00 KB", "976.56 KiB"},  // the rounding carries into the integer part
    {1048576, "1.05 MB", "1024.00 KiB"},
    {1049088, "1.05 MB", "1.00 MiB"},
    {1179648, "1.18 MB", "1.13 MiB"},  // 1.125 MiB exactly
    {1364992, "1.36 MB", "1.30 MiB"},
    {66060288, "66.06 MB", "63.00 MiB"},
    {528482816, "528.48 MB", "504.00 MiB"},
    {1073741823, "1.07 GB", "1024.00 MiB"},
    {1073741825, "1.07 GB", "1.00 GiB"},
    {18446744073709551615u, "18446744073.71 GB", "17179869184.00 GiB"},
};

TEST(Units, ShowsTheDocumentedTexts) {
  for (const UnitCase& c : kCases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(GetMbStr(c.size).View(), c.mb);
    EXPECT_EQ(GetMibStr(c.size).View(), c.mib);
  }
}

TEST(Units, AgreesWithExactArithmeticEverywhere) {
  std::vector<std::uint64_t> sizes;
  // Around every divisor and every power of two and ten, exact halves included.
  for (int bit = 0; bit < 64; ++bit) {
    std::uint64_t p = std::uint64_t{1} << bit;
    for (std::int64_t delta = -3; delta <= 3; ++delta)
      sizes.push_back(p + static_cast<std::uint64_t>(delta));
  }
  for (std::uint64_t p = 1; p <= 10000000000000000000u / 10; p *= 10) {
    for (std::uint64_t k : {p - 1, p, p + 1, p * 5 - 1, p * 5, p * 5 + 1}) sizes.push_back(k);
  }
  for (std::uint64_t d : {1000ull, 1000000ull, 1000000000ull, 1024ull, 1048576ull, 1073741824ull}) {
    for (std::uint64_t q : {1ull, 7ull, 999ull, 1000ull, 1023ull, 1ull << 40}) {
      sizes.push_back(q * d + d / 200);  // an exact half of a hundredth, where d allows it
      sizes.push_back(q * d + d / 200 - 1);
      sizes.push_back(q * d - 1);
    }
  }
  sizes.push_back(~std::uint64_t{0});
  sizes.push_back((std::uint64_t{1} << 53) + 1);  // not exact in a double
  std::mt19937_64 random(20261218);
  for (int k = 0; k < 200000; ++k) sizes.push_back(random() >> (random() % 64));

  for (std::uint64_t size : sizes) {
    ASSERT_EQ(GetMbStr(size).View(), reference::UnitText(size, false)) << size;
    ASSERT_EQ(GetMibStr(size).View(), reference::UnitText(size, true)) << size;
  }
}

}  // namespace
}  // namespace quarnel
