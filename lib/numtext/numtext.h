// Numbers from text, for the free-form reader. Pure: characters in, value and
// status out; nothing is printed or raised here.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dmg {

enum class NumStatus { ok, invalid, overflow };

struct IntResult {
  std::int32_t value;  // 0 unless ok
  NumStatus status;
};

struct RealResult {
  float value;  // 0 unless ok
  NumStatus status;
};

// How a character after a number's mantissa begins its exponent, if it does.
enum class ExponentStart : unsigned char { none, sign, mark, wide_mark };
struct ExponentStarts {
  ExponentStart of[256] = {};
  constexpr ExponentStarts() {
    for (unsigned char c : {'+', '-'}) of[c] = ExponentStart::sign;
    for (unsigned char c : {'E', 'e'}) of[c] = ExponentStart::mark;
    for (unsigned char c : {'D', 'd', 'Q', 'q'}) of[c] = ExponentStart::wide_mark;
  }
};
inline constexpr ExponentStarts exponent_starts{};

// The digit word: eight characters taken at once, as fast_float does. Each
// has a unit test of its own (tests/numtext_test.cpp).

// Eight characters from p in one word, the first in the lowest byte, each
// digit as its value 0..9.
inline std::uint64_t eight_chars(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word ^ 0x3030303030303030u;
}

// Bit 7 set in each byte of the word that is no digit, i.e. is 10 or more:
// 0x76 added to a byte's low seven bits reaches 0x80 from 10 on, with no
// carry into the next byte.
inline std::uint64_t non_digits(std::uint64_t word) {
  constexpr std::uint64_t top_bits = 0x8080808080808080u;
  return (((word & ~top_bits) + 0x7676767676767676u) | word) & top_bits;
}

// The byte position of the lowest marked byte; 8 when none is.
inline int first_marked(std::uint64_t marks) {
  return marks == 0 ? 8 : std::countr_zero(marks) / 8;
}

// The word without its byte at `at` (0..7): the bytes above it move down.
inline std::uint64_t without_byte(std::uint64_t word, int at) {
  const std::uint64_t below = word & ((std::uint64_t{1} << (8 * at)) - 1);
  return below | ((word >> 8 * at >> 8) << (8 * at));
}

// The value of the first `count` (0..7) bytes of the word, each a digit:
// they go to the top bytes, then pairs, fours and the eight are combined.
inline std::uint32_t digits_value(std::uint64_t word, int count) {
  if (count == 0) return 0;
  word <<= 8 * (8 - count);
  word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ffu;
  word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffffu;
  return static_cast<std::uint32_t>(word * 10000 + (word >> 32));
}

// The powers of ten that are exact doubles, for the exact tier of conversion.
inline constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The one grammar of a number: an optional sign, digits with at most one
// point (at least one digit), then optionally an exponent: E, D or Q in
// either case with an optional sign, or a sign alone (1.5-3), and digits.
//
// The text is taken in pieces, as a buffer holds it: scan() goes on where the
// previous piece stopped, so a number of any length is read in fixed memory.
// What is kept is a plain description of the number: its sign, its mantissa
// digits as one integer while there are at most 19 of them (beyond that the
// first 800 significant ones and whether a dropped one is non-zero), where
// its point is and its exponent. The conversions work from that alone.
class NumberScanner {
 public:
  static constexpr int kept_digits = 800;  // enough to round any decimal to double

  // Takes the characters of [p, end) that continue the number and returns
  // where it stopped: at the first that cannot, or at the end. What that one
  // means (a separator, or a number gone wrong) is for the caller to decide.
  const char* scan(const char* p, const char* end);

  // The text so far is a sign, digits and at most a point and an exponent in
  // one of the accepted forms.
  bool is_real_form() const;
  // The text so far is a sign, or an optional sign and digits: with '*' after
  // it, a repeat count.
  bool is_count_form() const { return phase_ == Phase::sign || phase_ == Phase::whole; }
  // Of a text in count form: its value, saturated far above any int32; 0 for
  // a sign alone.
  std::int64_t count_value() const;

  IntResult integer() const;  // sign and digits only, within int32
  RealResult real() const;    // rounded to double, then to float when stored

 private:
  static constexpr int short_digits = 19;  // below 10^19 < 2^64: exact in one integer
  static constexpr std::uint64_t long_mantissa = ~std::uint64_t{0};  // no 19-digit integer

