#include "numtext/numtext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace dmg {
namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

struct RealCase {
  const char* text;
  float value;
};

TEST(ParseReal, AcceptedForms) {
  // clang-format off
  const RealCase cases[] = {
      {"5", 5.0f},         {"5.", 5.0f},        {".5", 0.5f},       {"+.5", 0.5f},
      {"-5.25", -5.25f},   {"003", 3.0f},       {"1.5E2", 150.0f},  {"1.5e2", 150.0f},
      {"1.5D2", 150.0f},   {"1.5d+2", 150.0f},  {"1.5Q2", 150.0f},  {"1.5q-0", 1.5f},
      {"1.5e-2", 0.015f},  {"1.5-2", 0.015f},   {"1.5+2", 150.0f},  {"5.E3", 5000.0f},
      {"-.25-1", -0.025f}, {"1E-45", 1e-45f},   {"0.1", 0.1f},
      {"3.4028234663852886E38", FLT_MAX},       {"-3.4028234663852886e38", -FLT_MAX},
      {"1D39", INFINITY},  {"-1q39", -INFINITY}, {"1.7D308", INFINITY},
      // DBL_MIN itself is in range; as a float it is zero.
      {"2.2250738585072014E-308", 0.0f},
  };
  // clang-format on
  for (const RealCase& c : cases) {
    RealResult r = parse_real(c.text);
    EXPECT_EQ(r.status, NumStatus::ok) << c.text;
    EXPECT_EQ(bits(r.value), bits(c.value)) << c.text << " gives " << r.value;
  }
}

TEST(ParseReal, ZeroKeepsItsSignWhateverTheExponent) {
  const char* positive[] = {"0", "0.0", "+0e999999999", "0e999999999999999999999", "0D-400", ".0"};
  const char* negative[] = {"-0.0", "-0", "-0e999999999", "-000.000q5"};
  for (const char* t : positive) {
    RealResult r = parse_real(t);
    EXPECT_EQ(r.status, NumStatus::ok) << t;
    EXPECT_EQ(bits(r.value), bits(0.0f)) << t;
  }
  for (const char* t : negative) {
    RealResult r = parse_real(t);
    EXPECT_EQ(r.status, NumStatus::ok) << t;
    EXPECT_EQ(bits(r.value), bits(-0.0f)) << t;
  }
}

TEST(ParseReal, MalformedIsInvalid) {
  // clang-format off
  const char* cases[] = {"",     "+",    "-",   ".",     "+.",   "1E",    "1e+",   "1.5-",
                         "1..5", "1.5.", "E5",  "1E5.0", "1x",   "1,5",   "1e+-3", "--1",
                         "1 5",  "0x10", "inf", "nan",   "1.5D", "1E3D2", ".E3",   "+-1",
                         "1.5x", "T",    "1/2", "1E3-2", "\xEF\xBB\xBF" "3"};
  // clang-format on
  for (const char* t : cases) EXPECT_EQ(parse_real(t).status, NumStatus::invalid) << t;
}

TEST(ParseReal, OutOfRangeIsOverflow) {
  // clang-format off
  const char* cases[] = {
      "1E39", "-1E39", "3.4028235E38", "1.8E308", "1.8D308", "1e-400", "-1D-400",
      "1e999999999999999999", "1e-999999999999999999",
      // The largest subnormal double, just below DBL_MIN.
      "2.2250738585072009E-308",
  };
  // clang-format on
  for (const char* t : cases) EXPECT_EQ(parse_real(t).status, NumStatus::overflow) << t;
}

// The decimal is rounded to double first, then to float: 1 + 2^-24 + 2^-53
// is a tie for double that rounds to even, 1 + 2^-24, and then a tie for
// float that rounds to even, 1. Any non-zero digit later moves both ties up.
TEST(ParseReal, RoundsToDoubleThenToFloat) {
  const std::string tie = "1.00000005960464488641292746251565404236316680908203125";
  EXPECT_EQ(parse_real(tie).value, 1.0f);
  const float above = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(parse_real(tie + "1").value, above);
  // Past the kept digits the non-zero digit must still count.
  EXPECT_EQ(parse_real(tie + std::string(2000, '0') + "1").value, above);
  EXPECT_EQ(parse_real(tie + std::string(2000, '0')).value, 1.0f);
  // Leading zeros and a far-away point do not use up the kept digits.
  EXPECT_EQ(parse_real("0." + std::string(3000, '0') + "15E3001").value, 1.5f);
  EXPECT_EQ(parse_real(std::string(3000, '0') + "25" + std::string(3000, '0') + "E-3000").value,
            25.0f);
}

