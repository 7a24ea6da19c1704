#include "numtext/fields.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numtext/decimal.h"

namespace dmg {
namespace {

// The text of a field before it is right-aligned.
struct Text {
  char c[24];
  int n;
};

void put(Text& t, char ch) { t.c[t.n++] = ch; }

void put_chars(Text& t, const char* s) {
  while (*s != '\0') put(t, *s++);
}

// Exactly `width` digits of v, leading zeros included.
void put_digits(Text& t, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    t.c[t.n + i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  t.n += width;
}

// The digits of v without leading zeros, at least one.
void put_number(Text& t, std::uint64_t v) {
  int width = 1;
  for (std::uint64_t rest = v / 10; rest != 0; rest /= 10) ++width;
  put_digits(t, v, width);
}

void put_exponent(Text& t, int e, int width) {
  put(t, e < 0 ? '-' : '+');
  put_digits(t, static_cast<std::uint64_t>(e < 0 ? -e : e), width);
}

// nan and inf keep the sign bit; returns false for finite x.
bool put_nonfinite(Text& t, float x) {
  if (std::isfinite(x)) return false;
  if (std::signbit(x)) put(t, '-');
  put_chars(t, std::isnan(x) ? "nan" : "inf");
  return true;
}

void right_align(const Text& t, char* field, int width) {
  int blanks = width - t.n;
  for (int i = 0; i < blanks; ++i) field[i] = ' ';
  for (int i = 0; i < t.n; ++i) field[blanks + i] = t.c[i];
}

// Kept out of line: nan and inf are rare, and their Text would cost every
// finite field a stack frame.
[[gnu::cold, gnu::noinline]] void put_nonfinite_field(float x, char* field, int width) {
  Text t{};
  put_nonfinite(t, x);
  right_align(t, field, width);
}

constexpr std::uint64_t ten_to_7 = 10000000;

// The magnitudes written as integer part and 7 decimals; NaN is not one.
bool in_fixed_form(float magnitude) { return magnitude >= 0x1p-11f && magnitude < 1000000.0f; }

// d.ddddddd E+ddd, 8 significant digits.
void put_exponent_form(Text& t, float magnitude) {
  Significant s = round_significant(magnitude, 8);
  put_digits(t, s.digits / ten_to_7, 1);
  put(t, '.');
  put_digits(t, s.digits % ten_to_7, 7);
  put(t, 'E');
  put_exponent(t, s.exponent, 3);
}

// Integer part, ".", 7 decimals.
void put_fixed_form(Text& t, float magnitude) {
  std::uint64_t q = round_fixed(magnitude, 7);
  put_number(t, q / ten_to_7);
  put(t, '.');
  put_digits(t, q % ten_to_7, 7);
}

// "00" to "99", so that digits go two a division.
struct DigitPairs {
  char c[200];
};

constexpr DigitPairs make_digit_pairs() {
  DigitPairs p{};
  for (std::size_t v = 0; v < 100; ++v) {
    p.c[2 * v] = static_cast<char>('0' + v / 10);
    p.c[2 * v + 1] = static_cast<char>('0' + v % 10);
  }
  return p;
}

constexpr DigitPairs digit_pairs = make_digit_pairs();

void put_pair(char* out, std::uint32_t v) {
  std::memcpy(out, digit_pairs.c + std::size_t{2} * v, 2);
}

// Exactly 7 digits of v < 10^7: d ddd dddd, split so that every pair costs
// one multiplication.
void put_seven_digits(char* out, std::uint32_t v) {
  const std::uint32_t high = v / 10000;  // 0..999
  const std::uint32_t low = v % 10000;
  out[0] = static_cast<char>('0' + high / 100);
  put_pair(out + 1, high % 100);
  put_pair(out + 3, low / 100);
  put_pair(out + 5, low % 100);
}

// The fixed form's field written straight into place. floor(|x| * 10^8) is
// exact in 64 bits from the float's own parts (m < 2^24, 10^8 < 2^27, and
// |x| < 2^20 leaves a shift of at least 3); its last digit rounds the
// seventh decimal.
void write_fixed_field(float x, char* field) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;
  const auto shift = static_cast<int>(150 - ((bits >> 23) & 0xffu));
  const std::uint64_t d = (m * 100000000u) >> shift;
  const std::uint64_t q = d / 10 + (d % 10 >= 5 ? 1 : 0);
  auto whole = static_cast<std::uint32_t>(q / ten_to_7);
  std::memset(field, ' ', frreal_width);
  put_seven_digits(field + frreal_width - 7, static_cast<std::uint32_t>(q % ten_to_7));
  int at = frreal_width - 8;
  field[at] = '.';
  for (; whole >= 100; whole /= 100) {
    at -= 2;
    put_pair(field + at, whole % 100);
  }
  if (whole >= 10) {
    at -= 2;
    put_pair(field + at, whole);
  } else {
    field[--at] = static_cast<char>('0' + whole);
  }
  if ((bits >> 31) != 0) field[--at] = '-';
}

}  // namespace

std::array<char, frreal_width> frreal_reference(float x) {
  Text t{};
  if (!put_nonfinite(t, x)) {
    float magnitude = std::fabs(x);
    if (magnitude == 0.0f) {
      put_chars(t, "0.0000000");
    } else {
      if (std::signbit(x)) put(t, '-');
      // Decided on the binary value; both bounds are exact floats.
      if (in_fixed_form(magnitude)) {
        put_fixed_form(t, magnitude);
      } else {
        put_exponent_form(t, magnitude);
      }
    }
  }
  std::array<char, frreal_width> field;
  right_align(t, field.data(), frreal_width);
  return field;
}

namespace {

// Kept out of line: the other forms are rare, and their expansion would cost
// every fixed field a stack frame.
[[gnu::cold, gnu::noinline]] void write_other_field(float x, char* out) {
  const std::array<char, frreal_width> field = frreal_reference(x);
  std::memcpy(out, field.data(), frreal_width);
}

}  // namespace

void write_frreal(float x, char* out) {
  if (in_fixed_form(std::fabs(x))) {
    write_fixed_field(x, out);
  } else {
    write_other_field(x, out);
  }
}

std::array<char, frreal_width> FRREAL(float x) {
  std::array<char, frreal_width> field;
  write_frreal(x, field.data());
  return field;
}

std::array<char, frint_width> FRINT(std::int32_t i) {
  std::array<char, frint_width> field;
  field.fill(' ');
  // From the right: ten digits and a sign fit the width, -2147483648 too.
  std::uint32_t magnitude =
      i < 0 ? 0u - static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
  int at = frint_width;
  do {
    field[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (i < 0) field[--at] = '-';
  return field;
}

// 0.ddddddd E+dd: the 7 digits are the first 7 significant ones, so the
// exponent is one more than that of d.dddddd. A log holds a thousand of
// these, so the finite ones are written in place, not through Text.
void write_logfld(float x, char* out) {
  // Told apart by the bit pattern, which takes fewer steps than comparisons
  // of floating-point values.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t magnitude_bits = bits & 0x7fffffffu;
  if (magnitude_bits >= 0x7f800000u) {
    put_nonfinite_field(x, out, logfld_width);
    return;
  }
  std::memcpy(out, "  0.0000000E+00", logfld_width);
  if (magnitude_bits == 0) return;
  if (bits != magnitude_bits) out[1] = '-';
  const Significant s = round_significant(x, 7);
  put_seven_digits(out + 4, static_cast<std::uint32_t>(s.digits));
  const int e = s.exponent + 1;  // -44..39: two digits
  if (e < 0) out[12] = '-';
  put_pair(out + 13, static_cast<std::uint32_t>(e < 0 ? -e : e));
}

std::array<char, logfld_width> LOGFLD(float x) {
  std::array<char, logfld_width> field;
  write_logfld(x, field.data());
  return field;
}

}  // namespace dmg
