#include "numtext/decimal.h"

#include <bit>
#include <cstdint>

namespace dmg {
namespace {

constexpr std::uint64_t pow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Step 1: decode. |x| = m * 2^e2 exactly, m < 2^24.
struct Binary {
  std::uint32_t m;
  int e2;
};

Binary decode(float x) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  std::uint32_t fraction = bits & 0x7fffffu;
  int biased = static_cast<int>((bits >> 23) & 0xffu);
  if (biased == 0) return {fraction, -149};
  return {fraction | 0x800000u, biased - 150};
}

// Step 2: floor(|x| * 10^s) exactly. The bignum holds m * 10^s for s up to 63
// (below 2^213) and m * 2^104 (below 2^128): eight 32-bit limbs are enough.
constexpr int big_limbs = 8;

struct Big {
  std::uint32_t limb[big_limbs];  // least significant first
  int used;
};

Big big_from(std::uint32_t m) {
  Big b{};
  b.limb[0] = m;
  b.used = m != 0 ? 1 : 0;
  return b;
}

void big_multiply(Big& b, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < b.used; ++i) {
    std::uint64_t t = static_cast<std::uint64_t>(b.limb[i]) * factor + carry;
    b.limb[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) b.limb[b.used++] = static_cast<std::uint32_t>(carry);
}

// Short division from the top; floor(floor(a/b)/c) = floor(a/(bc)) lets 10^t be
// taken in steps of 10^9.
void big_divide(Big& b, std::uint32_t divisor) {
  std::uint64_t rest = 0;
  for (int i = b.used - 1; i >= 0; --i) {
    std::uint64_t t = (rest << 32) | b.limb[i];
    b.limb[i] = static_cast<std::uint32_t>(t / divisor);
    rest = t % divisor;
  }
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;
}

void big_shift_left(Big& b, int bits) {
  if (b.used == 0) return;
  int words = bits / 32;
  int rest = bits % 32;
  b.limb[b.used] = 0;
  for (int i = b.used; i >= 0; --i) {
    std::uint32_t low = (rest != 0 && i > 0) ? b.limb[i - 1] >> (32 - rest) : 0;
    std::uint32_t value = (b.limb[i] << rest) | low;
    b.limb[i + words] = value;
  }
  for (int i = 0; i < words; ++i) b.limb[i] = 0;
  b.used += words + 1;
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;
}

void big_shift_right(Big& b, int bits) {
  int words = bits / 32;
  int rest = bits % 32;
  if (words >= b.used) {
    b.used = 0;
    return;
  }
  int kept = b.used - words;
  for (int i = 0; i < kept; ++i) {
    std::uint32_t high =
        (rest != 0 && i + words + 1 < b.used) ? b.limb[i + words + 1] << (32 - rest) : 0;
    b.limb[i] = (b.limb[i + words] >> rest) | high;
  }
  b.used = kept;
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;
}

// The caller guarantees the value fits.
std::uint64_t big_to_u64(const Big& b) {
  std::uint64_t v = 0;
  for (int i = b.used - 1; i >= 0; --i) v = (v << 32) | b.limb[i];
  return v;
}

// Out of line: only far magnitudes come here, and a caller that inlines the
// conversion should not carry the bignum along.
[[gnu::noinline]] std::uint64_t big_scaled_floor(Binary b, int s) {
  Big n = big_from(b.m);
  if (s >= 0) {
    for (; s >= 9; s -= 9) big_multiply(n, 1000000000u);
    big_multiply(n, static_cast<std::uint32_t>(pow10[s]));
    big_shift_right(n, -b.e2);
  } else {
    big_shift_left(n, b.e2);
    int t = -s;
    for (; t >= 9; t -= 9) big_divide(n, 1000000000u);
    big_divide(n, static_cast<std::uint32_t>(pow10[t]));
  }
  return big_to_u64(n);
}

// floor(m * 2^e2 * 10^s); the result is below 10^19.
std::uint64_t scaled_floor(Binary b, int s) {
  if (s >= 0 && b.e2 <= 0) {
    // m * 10^12 < 2^64: the common magnitudes end here.
    if (s <= 12) return -b.e2 < 64 ? (b.m * pow10[s]) >> -b.e2 : 0;
    return big_scaled_floor(b, s);
  }
  if (s >= 0) {
    return (static_cast<std::uint64_t>(b.m) << b.e2) * pow10[s];  // every factor below the result
  }
  if (b.e2 <= 0) {
    std::uint64_t whole = -b.e2 < 64 ? static_cast<std::uint64_t>(b.m) >> -b.e2 : 0;
    return -s < 20 ? whole / pow10[-s] : 0;
  }
  if (b.e2 <= 39) {
    std::uint64_t whole = static_cast<std::uint64_t>(b.m) << b.e2;
    return -s < 20 ? whole / pow10[-s] : 0;
  }
  return big_scaled_floor(b, s);
}

// Step 3: floor(log10 |x|), exactly or one too small. 2^p <= |x| < 2^(p+1) with
// p = floor(log2 |x|); 78913 / 2^18 is log10(2) to within 8e-7, exact enough
// for floor(p * log10 2) over every float's p.
int estimate_exponent(Binary b) {
  int p = (31 - std::countl_zero(b.m)) + b.e2;
  return (p * 78913) >> 18;
}

// Step 4: drop the last digit of d by the rounding rule.
std::uint64_t drop_digit(std::uint64_t d) { return d / 10 + (d % 10 >= 5 ? 1 : 0); }

}  // namespace

Significant round_significant(float x, int count) {
  Binary b = decode(x);
  if (b.m == 0) return {0, 0};
  int exponent = estimate_exponent(b);
  // One digit more than wanted; two when the estimate was one too small.
  std::uint64_t d = scaled_floor(b, count - exponent);
  if (d >= pow10[count + 1]) {
    d /= 10;
    ++exponent;
  }
  std::uint64_t digits = drop_digit(d);
  if (digits == pow10[count]) {
    digits = pow10[count - 1];
    ++exponent;
  }
  return {digits, exponent};
}

std::uint64_t round_fixed(float x, int decimals) {
  return drop_digit(scaled_floor(decode(x), decimals + 1));
}

}  // namespace dmg
