// The number reader against the reference on a sample of generated texts;
// tests/exhaustive/numbers_differential runs 10^8 of them.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "tests/numbers_check.h"
#include "tests/reference_numbers.h"

namespace {

using reference::Outcome;

constexpr std::uint64_t sample_seed = 1;

// A reference that is wrong in the same way as the reader would hide a
// fault: it is pinned to the rules on the cases that decide them.
TEST(ReferenceNumbers, FollowsTheRules) {
  struct Case {
    const char* text;
    Outcome outcome;
    float value;
  };
  const Case cases[] = {
      {"1.5-2", Outcome::ok, 0.015f},
      {"-.5q1", Outcome::ok, -5.0f},
      {"5.", Outcome::ok, 5.0f},
      {"-0e999999999999", Outcome::ok, -0.0f},
      {"1E39", Outcome::overflow, 0},
      {"1D39", Outcome::ok, INFINITY},
      {"-1q400", Outcome::overflow, 0},
      {"1e-320", Outcome::overflow, 0},
      {"2.2250738585072014e-308", Outcome::ok, 0.0f},
      {"inf", Outcome::invalid, 0},
      {"0x10", Outcome::invalid, 0},
      {"1.5E", Outcome::invalid, 0},
      {" 1", Outcome::invalid, 0},
      {"1e+-3", Outcome::invalid, 0},
  };
  for (const Case& c : cases) {
    const reference::Real r = reference::real(c.text);
    EXPECT_EQ(r.outcome, c.outcome) << c.text;
    if (c.outcome == Outcome::ok) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.value), std::bit_cast<std::uint32_t>(c.value))
          << c.text;
    }
  }
  EXPECT_EQ(reference::integer("-2147483648").value, INT32_MIN);
  EXPECT_EQ(reference::integer("2147483648").outcome, Outcome::overflow);
  EXPECT_EQ(reference::integer("99999999999999999999").outcome, Outcome::overflow);
  EXPECT_EQ(reference::integer("3.0").outcome, Outcome::invalid);

  const reference::Item three = reference::real_item("+3*-2");
  EXPECT_EQ(three.outcome, Outcome::ok);
  EXPECT_EQ(three.repeat, 3);
  EXPECT_EQ(three.real, -2.0f);
  EXPECT_EQ(reference::real_item("2*").outcome, Outcome::null_values);
  EXPECT_EQ(reference::real_item("0*1").outcome, Outcome::invalid);
  EXPECT_EQ(reference::real_item("3*.t").outcome, Outcome::wrong_kind);
  EXPECT_EQ(reference::integer_item("3*'x'").outcome, Outcome::wrong_kind);
}

TEST(NumbersSample, ReaderAgreesWithTheReference) {
  numbers_check::Tally tally;
  numbers_check::check_texts(sample_seed, 0, 200'000, tally, 10);
  numbers_check::check_items(sample_seed, 0, 50'000, tally, 10);
  for (const std::string& s : tally.shown) ADD_FAILURE() << s;
  EXPECT_EQ(tally.mismatches, 0u) << numbers_check::summary(tally);

  // The sample reaches every outcome, so that a generator gone narrow shows.
  for (std::uint64_t n : tally.outcomes) EXPECT_GT(n, 100u) << numbers_check::summary(tally);
  EXPECT_GT(tally.infinities, 100u);
  EXPECT_GT(tally.repeated, 1000u);
}

}  // namespace
