#include "numtext/numtext.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace dmg {

namespace {

constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 40;  // far above any int32
// A value of 0.d x 10^t with t beyond this is outside the double range for sure.
constexpr std::int64_t decimal_range = 310;

// Appends "e" and the decimal power p.
int put_power(char* text, int length, std::int64_t p) {
  text[length++] = 'e';
  if (p < 0) text[length++] = '-';
  std::uint64_t rest = static_cast<std::uint64_t>(p < 0 ? -p : p);
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) text[length++] = digits[--count];
  return length;
}

// The `count` decimal digits of m, leading zeros too.
void put_digits(char* text, std::uint64_t m, int count) {
  for (int i = count - 1; i >= 0; --i, m /= 10) text[i] = static_cast<char>('0' + m % 10);
}

}  // namespace

// A mantissa longer than 19 digits is kept as its significant digits: those
// taken before are given again one by one, the last -scale_ of them after the
// point, then the digits from p on.
const char* NumberScanner::long_digits(const char* p, const char* end, bool after_point) {
  if (!is_long()) {
    magnitude_ = 0;
    point_shift_ = 0;
    count_ = 0;
    sticky_ = false;
    char text[short_digits];
    put_digits(text, mantissa_, taken_);
    const std::int64_t whole = taken_ + scale_;
    for (int i = 0; i < taken_; ++i) long_digit(text[i] - '0', i >= whole);
    mantissa_ = long_mantissa;
  }
  for (; p < end && is_digit(*p); ++p) long_digit(*p - '0', after_point);
  return p;
}

void NumberScanner::long_digit(int digit, bool after_point) {
  if (!after_point && magnitude_ < magnitude_cap) {
    magnitude_ = magnitude_ * 10 + static_cast<std::uint64_t>(digit);
  }
  if (count_ == 0 && digit == 0) {  // a leading zero only moves the point
    if (after_point) --point_shift_;
    return;
  }
  if (!after_point) ++point_shift_;
  if (count_ < kept_digits) {
    digits_[count_++] = static_cast<char>('0' + digit);
  } else if (digit != 0) {
    sticky_ = true;
  }
}

std::int64_t NumberScanner::count_value() const {
  if (phase_ != Phase::whole) return 0;
  const std::uint64_t m = magnitude();
  const std::int64_t value = static_cast<std::int64_t>(m < magnitude_cap ? m : magnitude_cap);
  return negative_ ? -value : value;
}

IntResult NumberScanner::integer() const {
  if (phase_ != Phase::whole) return {0, NumStatus::invalid};
  const std::uint64_t limit = negative_ ? 2147483648u : 2147483647u;
  if (magnitude() > limit) return {0, NumStatus::overflow};
  const std::int64_t value = static_cast<std::int64_t>(magnitude());
  return {static_cast<std::int32_t>(negative_ ? -value : value), NumStatus::ok};
}

// The conversion tier for what the exact one cannot take (real() has the
// first steps): the significant digits as text, rounded to double by
// from_chars, then stored as float.
RealResult NumberScanner::real_from_text() const {
  // Step 2a: zero is zero whatever its exponent.
  if (is_long() ? count_ == 0 : mantissa_ == 0) return {negative_ ? -0.0f : 0.0f, NumStatus::ok};

  // Step 2b: the digits as text, and the value as 0.digits x 10^point. A
  // final 1 stands for non-zero dropped digits: it breaks a false tie without
  // moving the value across any other.
  char text[kept_digits + 24];
  int length = 0;
  std::int64_t point = exponent_;
  if (is_long()) {
    for (int i = 0; i < count_; ++i) text[length++] = digits_[i];
    if (sticky_) text[length++] = '1';
    point += point_shift_;
  } else {
    for (std::uint64_t m = mantissa_; m != 0; m /= 10) ++length;
    put_digits(text, mantissa_, length);
    point += length + scale_;
  }

  // Step 2c: far outside the double range a value needs no conversion.
  if (point > decimal_range || point < -decimal_range) return {0.0f, NumStatus::overflow};
  length = put_power(text, length, point - length);
  double d = 0.0;
  const auto [end, error] = std::from_chars(text, text + length, d);
  if (error != std::errc{} || end != text + length) return {0.0f, NumStatus::overflow};
  if (std::isinf(d) || d < DBL_MIN) return {0.0f, NumStatus::overflow};

  // Step 3: the store into single precision.
  if (d > FLT_MAX) {
    if (!wide_mark_) return {0.0f, NumStatus::overflow};
    return {negative_ ? -INFINITY : INFINITY, NumStatus::ok};
  }
  const float x = static_cast<float>(d);
  return {negative_ ? -x : x, NumStatus::ok};
}

namespace {

// The whole text is one number, or else no valid one.
bool scan_whole(NumberScanner& scanner, std::string_view text) {
  const char* const end = text.data() + text.size();
  return scanner.scan(text.data(), end) == end;
}

}  // namespace

IntResult parse_int(std::string_view text) {
  NumberScanner scanner;
  if (!scan_whole(scanner, text)) return {0, NumStatus::invalid};
  return scanner.integer();
}

RealResult parse_real(std::string_view text) {
  NumberScanner scanner;
  if (!scan_whole(scanner, text)) return {0.0f, NumStatus::invalid};
  return scanner.real();
}

}  // namespace dmg
