#include "tests/reference_numbers.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace reference {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool sign(char c) { return c == '+' || c == '-'; }

// The parts of a real as written: [sign] mantissa [exponent].
struct Form {
  bool valid = false;
  bool negative = false;
  bool nonzero = false;  // some mantissa digit is not 0
  bool wide = false;     // exponent letter D or Q, either case
  std::string mantissa;  // digits and the point, as written
  std::string exponent;  // sign and digits, empty when absent
};

// Walks the text once, left to right, taking each part or giving up.
Form split_real(std::string_view t) {
  Form f;
  std::size_t i = 0;
  if (i < t.size() && sign(t[i])) f.negative = t[i++] == '-';
  int digits = 0;
  int points = 0;
  for (; i < t.size() && (digit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      ++points;
    } else {
      ++digits;
      f.nonzero = f.nonzero || t[i] != '0';
    }
    f.mantissa += t[i];
  }
  if (digits == 0 || points > 1) return f;
  if (i < t.size()) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    if (letter == 'E' || letter == 'D' || letter == 'Q') {
      f.wide = letter != 'E';
      ++i;
      if (i < t.size() && sign(t[i])) f.exponent += t[i++];
    } else if (sign(t[i])) {
      f.exponent += t[i++];
    } else {
      return f;
    }
    const std::size_t first = i;
    for (; i < t.size() && digit(t[i]); ++i) f.exponent += t[i];
    if (i == first) return f;
  }
  f.valid = i == t.size();
  return f;
}

}  // namespace

Real real(std::string_view text) {
  const Form f = split_real(text);
  if (!f.valid) return {Outcome::invalid, 0.0f};
  if (!f.nonzero) return {Outcome::ok, f.negative ? -0.0f : 0.0f};
  const std::string normal = f.mantissa + (f.exponent.empty() ? "" : "e" + f.exponent);
  const double d = std::strtod(normal.c_str(), nullptr);
  if (std::isinf(d) || d < DBL_MIN) return {Outcome::overflow, 0.0f};
  if (d > FLT_MAX) {
    if (!f.wide) return {Outcome::overflow, 0.0f};
    return {Outcome::ok, f.negative ? -INFINITY : INFINITY};
  }
  const float x = static_cast<float>(d);
  return {Outcome::ok, f.negative ? -x : x};
}

Integer integer(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && sign(text[i])) ++i;
  if (i == text.size()) return {Outcome::invalid, 0};
  for (std::size_t k = i; k < text.size(); ++k) {
    if (!digit(text[k])) return {Outcome::invalid, 0};
  }
  const std::string copy(text);
  errno = 0;
  const long long v = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return {Outcome::overflow, 0};
  return {Outcome::ok, static_cast<std::int32_t>(v)};
}

namespace {

bool logical_letter(char c) { return c == 'T' || c == 'F' || c == 't' || c == 'f'; }

// What the first characters of a value make of it, before any number rule:
// a logical word, a quoted text or a pair are of the wrong kind.
bool begins_other_kind(std::string_view v) {
  if (v.empty()) return false;
  if (v[0] == '\'' || v[0] == '(' || logical_letter(v[0])) return true;
  return v[0] == '.' && v.size() > 1 && logical_letter(v[1]);
}

// An optionally signed count of items before '*', 0 when there is none and
// -1 when it is not a valid count; `rest` is what follows the '*'.
long long repeat_count(std::string_view t, std::string_view& rest) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && sign(t[i])) negative = t[i++] == '-';
  const std::size_t first = i;
  long long r = 0;
  for (; i < t.size() && digit(t[i]); ++i) r = r > (LLONG_MAX - 9) / 10 ? r : r * 10 + (t[i] - '0');
  if (i == t.size() || t[i] != '*') {
    rest = t;
    return 0;
  }
  rest = t.substr(i + 1);
  if (i == first || negative || r < 1) return -1;
  return r;
}

template <typename Convert>
Item item(std::string_view text, Convert convert) {
  std::string_view value;
  const long long r = repeat_count(text, value);
  if (r < 0) return {Outcome::invalid, 0, 0.0f, 0};
  const long long served = r == 0 ? 1 : r;
  if (r > 0 && value.empty()) return {Outcome::null_values, served, 0.0f, 0};
  if (begins_other_kind(value)) return {Outcome::wrong_kind, served, 0.0f, 0};
  Item result{Outcome::ok, served, 0.0f, 0};
  convert(value, result);
  return result;
}

}  // namespace

Item real_item(std::string_view text) {
  return item(text, [](std::string_view v, Item& out) {
    const Real x = real(v);
    out.outcome = x.outcome;
    out.real = x.value;
  });
}

Item integer_item(std::string_view text) {
  return item(text, [](std::string_view v, Item& out) {
    const Integer n = integer(v);
    out.outcome = n.outcome;
    out.integer = n.value;
  });
}

}  // namespace reference