TEST(ParseReal, AgreesWithCorrectlyRoundedDoubleConversion) {
  std::mt19937_64 random(12345);
  for (int n = 0; n < 100000; ++n) {
    // Every other case is short enough for the exact multiply-or-divide path.
    const int length = 1 + static_cast<int>(random() % (n % 2 == 0 ? 60 : 19));
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('0' + random() % 10);
    text.insert(random() % (text.size() + 1), 1, '.');
    char exponent[16];
    const int power = static_cast<int>(random() % 90) - 45 - length / 2;
    std::snprintf(exponent, sizeof exponent, "e%d", power);
    text += exponent;
    const double reference = std::strtod(text.c_str(), nullptr);
    if (reference != 0.0 && (reference < DBL_MIN || reference > FLT_MAX)) continue;
    RealResult r = parse_real(text);
    ASSERT_EQ(r.status, NumStatus::ok) << text;
    ASSERT_EQ(bits(r.value), bits(static_cast<float>(reference))) << text;
  }
}

// What a scanner made of a text: where it stopped and what it holds then.
struct Scanned {
  int stop;
  bool real_form;
  bool count_form;
  RealResult real;
  IntResult integer;
  std::int64_t count;
};

bool operator==(const Scanned& a, const Scanned& b) {
  return a.stop == b.stop && a.real_form == b.real_form && a.count_form == b.count_form &&
         a.real.status == b.real.status && bits(a.real.value) == bits(b.real.value) &&
         a.integer.status == b.integer.status && a.integer.value == b.integer.value &&
         a.count == b.count;
}

std::ostream& operator<<(std::ostream& os, const Scanned& s) {
  return os << "stop " << s.stop << (s.real_form ? " real" : "") << (s.count_form ? " count" : "")
            << " value " << s.real.value << " status " << static_cast<int>(s.real.status)
            << " integer " << s.integer.value << " count " << s.count;
}

// The text scanned in pieces of `piece` characters (0: in one piece), with
// `after` behind it in view; the scan stops within the text or at its end.
Scanned scanned(const std::string& text, int piece, const std::string& after = "") {
  const std::string view = text + after;
  NumberScanner scanner;
  const char* p = view.data();
  const char* const end = view.data() + view.size();
  for (;;) {
    const char* const piece_end = piece == 0 || end - p <= piece ? end : p + piece;
    const char* const stop = scanner.scan(p, piece_end);
    p = stop;
    if (stop != piece_end || piece_end == end) break;
  }
  return {static_cast<int>(p - view.data()),
          scanner.is_real_form(),
          scanner.is_count_form(),
          scanner.real(),
          scanner.integer(),
          scanner.count_value()};
}

// A number is scanned the same whatever pieces its text comes in: a
// mantissa within eight characters of view is taken from one word, others
// a digit at a time, and a piece may end in any part of the grammar.
TEST(NumberScanner, PiecesAndViewsGiveTheSameScan) {
  std::mt19937_64 random(99);
  const char* const marks[] = {"", "", "E", "e-", "D+", "q", "-", "+"};
  for (int n = 0; n < 100000; ++n) {
    std::string text = random() % 4 == 0 ? (random() % 2 ? "-" : "+") : "";
    const int length = static_cast<int>(random() % (n % 8 == 0 ? 30 : 10));
    std::string digits;
    for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + random() % 10);
    if (random() % 3 != 0) digits.insert(random() % (digits.size() + 1), 1, '.');
    text += digits;
    const char* mark = marks[random() % 8];
    if (*mark != '\0') {
      text += mark;
      text += std::to_string(random() % 50);
    }
    const Scanned whole = scanned(text, 0, "           ");
    for (int piece : {1, 2, 3, 7}) {
      ASSERT_EQ(scanned(text, piece, " "), whole) << text << " in pieces of " << piece;
    }
    ASSERT_EQ(scanned(text, 0), whole) << text << " with nothing in view after it";
  }
}

