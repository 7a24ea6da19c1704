#include "tests/number_texts.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace number_texts {
namespace {

// splitmix64: one independent stream per (seed, index, purpose).
class Random {
 public:
  Random(std::uint64_t seed, std::uint64_t index, std::uint64_t purpose)
      : state_(mix(seed) ^ mix(index * 4 + purpose + 0x632be59bd9b4e019ull)) {}

  std::uint64_t next() { return mix(state_ += 0x9e3779b97f4a7c15ull); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool percent(int p) { return below(100) < p; }
  char digit() { return static_cast<char>('0' + below(10)); }
  char nonzero_digit() { return static_cast<char>('1' + below(9)); }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

void add(Text& t, char c) {
  if (t.length < max_text) t.chars[t.length++] = c;
}

void add(Text& t, const char* s) {
  while (*s != '\0') add(t, *s++);
}

// A decimal value d[0].d[1]d[2]... x 10^exponent, d[0] non-zero unless the
// value is zero.
struct Decimal {
  char digits[64];
  int length = 0;
  int exponent = 0;
};

// The digits of a value printed by the C library with `precision` digits
// after the first: "%.*Le" rounds the exact binary value correctly.
Decimal printed(long double value, int precision) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*Le", precision, value);
  Decimal d;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  d.exponent = std::atoi(p + 1);
  return d;
}

// Where a value is most often misread: near the top and bottom of the float
// and double ranges, near the float subnormals, and anywhere at random.
int target_exponent(Random& r) {
  switch (r.below(10)) {
    case 0:
    case 1:
    case 2:
    case 3: return r.between(-12, 12);
    case 4: return r.between(-60, 60);
    case 5: return r.between(36, 39);
    case 6: return r.between(-47, -36);
    case 7: return r.between(305, 309);
    case 8: return r.between(-326, -306);
    default: return r.between(-420, 420);
  }
}

Decimal random_digits(Random& r) {
  Decimal d;
  const int length = r.percent(50) ? r.between(1, 8) : r.between(1, 60);
  const int kind = r.below(10);
  for (int i = 0; i < length; ++i) {
    char c = r.digit();
    if (kind == 0) c = '9';                                           // carries out of every digit
    if (kind == 1) c = i + 1 == length && r.percent(50) ? '1' : '0';  // 10...0 and 10...01
    d.digits[d.length++] = c;
  }
  d.digits[0] = kind == 1 ? '1' : (kind == 0 ? '9' : r.nonzero_digit());
  d.exponent = target_exponent(r);
  return d;
}

float random_float(Random& r) {
  static const float special[] = {
      FLT_MAX, FLT_MIN,    std::nextafter(FLT_MIN, 0.0f), std::nextafter(0.0f, 1.0f), 1.0f,
      0.1f,    16777216.0f};
  if (r.percent(30)) return special[r.below(sizeof special / sizeof special[0])];
  for (;;) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(r.next()) & 0x7fffffffu);
    if (std::isfinite(x)) return x;
  }
}

double random_double(Random& r) {
  static const double special[] = {DBL_MAX,
                                   DBL_MIN,
                                   std::nextafter(DBL_MIN, 0.0),
                                   std::nextafter(0.0, 1.0),
                                   static_cast<double>(FLT_MAX),
                                   static_cast<double>(FLT_MIN),
                                   1.0};
  if (r.percent(30)) return special[r.below(sizeof special / sizeof special[0])];
  for (;;) {
    const double x = std::bit_cast<double>(r.next() & 0x7fffffffffffffffull);
    if (std::isfinite(x)) return x;
  }
}

// A value next to a halfway point between two floats, or between two
// doubles, where rounding (once to double, again to float) decides. The
// midpoint is exact in long double; fewer digits than it needs land just
// beside it, on either side.
Decimal near_tie(Random& r) {
  long double low, high;
  if (r.percent(50)) {
    const float x = random_float(r);
    low = x;
    high = x == FLT_MAX ? 2 * low - std::nextafter(x, 0.0f) : std::nextafter(x, FLT_MAX);
  } else {
    const double x = random_double(r);
    low = x;
    high = x == DBL_MAX ? 2 * low - std::nextafter(x, 0.0) : std::nextafter(x, DBL_MAX);
  }
  const int precision = r.percent(30) ? 59 : r.between(6, 59);
  return printed((low + high) / 2, precision);
}

