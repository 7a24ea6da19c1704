#include "driver/numtext.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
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

constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Adds the digits from p on to m; returns the end of them.
const char* take_digits(const char* p, const char* end, std::uint64_t& m) {
  for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) {
    m = m * 10 + static_cast<unsigned char>(*p - '0');
  }
  return p;
}

constexpr int most_plain_chars = 15;  // so at most 15 digits: below 2^53, exact

// Digits with the point `decimals` places from the right: one exact double
// division, then rounded to single as a stored real is.
float plain_value(std::uint64_t m, int decimals, bool negative) {
  // At most 15 decimals: a plain real has at most 15 characters.
  const float x = static_cast<float>(static_cast<double>(m) / exact_powers[decimals]);
  return negative ? -x : x;
}

// Byte by byte: near the end of what is in view, and for long values.
PlainReal scan_plain_bytes(const char* chars, int length) {
  const char* const end = chars + (length < most_plain_chars + 1 ? length : most_plain_chars + 1);
  if (length == 0) return {0, 0.0f};
  const bool negative = chars[0] == '-';
  const char* const first = negative || chars[0] == '+' ? chars + 1 : chars;
  std::uint64_t m = 0;
  const char* p = take_digits(first, end, m);
  int decimals = 0;
  if (p < end && *p == '.') {
    const char* const point = p + 1;
    p = take_digits(point, end, m);
    decimals = static_cast<int>(p - point);
    if (p == point && point - 1 == first) return {0, 0.0f};  // a point alone
  } else if (p == first) {
    return {0, 0.0f};
  }
  if (p == end) return {0, 0.0f};
  return {static_cast<int>(p - chars), plain_value(m, decimals, negative)};
}

// Eight characters, the first in the lowest byte, with each digit as 0..9.
std::uint64_t load_digits(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v ^ 0x3030303030303030u;
}

// Bit 7 set in each byte of v that is not a digit, i.e. is 10 or more: 0x76
// added to a byte's low seven bits reaches 0x80 from 10 on, with no carry
// into the next byte.
std::uint64_t non_digits(std::uint64_t v) {
  constexpr std::uint64_t top_bits = 0x8080808080808080u;
  return (((v & ~top_bits) + 0x7676767676767676u) | v) & top_bits;
}

// The byte position of the lowest marked byte; 8 when none is.
int first_marked(std::uint64_t marks) { return marks == 0 ? 8 : std::countr_zero(marks) / 8; }

// The value of the first `count` (1..7) digits of v.
std::uint32_t digits_value(std::uint64_t v, int count) {
  // The digits go to the top bytes, zeros below them as leading zeros; then
  // pairs, fours and the eight are combined, most significant first.
  v <<= 8 * (8 - count);
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffu;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffu;
  v = (v * 10000 + (v >> 32)) & 0xffffffffu;
  return static_cast<std::uint32_t>(v);
}

// A plain real whose digits, point and the character after them lie within
// the eight characters after its sign: one word tells where its digits and
// point are, so the digits need no test of their own. False when the value
// goes on beyond the word; `r.used` is 0 when the text is not a plain real.
bool scan_plain_word(const char* chars, PlainReal& r) {
  const bool negative = chars[0] == '-';
  const char* const digits = negative || chars[0] == '+' ? chars + 1 : chars;
  std::uint64_t v = load_digits(digits);
  const std::uint64_t marks = non_digits(v);
  const int whole = first_marked(marks);  // the digits before a point
  if (whole == 8) return false;
  int stop = whole;  // where the value ends in the word
  int count = whole;
  if (digits[whole] == '.') {
    stop = first_marked(marks & ~(std::uint64_t{0x80} << (8 * whole)));
    if (stop == 8) return false;
    // The point taken out: the digits after it close up behind those before.
    const std::uint64_t before = v & ((std::uint64_t{1} << (8 * whole)) - 1);
    v = before | ((v >> (8 * (whole + 1))) << (8 * whole));
    count = stop - 1;
  }
  if (count == 0) {  // a sign or a point alone, or no number at all
    r = {0, 0.0f};
    return true;
  }
  r = {static_cast<int>(digits - chars) + stop,
       plain_value(digits_value(v, count), count - whole, negative)};
  return true;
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

// The conversion tier for what the exact one cannot take: the significant
// digits as text, rounded to double by from_chars, then stored as float.
RealResult NumberScanner::real_from_text() const {
  // Step 1: zero is zero whatever its exponent.
  // Step 2a: the digits as text, and the value as 0.digits x 10^point. A
  // final 1 stands for non-zero dropped digits: it breaks a false tie without
  // moving the value across any other.
  if (is_long() ? count_ == 0 : mantissa_ == 0) return {negative_ ? -0.0f : 0.0f, NumStatus::ok};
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

  // Step 2b: far outside the double range a value needs no conversion.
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

PlainReal scan_plain_real(const char* chars, int length) {
  // The word holds the sign's place and eight characters more.
  constexpr int word_view = 1 + 8;
  if constexpr (std::endian::native == std::endian::little) {
    PlainReal r;
    if (length >= word_view && scan_plain_word(chars, r)) return r;
  }
  return scan_plain_bytes(chars, length);
}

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
