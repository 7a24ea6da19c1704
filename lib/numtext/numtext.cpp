#include "numtext/numtext.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace dmg {

namespace {

constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 40;  // far above any int32
constexpr std::int64_t exponent_cap = 1'000'000'000'000;         // far beyond any double
// A value of 0.d x 10^t with t beyond this is outside the double range for sure.
constexpr std::int64_t decimal_range = 310;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_mark(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// Adds the digits from p on to m; returns the end of them.
const char* take_digits(const char* p, const char* end, std::uint64_t& m) {
  for (; p < end && static_cast<unsigned char>(*p - '0') <= 9; ++p) {
    m = m * 10 + static_cast<unsigned char>(*p - '0');
  }
  return p;
}

// Up to 15 digits and a power of ten up to 10^22 are both exact doubles, so
// one multiplication or division gives the correctly rounded double: the
// common short values need no text conversion. The value is 0.digits x 10^t.
bool exact_double(const char* digits, int count, std::int64_t t, double& d) {
  const std::int64_t e = t - count;
  if (count > 15 || e < -22 || e > 22) return false;
  std::uint64_t m = 0;
  for (int i = 0; i < count; ++i) m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  const double scale = exact_powers[e < 0 ? -e : e];
  d = e < 0 ? static_cast<double>(m) / scale : static_cast<double>(m) * scale;
  return true;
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

void NumberScanner::mantissa_digit(int digit, bool after_point) {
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

void NumberScanner::exponent_digit(int digit) {
  if (exponent_ < exponent_cap) exponent_ = exponent_ * 10 + digit;
}

void NumberScanner::feed(char c) {
  const bool digit = is_digit(c);
  switch (state_) {
    case State::start:
    case State::sign:
      if (digit) {
        mantissa_digit(c - '0', false);
        state_ = State::digits;
      } else if (c == '.') {
        state_ = State::lone_point;
      } else if (is_sign(c) && state_ == State::start) {
        negative_ = c == '-';
        state_ = State::sign;
      } else {
        state_ = State::bad;
      }
      return;
    case State::lone_point:
      if (digit) mantissa_digit(c - '0', true);
      state_ = digit ? State::fraction : State::bad;
      return;
    case State::digits:
    case State::fraction:
      if (digit) {
        mantissa_digit(c - '0', state_ == State::fraction);
      } else if (c == '.' && state_ == State::digits) {
        state_ = State::fraction;
      } else if (is_mark(c)) {
        wide_mark_ = !(c == 'E' || c == 'e');
        state_ = State::mark;
      } else if (is_sign(c)) {  // 1.5-3 is 1.5E-3
        exponent_negative_ = c == '-';
        state_ = State::exponent_sign;
      } else {
        state_ = State::bad;
      }
      return;
    case State::mark:
      if (is_sign(c)) {
        exponent_negative_ = c == '-';
        state_ = State::exponent_sign;
        return;
      }
      [[fallthrough]];
    case State::exponent_sign:
    case State::exponent:
      if (digit) exponent_digit(c - '0');
      state_ = digit ? State::exponent : State::bad;
      return;
    case State::bad: return;
  }
}

bool NumberScanner::is_real_form() const {
  return state_ == State::digits || state_ == State::fraction || state_ == State::exponent;
}

IntResult NumberScanner::integer() const {
  if (state_ != State::digits) return {0, NumStatus::invalid};
  const std::uint64_t limit = negative_ ? 2147483648u : 2147483647u;
  if (magnitude_ > limit) return {0, NumStatus::overflow};
  const std::int64_t value = static_cast<std::int64_t>(magnitude_);
  return {static_cast<std::int32_t>(negative_ ? -value : value), NumStatus::ok};
}

RealResult NumberScanner::real() const {
  if (!is_real_form()) return {0.0f, NumStatus::invalid};
  if (count_ == 0) return {negative_ ? -0.0f : 0.0f, NumStatus::ok};

  // Step 1: the value is 0.digits x 10^t; far outside the double range it
  // need not be converted at all.
  const std::int64_t t = point_shift_ + (exponent_negative_ ? -exponent_ : exponent_);
  if (t > decimal_range || t < -decimal_range) return {0.0f, NumStatus::overflow};

  // Step 2: round to double.
  double d = 0.0;
  if (sticky_ || !exact_double(digits_, count_, t, d)) {
    // The appended 1 stands for the dropped non-zero digits: it breaks a
    // false tie without moving the value across any other.
    char text[kept_digits + 24];
    int length = 0;
    for (int i = 0; i < count_; ++i) text[length++] = digits_[i];
    if (sticky_) text[length++] = '1';
    length = put_power(text, length, t - (sticky_ ? count_ + 1 : count_));
    const auto [end, error] = std::from_chars(text, text + length, d);
    if (error != std::errc{} || end != text + length) return {0.0f, NumStatus::overflow};
    if (std::isinf(d) || d < DBL_MIN) return {0.0f, NumStatus::overflow};
  }

  // Step 3: the store into single precision.
  if (d > FLT_MAX) {
    if (!wide_mark_) return {0.0f, NumStatus::overflow};
    return {negative_ ? -INFINITY : INFINITY, NumStatus::ok};
  }
  const float x = static_cast<float>(d);
  return {negative_ ? -x : x, NumStatus::ok};
}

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
  for (char c : text) scanner.feed(c);
  return scanner.integer();
}

RealResult parse_real(std::string_view text) {
  NumberScanner scanner;
  for (char c : text) scanner.feed(c);
  return scanner.real();
}

}  // namespace dmg
