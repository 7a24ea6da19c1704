#include "tests/reference_fields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reference {
namespace {

// All digits of |x| without the point; `point` digits stand before it. A float
// has at most 39 integer digits and 149 decimals, so "%.160f" is exact.
struct Expansion {
  char digits[256];
  int length;
  int point;
};

Expansion expand(float x) {
  char text[256];
  std::snprintf(text, sizeof text, "%.160f", std::fabs(static_cast<double>(x)));
  Expansion e{};
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.')
      e.point = e.length;
    else
      e.digits[e.length++] = *p;
  }
  return e;
}

// Adds one unit at digits[last]; returns true when the carry runs off the top.
bool increment(char* digits, int last) {
  for (int i = last; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// Keeps `count` digits from `first`; the first dropped digit decides.
bool round_at(Expansion& e, int first, int count) {
  int dropped = first + count;
  char next = dropped < e.length ? e.digits[dropped] : '0';
  return next >= '5' && increment(e.digits + first, count - 1);
}

bool special(float x, char* t) {
  if (!std::isnan(x) && !std::isinf(x)) return false;
  std::snprintf(t, 32, "%s%s", std::signbit(x) ? "-" : "", std::isnan(x) ? "nan" : "inf");
  return true;
}

template <std::size_t W>
std::array<char, W> pad(const char* t) {
  std::array<char, W> field;
  char wide[64];
  std::snprintf(wide, sizeof wide, "%*s", static_cast<int>(W), t);
  std::memcpy(field.data(), wide, W);
  return field;
}

const char* sign(float x) { return std::signbit(x) ? "-" : ""; }

// First significant digit of a non-zero expansion, rounded to `count`
// digits in place; returns the power of ten of that digit.
int significant(Expansion& e, int count, int& first) {
  first = 0;
  while (e.digits[first] == '0') ++first;
  int power = e.point - first - 1;
  if (round_at(e, first, count)) {
    e.digits[first] = '1';
    ++power;
  }
  return power;
}

}  // namespace

std::array<char, 16> frreal(float x) {
  char t[64];
  float a = std::fabs(x);
  if (special(x, t)) {
  } else if (a == 0.0f) {
    std::strcpy(t, "0.0000000");
  } else if (a >= 0.00048828125f && a < 1000000.0f) {
    Expansion e = expand(x);
    // Integer part and 7 decimals; a carry off the top would add a digit.
    int kept = e.point + 7;
    bool grown = round_at(e, 0, kept);
    int skip = 0;
    while (skip < e.point - 1 && e.digits[skip] == '0') ++skip;
    std::snprintf(t, sizeof t, "%s%s%.*s.%.7s", sign(x), grown ? "1" : "", e.point - skip,
                  e.digits + skip, e.digits + e.point);
  } else {
    Expansion e = expand(x);
    int first = 0;
    int power = significant(e, 8, first);
    std::snprintf(t, sizeof t, "%s%c.%.7sE%c%03d", sign(x), e.digits[first], e.digits + first + 1,
                  power < 0 ? '-' : '+', std::abs(power));
  }
  return pad<16>(t);
}

std::array<char, 15> logfld(float x) {
  char t[64];
  if (special(x, t)) {
  } else if (x == 0.0f) {
    std::strcpy(t, "0.0000000E+00");
  } else {
    Expansion e = expand(x);
    int first = 0;
    int power = significant(e, 7, first) + 1;
    std::snprintf(t, sizeof t, "%s0.%.7sE%c%02d", sign(x), e.digits + first, power < 0 ? '-' : '+',
                  std::abs(power));
  }
  return pad<15>(t);
}

}  // namespace reference
