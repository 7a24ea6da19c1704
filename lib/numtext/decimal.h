// Exact decimal digits of a single-precision magnitude, rounded by the decimal
// rounding rule: keep the digits of the exact expansion up to the last wanted
// position and add one unit there when the first dropped digit is 5 or more
// (so exact halves round away from zero). Pure integer arithmetic, no
// allocation; the sign of x is ignored.
#pragma once

#include <cstdint>

namespace dmg {

constexpr int max_significant = 17;

// |x| rounded to `count` significant digits:
//   |x| ~ digits * 10^(exponent - count + 1),  10^(count-1) <= digits < 10^count,
// so exponent is the power of ten of the leading digit (d.ddd E exponent).
// A carry past the leading digit gives digits = 10^(count-1), exponent + 1.
// Zero gives digits 0, exponent 0.
struct Significant {
  std::uint64_t digits;
  int exponent;
};

// x finite; 1 <= count <= max_significant.
Significant round_significant(float x, int count);

// |x| rounded to `decimals` places after the point, as the integer
// round(|x| * 10^decimals). x finite, decimals >= 0 and |x| * 10^(decimals+1)
// below 10^19.
std::uint64_t round_fixed(float x, int decimals);

}  // namespace dmg