  // Where the text has got to. From `whole` on it is a number: a mantissa
  // with a digit, and an exponent with one if it has an exponent at all.
  enum class Phase : unsigned char {
    start,
    sign,
    lone_point,
    mark,
    exponent_sign,
    whole,
    fraction,
    exponent
  };

  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }
  static bool is_sign(char c) { return c == '+' || c == '-'; }

  const char* mantissa(const char* p, const char* end);
  const char* mantissa_in_word(const char* p);
  const char* whole_digits(const char* p, const char* end);
  const char* first_fraction_digit(const char* p, const char* end);
  const char* fraction_digits(const char* p, const char* end);
  const char* after_mantissa(const char* p, const char* end);
  const char* mantissa_digits(const char* p, const char* end, bool after_point);
  const char* long_digits(const char* p, const char* end, bool after_point);
  void long_digit(int digit, bool after_point);
  const char* exponent_part(const char* p, const char* end);
  bool is_long() const { return mantissa_ == long_mantissa; }
  // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.UndefReturn): set whenever is_long()
  std::uint64_t magnitude() const { return is_long() ? magnitude_ : mantissa_; }
  RealResult real_from_text() const;

  std::uint64_t mantissa_ = 0;  // the mantissa digits as one integer, or long_mantissa
  std::int64_t scale_ = 0;      // while short: value = mantissa x 10^(scale + exponent)
  std::int64_t exponent_ = 0;   // with its sign, saturated well beyond any double
  int taken_ = 0;               // mantissa digits while short, leading zeros too
  Phase phase_ = Phase::start;
  bool negative_ = false;
  bool wide_mark_ = false;          // exponent written with D or Q
  bool exponent_negative_ = false;  // a sign before the exponent's digits
  // Set when the mantissa grows long, and only then read: the value is
  // 0.digits x 10^(point_shift + exponent). Left unset for speed: the
  // scanner is made for every value read.
  // cppcheck-suppress uninitMemberVarPrivate
  std::uint64_t magnitude_;  // the digits before the point, saturated above int32
  // cppcheck-suppress uninitMemberVarPrivate
  std::int64_t point_shift_;
  // cppcheck-suppress uninitMemberVarPrivate
  int count_;  // significant digits kept
  // cppcheck-suppress uninitMemberVarPrivate
  bool sticky_;  // a dropped significant digit was non-zero
  // cppcheck-suppress uninitMemberVarPrivate
  char digits_[kept_digits];  // only the first count_ are ever read
};

IntResult parse_int(std::string_view text);
RealResult parse_real(std::string_view text);

// The reader runs these for every value: they are here to be inlined there.

// Each part of the grammar reads its characters and goes on to the part that
// follows; a piece of text may end in any of them, and scan() resumes the
// next piece there.
// Inlined into the reader's loop over values, which calls it for every value.
[[gnu::always_inline]] inline const char* NumberScanner::scan(const char* p, const char* end) {
  switch (phase_) {
    case Phase::start:
      if (p < end && is_sign(*p)) {
        negative_ = *p++ == '-';
        phase_ = Phase::sign;
      }
      return mantissa(p, end);
    case Phase::sign: return mantissa(p, end);
    case Phase::lone_point: return first_fraction_digit(p, end);
    case Phase::whole: return whole_digits(p, end);
    case Phase::fraction: return fraction_digits(p, end);
    case Phase::mark:
    case Phase::exponent_sign:
    case Phase::exponent: break;
  }
  return exponent_part(p, end);
}

// The mantissa from its first character: digits, or a point.
inline const char* NumberScanner::mantissa(const char* p, const char* end) {
  if (end - p >= 8) {
    const char* const after = mantissa_in_word(p);
    if (after != nullptr) return after_mantissa(after, end);
  }
  if (p == end) return p;
  if (*p == '.') {
    phase_ = Phase::lone_point;
    return first_fraction_digit(p + 1, end);
  }
  if (!is_digit(*p)) return p;
  phase_ = Phase::whole;
  return whole_digits(p, end);
}

inline const char* NumberScanner::whole_digits(const char* p, const char* end) {
  p = mantissa_digits(p, end, false);
  if (p == end || *p != '.') return after_mantissa(p, end);
  phase_ = Phase::fraction;
  return fraction_digits(p + 1, end);
}

// After a point with no digit before it, a digit must follow.
inline const char* NumberScanner::first_fraction_digit(const char* p, const char* end) {
  if (p == end || !is_digit(*p)) return p;
  phase_ = Phase::fraction;
  return fraction_digits(p, end);
}

inline const char* NumberScanner::fraction_digits(const char* p, const char* end) {
  return after_mantissa(mantissa_digits(p, end, true), end);
}

// After a mantissa with a digit, an exponent begins with a mark or, as in
// 1.5-3, with its sign.
inline const char* NumberScanner::after_mantissa(const char* p, const char* end) {
  if (p == end) return p;
  // Mostly a separator follows: that is told before the phase is looked at.
  const ExponentStart start = exponent_starts.of[static_cast<unsigned char>(*p)];
  if (start == ExponentStart::none || phase_ < Phase::whole) return p;
  if (start == ExponentStart::sign) {
    exponent_negative_ = *p == '-';
    phase_ = Phase::exponent_sign;
  } else {
    wide_mark_ = start == ExponentStart::wide_mark;
    phase_ = Phase::mark;
  }
  return exponent_part(p + 1, end);
}

