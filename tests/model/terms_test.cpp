#include "model/terms.h"

#include <random>

#include "model_fixture.h"

namespace dmg::test {
namespace {

// The plain rule, one component at a time.
double plain_term(float area_ratio, float weight, float ratio) {
  const float t = area_ratio * weight;
  return static_cast<double>(t) * static_cast<double>(ratio);
}

void expect_plain(float area_ratio, const float (&weights)[components],
                  const float (&ratios)[components]) {
  double terms[components];
  element_terms(area_ratio, weights, ratios, terms);
  for (int J = 0; J < components; ++J) {
    const double expected = plain_term(area_ratio, weights[J], ratios[J]);
    // Which of two NaNs a product carries is the compiler's choice of
    // operand order, in the plain rule as much as here: any NaN is a NaN.
    if (std::isnan(terms[J]) && std::isnan(expected)) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(terms[J]), std::bit_cast<std::uint64_t>(expected))
        << "component " << J + 1 << ": " << area_ratio << " * " << weights[J] << " * " << ratios[J];
  }
}

// Each component sees its own weight and ratio, and the single rounding of
// area_ratio * weight, the signs of zero, infinities and NaNs come through.
TEST(ElementTerms, EachTermIsThePlainRule) {
  const float weights[components] = {0.12f, 0.3f, -0.1f, 1e-30f, 3e38f, 0.0f, -0.0f, inf, nan};
  const float ratios[components] = {0.2f, 0.05f, 0.025f, 0.5f, 0.01f, 0.0f, 0.1f, 0.0f, 0.5f};
  for (const float a : {0.7f, 1.0f, -0.25f, 0.0f, -0.0f, 1e-40f, 4.0f, inf, nan}) {
    SCOPED_TRACE(a);
    expect_plain(a, weights, ratios);
  }
}

TEST(ElementTerms, RandomValuesAgreeBitForBit) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> pattern;
  for (int round = 0; round < 20000; ++round) {
    float weights[components], ratios[components];
    for (int J = 0; J < components; ++J) {
      weights[J] = std::bit_cast<float>(pattern(random));
      ratios[J] = std::bit_cast<float>(pattern(random));
    }
    expect_plain(std::bit_cast<float>(pattern(random)), weights, ratios);
    if (testing::Test::HasFailure()) break;
  }
}

// Two chains summed side by side, of equal and unequal lengths, empty ones
// among them, each give what their own chain gives, bit for bit.
TEST(RunningTotals, EachIsWhatItsOwnChainGives) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> pattern;
  std::uniform_int_distribution<int> count(0, fkrb_size);
  auto fill = [&](TotalTerms& t, int n) {
    t.count = n;
    for (int k = 0; k < n; ++k) {
      // A product of two floats, as the terms are; now and then any double.
      const float a = std::bit_cast<float>(pattern(random)) * 1e-20f;
      const float b = std::bit_cast<float>(pattern(random));
      t.terms[k] =
          k % 17 == 0
              ? std::bit_cast<double>((std::uint64_t{pattern(random)} << 32) | pattern(random))
              : static_cast<double>(a) * static_cast<double>(b);
    }
  };
  TotalTerms first, second;
  for (int round = 0; round < 300; ++round) {
    fill(first, round < 3 ? 0 : count(random));
    fill(second, round == 1 ? 0 : (round == 4 ? first.count : count(random)));
    float a = 1.0f, b = 1.0f;
    running_totals(first, second, a, b);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(running_total(first)));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(b), std::bit_cast<std::uint32_t>(running_total(second)));
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace dmg::test