TEST(NumberScanner, StopsWhereTheNumberEnds) {
  struct Case {
    const char* text;
    int stop;
  };
  // clang-format off
  const Case cases[] = {
      {"12", 2},           {"1.5E3 ", 5},       {"1.2.3 ", 3},      {". ", 1},
      {"- ", 1},           {"+.5,", 3},         {"3*4 ", 1},        {"7\r\n", 1},
      {"", 0},             {"x1 ", 0},          {"1e+-3", 3},       {"1.5-3x", 5},
      {"1E3D2", 3},        {"1..", 2},          {".E3", 1},         {"+-1", 1},
      {"1e 2", 2},         {"1.5+ 1", 4},       {"5.e1/", 4},       {"0.5x", 3},
      // The word's limits: a mantissa of eight characters and more goes on.
      {"1234567.1234567", 15},  {"-123456.1234567", 15}, {"-1234567.1234567", 16},
      {"12345678", 8},          {"123456789012345", 15}, {"1234567890123456", 16},
      {".1234567", 8},          {".12345678", 9},        {"-.", 2},
      {"+.x", 2},               {"1.", 2},               {"1.e5", 4},
      {"-0.0", 4},              {"9:", 1},               {"/1", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (int piece : {0, 1}) {
      EXPECT_EQ(scanned(c.text, piece, "        ").stop, c.stop)
          << c.text << " in pieces of " << piece;
    }
  }
}

// The digit word, against the plain reading of each byte.
TEST(DigitWord, ClassifiesAndCombinesEightCharacters) {
  std::mt19937_64 random(7);
  const std::string alphabet = "0123456789.+-eE \t\n/\x80\xff:@";
  for (int n = 0; n < 100000; ++n) {
    char chars[8];
    for (char& c : chars) {
      c = random() % 3 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    const std::uint64_t word = eight_chars(chars);
    int leading = 0;
    while (leading < 8 && chars[leading] >= '0' && chars[leading] <= '9') ++leading;
    const std::uint64_t marks = non_digits(word);
    for (int i = 0; i < 8; ++i) {
      const bool digit = chars[i] >= '0' && chars[i] <= '9';
      ASSERT_EQ((marks >> (8 * i + 7)) & 1, digit ? 0u : 1u) << "byte " << i;
      ASSERT_EQ((marks >> (8 * i)) & 0x7f, 0u) << "byte " << i;
    }
    ASSERT_EQ(first_marked(marks), leading);
    for (int count = 0; count <= (leading < 7 ? leading : 7); ++count) {
      std::uint32_t value = 0;
      for (int i = 0; i < count; ++i)
        value = value * 10 + static_cast<std::uint32_t>(chars[i] - '0');
      ASSERT_EQ(digits_value(word, count), value) << std::string(chars, 8) << " count " << count;
    }
    for (int at = 0; at < 8; ++at) {
      std::string rest(chars, 8);
      rest.erase(static_cast<std::size_t>(at), 1);
      const std::uint64_t without = without_byte(word, at);
      for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(static_cast<char>((without >> (8 * i)) ^ 0x30), rest[i]) << at << ' ' << i;
      }
      ASSERT_EQ(without >> 56, 0u);
    }
  }
}

// plain_real on `text` with `after` behind it in view, against the scanner
// on the same view: where it is taken, the two agree to the bit.
struct Plain {
  bool taken;
  int stop;
  float value;
};

Plain plain(const std::string& text, const std::string& after) {
  const std::string view = text + after;
  // In a block of its own size, so that the sanitizers see a look beyond it.
  const std::unique_ptr<char[]> chars(new char[view.size()]);
  std::memcpy(chars.get(), view.data(), view.size());
  float value = 0.0f;
  const char* const stop = plain_real(chars.get(), chars.get() + view.size(), value);
  if (stop == nullptr) return {false, 0, 0.0f};
  const Scanned s = scanned(view, 0);
  EXPECT_EQ(s.real.status, NumStatus::ok) << view;
  EXPECT_EQ(bits(value), bits(s.real.value)) << view;
  EXPECT_EQ(stop - chars.get(), s.stop) << view;
  return {true, static_cast<int>(stop - chars.get()), value};
}

// The common values are taken, with the scanner's stop and value; any other
// text, and a view too short to hold the word, is left to the scanner.
TEST(PlainReal, TakesTheCommonValuesAndLeavesTheRest) {
  struct Case {
    const char* text;
    const char* after;  // before blanks enough for the view
    bool taken;
  };
  // clang-format off
  const Case cases[] = {
      {"443.9", " ", true},        {"-2.975", " ", true},       {"+5", " ", true},
      {"300", "\n", true},         {"-0.0", " ", true},         {"-0", " ", true},
      {"5.", " ", true},           {"0000001", " ", true},      {"9999999", " ", true},
      {"1234.567", " ", true},     {"-123.456", " ", true},     {"+0.00001", " ", true},
      {"1234567.", " ", true},     {"1234567.123456", " ", true},
      {"-9999999.999999", " ", true},                           {"1.2", ".3", true},
      {"7", "\r\n", true},         {"7", "\t", true},           {"7", ",", true},
      {"7", "/", true},            {"7", ")", true},            {"7", "*", true},
      {"7", "x", true},            {"7", "\xff", true},         {"7", "\x1a", true},
      {"12345678", " ", false},    {"00000000", " ", false},    {"1.1234567", " ", false},
      {"1234567.1234567", " ", false},                          {"-12345678.1", " ", false},
      {"1234567890123456789", " ", false},                      {"12345678901234567890", " ", false},
      {".5", " ", false},          {"-.5", " ", false},         {".", " ", false},
      {"-", " ", false},           {"+-1", " ", false},         {"", " ", false},
      {"1.5E2", " ", false},       {"1.5e2", " ", false},       {"1.5-2", " ", false},
      {"1.5+2", " ", false},       {"1d2", " ", false},         {"1Q2", " ", false},
      {"1.", "e5", false},         {"1", "-", false},           {".123456", " ", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(plain(c.text, std::string(c.after) + std::string(plain_reach, ' ')).taken, c.taken)
        << c.text << " then " << c.after;
  }
  // Nothing is taken unless the view holds all that may be looked at.
  const Case views[] = {{"1.5", " 2 3 4 5 6 7", false}, {"1.5", " 2 3 4 5 6 78", true},
                        {"-1.5", " 2 3 4 5 6 ", false}, {"-1.5", " 2 3 4 5 6 7", true},
                        {"0.05", "\n", false},          {"1234567", ".", false}};
  for (const Case& c : views) {
    EXPECT_EQ(plain(c.text, c.after).taken, c.taken) << c.text << " then " << c.after;
  }
  const std::string blanks(plain_reach, ' ');
  EXPECT_EQ(bits(plain("-0.0", blanks).value), bits(-0.0f));
  EXPECT_EQ(plain("1853.4", blanks).value, 1853.4f);
  EXPECT_EQ(plain("-0.145", blanks).value, -0.145f);
  EXPECT_EQ(plain("9999999", blanks).value, 9999999.0f);
  EXPECT_EQ(plain("1.2", ".3" + blanks).stop, 3);
  EXPECT_EQ(plain("+5", blanks).stop, 2);
}

// Every text of signs, digits, points, marks and separators that plain_real
// takes, the scanner reads to the same stop and value.
TEST(PlainReal, AgreesWithTheScanner) {
  std::mt19937_64 random(2024);
  const std::string alphabet = "0123456789012345678901234567890123456789..-+eEdD \t\n,/";
  const std::string after = " \t\n,/.eE+-dx";
  int taken = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string view;
    if (n % 2 == 0) {  // any characters
      const int length = static_cast<int>(random() % 20);
      for (int i = 0; i < length; ++i) view += alphabet[random() % alphabet.size()];
    } else {  // a sign, digits with a point or none, and what may follow
      view.assign(random() % 3 == 0 ? 1 : 0, '-');
      for (int i = 1 + static_cast<int>(random() % 14); i > 0; --i) {
        view += static_cast<char>('0' + random() % 10);
      }
      if (random() % 4 != 0) view.insert(random() % (view.size() + 1), 1, '.');
      view += after[random() % after.size()];
      for (int i = static_cast<int>(random() % 20); i > 0; --i) view += random() % 2 ? ' ' : '1';
    }
    taken += plain(view, "").taken ? 1 : 0;
  }
  EXPECT_GT(taken, 10000);  // enough taken for the agreement to mean something
}

struct IntCase {
  const char* text;
  std::int32_t value;
  NumStatus status;
};

TEST(ParseInt, SignAndDigitsWithinInt32) {
  // clang-format off
  const IntCase cases[] = {
      {"3", 3, NumStatus::ok},
      {"+3", 3, NumStatus::ok},
      {"003", 3, NumStatus::ok},
      {"-0", 0, NumStatus::ok},
      {"2147483647", 2147483647, NumStatus::ok},
      {"-2147483648", -2147483647 - 1, NumStatus::ok},
      {"0000000000000000000000000099", 99, NumStatus::ok},
      {"2147483648", 0, NumStatus::overflow},
      {"-2147483649", 0, NumStatus::overflow},
      {"99999999999999999999999999", 0, NumStatus::overflow},
      {"3.0", 0, NumStatus::invalid},
      {"3.", 0, NumStatus::invalid},
      {"1E2", 0, NumStatus::invalid},
      {"1-2", 0, NumStatus::invalid},
      {"99999999999999999999.", 0, NumStatus::invalid},
      {"", 0, NumStatus::invalid},
      {"+", 0, NumStatus::invalid},
      {"3x", 0, NumStatus::invalid},
      {"- 3", 0, NumStatus::invalid},
  };
  // clang-format on
  for (const IntCase& c : cases) {
    IntResult r = parse_int(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    if (c.status == NumStatus::ok) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace dmg