// A mantissa that lies, with the character after it, within the eight at p
// (as most do), from one word: as the digit loops would take it, without a
// test of each digit. Returns its end, or nullptr when it goes on beyond the
// eight. Cheaper than the digit loops alone for the common short mantissa.
inline const char* NumberScanner::mantissa_in_word(const char* p) {
  std::uint64_t word = eight_chars(p);
  const std::uint64_t others = non_digits(word);
  const int whole = first_marked(others);  // digits before a point
  if (whole == 8) return nullptr;
  int stop = whole;  // where the mantissa ends
  int digits = whole;
  if (p[whole] == '.') {
    stop = first_marked(others & (others - 1));
    if (stop == 8) return nullptr;
    word = without_byte(word, whole);
    digits = stop - 1;
    scale_ = whole - digits;
    phase_ = digits == 0 ? Phase::lone_point : Phase::fraction;
  } else if (whole > 0) {
    phase_ = Phase::whole;
  }
  mantissa_ = digits_value(word, digits);
  taken_ = digits;
  return p + stop;
}

// Digits of the mantissa from p on; returns the end of them. Up to 19 go
// into one integer, leading zeros and all.
inline const char* NumberScanner::mantissa_digits(const char* p, const char* end,
                                                  bool after_point) {
  if (is_long()) return long_digits(p, end, after_point);
  const char* const first = p;
  std::uint64_t m = mantissa_;
  for (; p < end && is_digit(*p); ++p) m = m * 10 + static_cast<unsigned char>(*p - '0');
  const int count = static_cast<int>(p - first);
  if (taken_ + count > short_digits) return long_digits(first, end, after_point);
  mantissa_ = m;
  taken_ += count;
  if (after_point) scale_ -= count;
  return p;
}

// From the mark on: an optional sign after a mark, then the digits.
inline const char* NumberScanner::exponent_part(const char* p, const char* end) {
  constexpr std::int64_t exponent_cap = 1'000'000'000'000;  // far beyond any double
  if (phase_ == Phase::mark) {
    if (p == end) return p;
    if (is_sign(*p)) exponent_negative_ = *p++ == '-';
    phase_ = Phase::exponent_sign;
  }
  const char* const first = p;
  std::int64_t e = exponent_;
  for (; p < end && is_digit(*p); ++p) {
    const int digit = *p - '0';
    if (e < exponent_cap && e > -exponent_cap) e = e * 10 + (exponent_negative_ ? -digit : digit);
  }
  exponent_ = e;
  if (p != first) phase_ = Phase::exponent;
  return p;
}

inline bool NumberScanner::is_real_form() const { return phase_ >= Phase::whole; }

inline RealResult NumberScanner::real() const {
  // Step 1: the form.
  if (!is_real_form()) return {0.0f, NumStatus::invalid};

  // Step 2, the exact tier: an integer up to 2^53 and a power of ten up to
  // 10^22 are both exact doubles, so one division or multiplication gives
  // the correctly rounded double, and below 2^53 x 10^22 it is within the
  // range of a float (step 3, the store). Plain values and short exponents
  // need no more; others are converted from their digits as text.
  const std::int64_t e = scale_ + exponent_;
  if (mantissa_ > (std::uint64_t{1} << 53) || static_cast<std::uint64_t>(e + 22) > 44) {
    return real_from_text();
  }
  const double m = static_cast<double>(mantissa_);
  const float x = static_cast<float>(e < 0 ? m / exact_powers[-e] : m * exact_powers[e]);
  return {negative_ ? -x : x, NumStatus::ok};
}

// The common value of a data file: an optional sign, up to seven digits,
// and a point and up to six digits after it or no point (1853.4, -0.145, 300,
// 5.), then a character that cannot continue it. Returns where the scanner
// would stop and sets what real() would then give: nullptr for any other
// text, or when [p, end) holds fewer than plain_reach characters, all that
// it may look at; the scanner takes those. A digit at a time, each loop of a
// fixed length that the compiler unrolls, for the common value that the
// general scanner would take a character at a time.
inline constexpr int plain_reach = 16;

inline const char* plain_real(const char* p, const char* end, float& value) {
  if (end - p < plain_reach) return nullptr;
  // The sign is taken and given back without a branch: in displacements and
  // accelerations it is as likely as not, and a branch on it was often
  // mispredicted.
  const bool negative = *p == '-';
  p += static_cast<int>(negative) | static_cast<int>(*p == '+');
  unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
  if (digit > 9) return nullptr;  // a digit first
  std::uint64_t m = digit;        // below 10^13, an exact double
  const char* q = p + 1;
  for (; (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9 && q < p + 7; ++q) {
    m = m * 10 + digit;
  }
  std::ptrdiff_t fraction = 0;  // digits after a point
  if (*q == '.') {
    const char* const point = q++;
    for (; (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9 && q < point + 7; ++q) {
      m = m * 10 + digit;
    }
    fraction = q - point - 1;
  }
  // More digits, or an exponent, are for the scanner.
  if (digit <= 9 || exponent_starts.of[static_cast<unsigned char>(*q)] != ExponentStart::none) {
    return nullptr;
  }
  const float x = static_cast<float>(static_cast<double>(m) / exact_powers[fraction]);
  value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ (std::uint32_t{negative} << 31));
  return q;
}

}  // namespace dmg
