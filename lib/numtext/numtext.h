// Numbers from text, for the free-form reader. Pure: characters in, value and
// status out; nothing is printed or raised here.
#pragma once

#include <cstdint>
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

// Takes the characters of one number in turn and keeps only what its value
// needs, so that a number of any length is classified in fixed memory.
// Digits beyond the kept ones only matter as "some dropped digit is non-zero".
class NumberScanner {
 public:
  static constexpr int kept_digits = 800;  // enough to round any decimal to double

  void feed(char c);

  // The text fed so far is a sign, digits and at most a point and an exponent
  // in one of the accepted forms.
  bool is_real_form() const;
  IntResult integer() const;  // sign and digits only, within int32
  RealResult real() const;    // rounded to double, then to float when stored

 private:
  enum class State {
    start,
    sign,
    digits,
    lone_point,
    fraction,
    mark,
    exponent_sign,
    exponent,
    bad
  };

  void mantissa_digit(int digit, bool after_point);
  void exponent_digit(int digit);

  State state_ = State::start;
  bool negative_ = false;
  bool wide_mark_ = false;  // exponent written with D or Q
  bool exponent_negative_ = false;
  std::int64_t exponent_ = 0;     // saturated well beyond any double
  std::uint64_t magnitude_ = 0;   // integer value, saturated above int32
  std::int64_t point_shift_ = 0;  // value = 0.digits x 10^(point_shift + exponent)
  int count_ = 0;                 // significant digits kept
  bool sticky_ = false;           // a dropped significant digit was non-zero
  // Left unset: only the first count_ are ever read.
  // cppcheck-suppress uninitMemberVarPrivate
  char digits_[kept_digits];
};

// A plain real at the start of chars: an optional sign, digits with at most
// one point, at least one digit, 15 characters at most. `used` counts its
// characters; 0 when the text does not begin so (or ends within them), and
// the general scanner decides. Its value is the one real() gives.
struct PlainReal {
  int used;
  float value;
};
PlainReal scan_plain_real(const char* chars, int length);

IntResult parse_int(std::string_view text);
RealResult parse_real(std::string_view text);

}  // namespace dmg