void add_exponent_digits(Text& t, Random& r, long long magnitude) {
  if (r.percent(15)) {
    for (int z = r.between(1, 12); z > 0; --z) add(t, '0');
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld", magnitude);
  add(t, digits);
}

// A huge or tiny exponent far beyond any double, up to 25 digits.
void add_huge_exponent(Text& t, Random& r) {
  add(t, r.nonzero_digit());
  for (int n = r.between(9, 24); n > 0; --n) add(t, r.digit());
}

void add_exponent(Text& t, Random& r, long long e, bool huge) {
  const bool negative = huge ? r.percent(50) : e < 0;
  if (r.percent(15)) {
    add(t, negative ? '-' : '+');  // the sign-only form, 1.5-3
  } else {
    add(t, "EeDdQq"[r.below(6)]);
    if (negative)
      add(t, '-');
    else if (r.percent(40))
      add(t, '+');
  }
  if (huge)
    add_huge_exponent(t, r);
  else
    add_exponent_digits(t, r, e < 0 ? -e : e);
}

void add_sign(Text& t, Random& r) {
  const int s = r.below(4);
  if (s == 1) add(t, '+');
  if (s == 2) add(t, '-');
}

// Writes the value with leading zeros and the point somewhere, and the
// exponent that keeps the value; `exact` says the value must be kept.
void add_real(Text& t, Random& r, const Decimal& d, bool exact) {
  add_sign(t, r);
  const int zeros = r.percent(30) ? (r.percent(50) ? r.between(1, 3) : r.between(1, 20)) : 0;
  const int length = zeros + d.length;
  const bool has_point = !r.percent(25);
  const int point = has_point ? r.between(0, length) : length;
  for (int i = 0; i < length; ++i) {
    if (has_point && i == point) add(t, '.');
    add(t, i < zeros ? '0' : d.digits[i - zeros]);
  }
  if (has_point && point == length) add(t, '.');
  const long long e = static_cast<long long>(d.exponent) - (d.length - 1) + (length - point);
  const bool huge = !exact && r.percent(8);
  if (huge || e != 0 || r.percent(30)) {
    if (exact || huge || r.percent(85)) add_exponent(t, r, e, huge);
  }
}

// Sign, leading zeros and digits, most often at the 32-bit limits.
void add_integer(Text& t, Random& r) {
  const int kind = r.below(10);
  const bool negative = r.percent(45);
  if (negative)
    add(t, '-');
  else if (r.percent(30))
    add(t, '+');
  if (r.percent(30)) {
    for (int z = r.between(1, 30); z > 0; --z) add(t, '0');
  }
  char digits[32];
  if (kind < 4) {
    const long long limit = negative ? 2147483648ll : 2147483647ll;
    std::snprintf(digits, sizeof digits, "%lld", limit + r.between(-3, 3));
    add(t, digits);
  } else if (kind < 7) {
    std::snprintf(digits, sizeof digits, "%llu",
                  static_cast<unsigned long long>(r.next() >> r.below(64)));
    add(t, digits);
  } else {
    add(t, r.nonzero_digit());
    for (int n = r.between(0, 59); n > 0; --n) add(t, r.digit());
  }
}

// Texts that are close to numbers, or that the C library would take.
const char* const near_misses[] = {
    "",     "+",   "-",    ".",        "+.",   "-.",     "e5",    "E",     ".e1",   "inf",
    "-inf", "nan", "NaN",  "infinity", "0x10", "0x1p-3", "1e",    "1d",    "1Q",    "1.5-",
    "1.5+", "+-1", "1..2", "1.2.3",    "1e+",  "1E-+3",  "1e3.5", "1e3e3", "--1",   "++1",
    "1D",   ".5q", "5.e",  "1.5E+",    "1,5",  "1 5",    "0.5f",  "1_000", "1e0x1", "+.e1"};

// Characters that turn up where they should not; the first ones end a value
// in a record and so are kept out of item texts.
const char separators[] = " \t,/)\r\n";
const char strays[] = "xXaAzZtTfFiInN*.+-eEdDqQ'(#_~:;0159\x80\xef";

char stray(Random& r, bool with_separators) {
  if (with_separators && r.percent(25)) return separators[r.below(sizeof separators - 1)];
  if (with_separators && r.percent(3)) return '\0';
  return strays[r.below(sizeof strays - 1)];
}

// One or two slips of the pen: a character inserted, dropped, doubled,
// replaced, or the text cut short.
void mutate(Text& t, Random& r, bool with_separators) {
  for (int n = r.between(1, 2); n > 0; --n) {
    const int at = r.below(t.length + 1);
    const int op = r.below(5);
    if (op == 4 || (op > 0 && at == t.length)) {
      if (op == 4)
        t.length = at;
      else
        add(t, stray(r, with_separators));
      continue;
    }
    if (op == 0) {  // insert
      if (t.length == max_text) continue;
      std::memmove(t.chars + at + 1, t.chars + at, t.length - at);
      t.chars[at] = stray(r, with_separators);
      ++t.length;
    } else if (op == 1) {  // drop
      std::memmove(t.chars + at, t.chars + at + 1, t.length - at - 1);
      --t.length;
    } else if (op == 2) {  // double
      if (t.length == max_text) continue;
      std::memmove(t.chars + at + 1, t.chars + at, t.length - at);
      ++t.length;
    } else {
      t.chars[at] = stray(r, with_separators);
    }
  }
}

void add_number(Text& t, Random& r, bool with_separators) {
  const int kind = r.below(100);
  if (kind < 3) {
    const char* miss = near_misses[r.below(sizeof near_misses / sizeof near_misses[0])];
    if (!with_separators && std::strpbrk(miss, separators) != nullptr) miss = "1.5-";
    add(t, miss);
    return;
  }
  const int start = t.length;
  if (kind < 23) {
    add_integer(t, r);
  } else if (kind < 28) {
    Decimal zero;
    zero.digits[zero.length++] = '0';
    zero.exponent = r.percent(20) ? r.between(-400, 400) : r.between(-5, 5);
    add_real(t, r, zero, false);
  } else if (kind < 53) {
    add_real(t, r, near_tie(r), true);
  } else {
    add_real(t, r, random_digits(r), false);
  }
  if (r.percent(20)) {
    Text tail;
    std::memcpy(tail.chars, t.chars + start, t.length - start);
    tail.length = t.length - start;
    mutate(tail, r, with_separators);
    t.length = start;
    for (int i = 0; i < tail.length; ++i) add(t, tail.chars[i]);
  }
}

// Valid counts, counts below 1, and an asterisk with no digits.
void add_repeat_count(Text& t, Random& r) {
  static const char* const invalid[] = {"0*", "00*", "-1*", "-0*", "*", "+*", "-*", "-5*", "+0*"};
  if (r.percent(15)) {
    add(t, invalid[r.below(sizeof invalid / sizeof invalid[0])]);
    return;
  }
  if (r.percent(10)) add(t, '+');
  if (r.percent(10)) add(t, '0');
  char digits[32];
  const int kind = r.below(10);
  if (kind < 7)
    std::snprintf(digits, sizeof digits, "%d", r.between(1, 5));
  else if (kind < 9)
    std::snprintf(digits, sizeof digits, "%d", r.between(1, 1000));
  else
    std::snprintf(digits, sizeof digits, "9%018d", r.between(0, 999999999));
  add(t, digits);
  add(t, '*');
}

}  // namespace

Text number_text(std::uint64_t seed, std::uint64_t index) {
  Random r(seed, index, 0);
  Text t;
  add_number(t, r, true);
  return t;
}

Text item_text(std::uint64_t seed, std::uint64_t index) {
  Random r(seed, index, 1);
  Text t;
  if (r.percent(55)) {
    add_repeat_count(t, r);
    if (r.percent(8)) return t;
  }
  // A logical word, a quoted text or a pair in place of the number.
  static const char* const other_kinds[] = {"T", "f", ".T", ".f", "'", "(", ".x", "+T"};
  if (r.percent(5)) add(t, other_kinds[r.below(sizeof other_kinds / sizeof other_kinds[0])]);
  // An empty record holds no value: the read would go on to the next one.
  const int start = t.length;
  do {
    t.length = start;
    add_number(t, r, false);
  } while (t.length == 0);
  return t;
}

}  // namespace number_texts
