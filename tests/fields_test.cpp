/*
 * Pins the exact characters that FRREAL, LOGFLD and FRINT write, and the digits and exponents that
 * round_significant and round_fixed return. The real fields are checked by tables that pair a
 * float with its whole field, which expect_frreal and expect_logfld walk row by row. The integer
 * field has a small table and a seeded random comparison with snprintf. The tests share no state
 * and can run in any order.
 */
#include "numtext/fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "numtext/decimal.h"

namespace dmg {
namespace {

// Reaches values that a decimal literal cannot name directly: NaNs of either sign, a signalling
// NaN, and the float just beside a bound.
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// A field is a plain array without a terminator, so the length comes from W. The leading blanks
// stay in the string, and a shift by one column therefore fails the comparison.
template <std::size_t W>
std::string text(const std::array<char, W>& field) {
  return std::string(field.data(), W);
}

struct Case {
  float x;
  const char* field;
};

// EXPECT rather than ASSERT lets the rows after a failing one still run. The bits are printed
// because two neighbouring floats can look the same in decimal.
void expect_frreal(const Case* cases, int count) {
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(text(FRREAL(cases[i].x)), cases[i].field)
        << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(cases[i].x);
}

void expect_logfld(const Case* cases, int count) {
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(text(LOGFLD(cases[i].x)), cases[i].field)
        << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(cases[i].x);
}

TEST(Frreal, WorkedExamples) {
  // Zero and magnitudes from 2^-11 to below 1e6 take seven decimals; the others take an exponent
  // of three digits. Digits come from the float's exact value, not from the literal: 12345.678f is
  // 12345.677734375 and gives 12345.6777344. Negative zero loses its sign, while a NaN keeps it.
  const Case cases[] = {
      {0.0f, "       0.0000000"},
      {-0.0f, "       0.0000000"},
      {0.5f, "       0.5000000"},
      {-0.5f, "      -0.5000000"},
      {1.0f / 3.0f, "       0.3333333"},
      {0.123456789f, "       0.1234568"},
      {from_bits(0x3dcccccc), "       0.1000000"},  // 0.0999999940395...
      {0.09999999f, "       0.1000000"},            // 0.0999999865889...
      {0.00390625f, "       0.0039063"},
      {0x1p-11f, "       0.0004883"},
      {12345.678f, "   12345.6777344"},
      {999999.9f, "  999999.8750000"},
      {1000000.0f, "  1.0000000E+006"},
      {1.0e10f, "  1.0000000E+010"},
      {1.0e-5f, "  9.9999997E-006"},
      {0x1p-12f, "  2.4414063E-004"},
      {-2.5e-7f, " -2.5000000E-007"},
      {3.4e38f, "  3.4000000E+038"},
      {from_bits(0xffc00000), "            -nan"},
  };
  expect_frreal(cases, std::size(cases));
}

TEST(Frreal, FormChosenOnBinaryValueAtBothBounds) {
  // The form is chosen before rounding. 0x39ffffff is one pattern below 2^-11 and already takes
  // the exponent, and 999999.9375 stays in the fixed form although it lies next to 1e6.
  const Case cases[] = {
      {0x1p-11f, "       0.0004883"},
      {from_bits(0x39ffffff), "  4.8828122E-004"},  // float below 2^-11
      {-0x1p-11f, "      -0.0004883"},
      {from_bits(0x497423ff), "  999999.9375000"},  // float below 1e6
      {-1000000.0f, " -1.0000000E+006"},
  };
  expect_frreal(cases, std::size(cases));
}

TEST(Frreal, ExtremesAndNonFinite) {
  const Case cases[] = {
      {from_bits(0x00000001), "  1.4012985E-045"},  // smallest subnormal
      {from_bits(0x007fffff), "  1.1754942E-038"},  // largest subnormal
      {1.0e-40f, "  9.9999461E-041"},
      {from_bits(0x00800000), "  1.1754944E-038"},  // smallest normal
      {from_bits(0x7f7fffff), "  3.4028235E+038"},
      {from_bits(0xff7fffff), " -3.4028235E+038"},
      {from_bits(0x7f800000), "             inf"},
      {from_bits(0xff800000), "            -inf"},
      {from_bits(0x7fc00000), "             nan"},
      {from_bits(0x7f800001), "             nan"},  // signalling
  };
  expect_frreal(cases, std::size(cases));
}

TEST(Frreal, RoundingCarriesIntoNewLeadingDigit) {
  // Eight digits of 9.99999997e-7 round up to 10.000000, so the field must restart at 1.0000000
  // and raise the exponent from -7 to -6.
  const Case cases[] = {
      {from_bits(0x358637bd), "  1.0000000E-006"},  // 9.99999997e-7
      {from_bits(0xb58637bd), " -1.0000000E-006"},
      {from_bits(0x5368d4a5), "  1.0000000E+012"},  // 999999995904
      {from_bits(0x19416d9a), "  1.0000000E-023"},  // 9.9999999982e-24
      {from_bits(0x3c23d70a), "       0.0100000"},  // 0.0099999998
  };
  expect_frreal(cases, std::size(cases));
}

TEST(Frreal, ExactHalvesRoundAwayFromZero) {
  // 2^-8 is exactly 0.00390625, a tie at the seventh decimal. Rounding half to even would give
  // 0.0039062, so these rows tell the two rules apart.
  const Case cases[] = {
      {0.00390625f, "       0.0039063"}, {-0.00390625f, "      -0.0039063"},
      {0x1p-12f, "  2.4414063E-004"},    {-0x1p-12f, " -2.4414063E-004"},
      {12345675.0f, "  1.2345675E+007"},  // exact, nothing dropped
  };
  expect_frreal(cases, std::size(cases));
}

TEST(Logfld, WorkedExamples) {
  // Seven significant digits follow the point, so the exponent is one more than in scientific
  // form: 1.0 is 0.1000000E+01.
  const Case cases[] = {
      {0.0f, "  0.0000000E+00"},
      {-0.0f, "  0.0000000E+00"},
      {0.1f, "  0.1000000E+00"},
      {0.05f, "  0.5000000E-01"},
      {-0.5f, " -0.5000000E+00"},
      {1.0f, "  0.1000000E+01"},
      {1.0f / 3.0f, "  0.3333333E+00"},
      {12345.678f, "  0.1234568E+05"},
      {1.0e-5f, "  0.1000000E-04"},
      {0x1p-12f, "  0.2441406E-03"},
      {1.0e10f, "  0.1000000E+11"},
      {3.4e38f, "  0.3400000E+39"},
      {from_bits(0x00000001), "  0.1401298E-44"},
  };
  expect_logfld(cases, std::size(cases));
}

TEST(Logfld, CarriesHalvesExtremesAndNonFinite) {
  // One digit fewer than in FRREAL's exponent form moves the ties: 12345675 is exact there, but
  // here its last 5 is dropped and rounds 1234567 up to 1234568.
  const Case cases[] = {
      {0.01f, "  0.1000000E-01"},
      {from_bits(0x7e967699), "  0.1000000E+39"},  // 9.9999997e37
      {from_bits(0x02081cea), "  0.1000000E-36"},  // 9.9999999e-38
      {0x1p-11f, "  0.4882813E-03"},               // 0.48828125: exact half
      {12345675.0f, "  0.1234568E+08"},
      {-12345675.0f, " -0.1234568E+08"},
      {from_bits(0x007fffff), "  0.1175494E-37"},
      {from_bits(0x7f7fffff), "  0.3402823E+39"},
      {from_bits(0x7f800000), "            inf"},
      {from_bits(0xff800000), "           -inf"},
      {from_bits(0x7fc00000), "            nan"},
      {from_bits(0xffc00000), "           -nan"},
  };
  expect_logfld(cases, std::size(cases));
}

TEST(Frint, RightAlignedInTwelve) {
  struct IntCase {
    std::int32_t i;
    const char* field;
  };
  const IntCase cases[] = {
      {0, "           0"},         {7, "           7"},  {42, "          42"},
      {99, "          99"},        {-1, "          -1"}, {INT32_MIN, " -2147483648"},
      {INT32_MAX, "  2147483647"},
  };
  for (const IntCase& c : cases) EXPECT_EQ(text(FRINT(c.i)), c.field) << c.i;
}

// Every digit count and sign, against the C library's right-aligned integer.
TEST(Frint, AgreesWithTheCLibraryOverTheRange) {
  // A fixed seed gives the same integers on each run, so a failure can be repeated.
  std::mt19937 random(12);
  for (int n = 0; n < 200000; ++n) {
    // Magnitudes spread over every digit count, not only the ten-digit ones.
    const int shift = static_cast<int>(random() % 32);
    const std::uint32_t magnitude = random() >> shift;
    // Negating in unsigned arithmetic wraps instead of overflowing, which matters for magnitudes
    // of 2^31 and more.
    const auto i = static_cast<std::int32_t>(random() % 2 != 0 ? 0u - magnitude : magnitude);
    // One character more than the field, for the terminator that snprintf adds.
    char expected[frint_width + 1];
    std::snprintf(expected, sizeof expected, "%12d", i);
    ASSERT_EQ(text(FRINT(i)), expected) << i;
  }
}

// The digits beyond what the fields need: more significant digits than a float
// carries go on as the exact expansion, zeros past its end.
TEST(Decimal, LongerDigitStringsAreExact) {
  // The exponent is that of the first digit: 1.0000000149011612 times 10^-1.
  Significant s = round_significant(0.1f, 17);  // 0.100000001490116119384765625
  EXPECT_EQ(s.digits, 10000000149011612ull);
  EXPECT_EQ(s.exponent, -1);
  s = round_significant(from_bits(0x00000001), 17);  // 1.40129846432481707e-45
  EXPECT_EQ(s.digits, 14012984643248171ull);
  EXPECT_EQ(s.exponent, -45);
  s = round_significant(0.5f, 1);
  EXPECT_EQ(s.digits, 5u);
  // 9.5 rounds to 10, which no longer fits one digit, so it comes back as digit 1 with exponent 1.
  s = round_significant(9.5f, 1);  // half carries to a new digit
  EXPECT_EQ(s.digits, 1u);
  EXPECT_EQ(s.exponent, 1);
  EXPECT_EQ(round_fixed(2.5f, 0), 3u);
  // Scaled by 10^11 the value is 24414062.5, again a tie that goes up.
  EXPECT_EQ(round_fixed(0x1p-12f, 11), 24414063u);  // 0.000244140625
  EXPECT_EQ(round_fixed(1.0e-30f, 7), 0u);
  EXPECT_EQ(round_fixed(0.0f, 7), 0u);
}

}  // namespace
}  // namespace dmg
