// The statistics of a building's realisations against figures worked by hand.
#include "engine/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using dmg::engine::Outcome;
using dmg::engine::Statistics;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

Statistics of(const std::vector<Outcome>& outcomes, const std::vector<double>& q) {
  std::vector<double> scratch;
  Statistics s;
  dmg::engine::statistics_of(outcomes.data(), outcomes.size(), q, scratch, s);
  return s;
}

TEST(Statistics, CountsFailedAndNanApartFromTheCountedRatios) {
  const Statistics s = of({{0.25f, false, true},
                           {0.0f, true, false},
                           {nan, false, true},
                           {0.75f, false, false},
                           {0.5f, false, false}},
                          {0.5});
  EXPECT_EQ(s.realisations, 5);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(s.nan, 1);
  EXPECT_EQ(s.mean, 0.5);
  EXPECT_EQ(s.std_dev, std::sqrt((0.0625 + 0.0625) / 3.0));
  EXPECT_EQ(s.min, 0.25);
  EXPECT_EQ(s.max, 0.75);
  EXPECT_EQ(s.quantiles, std::vector<double>{0.5});
  EXPECT_EQ(s.collapse_fraction, 1.0 / 3.0);
}

TEST(Statistics, NothingCountedGivesNanFigures) {
  for (const std::vector<Outcome>& outcomes :
       {std::vector<Outcome>{}, std::vector<Outcome>{{0.1f, true, false}, {nan, false, true}}}) {
    const Statistics s = of(outcomes, {0.05, 0.95});
    EXPECT_TRUE(std::isnan(s.mean) && std::isnan(s.std_dev) && std::isnan(s.min) &&
                std::isnan(s.max) && std::isnan(s.collapse_fraction));
    ASSERT_EQ(s.quantiles.size(), 2u);
    EXPECT_TRUE(std::isnan(s.quantiles[0]) && std::isnan(s.quantiles[1]));
  }
}

TEST(Statistics, QuantilesInterpolateLinearlyOnTheVirtualIndex) {
  // Sorted 1, 2, 3, 4: the virtual index is 3q; the figures numpy.quantile gives.
  const std::vector<Outcome> outcomes{
      {4, false, false}, {1, false, false}, {3, false, false}, {2, false, false}};
  const Statistics s = of(outcomes, {0.0, 0.05, 0.5, 0.95, 1.0});
  const std::vector<double> expected{1.0, 1.15, 2.5, 3.8499999999999996, 4.0};
  ASSERT_EQ(s.quantiles.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(s.quantiles[k], expected[k]) << k;
}

TEST(Statistics, TheMeanIsASumInRealisationOrder) {
  // Added in order, 2^53 + 1 rounds back to 2^53 and the 1 is lost; a sum in
  // any other order would keep it.
  const float big = 9007199254740992.0f;
  const Statistics s = of({{big, false, false}, {1, false, false}, {-big, false, false}}, {});
  EXPECT_EQ(s.mean, 0.0);
}

TEST(Statistics, QuantilesBySelectionAreThoseOfTheSortedValues) {
  // Few values and many, with ties, and quantiles at the ends, between
  // neighbours and on them.
  std::mt19937 random(5);
  const std::vector<double> q{0.0, 0.05, 0.25, 0.5, 0.5005, 0.75, 0.95, 0.999, 1.0};
  std::vector<std::size_t> positions;
  for (const std::size_t n : {1u, 2u, 3u, 7u, 20u, 101u, 1000u, 4099u}) {
    for (const int distinct : {2, 1000000}) {
      std::vector<double> values(n);
      for (double& x : values) x = static_cast<double>(random() % distinct) / 7.0;
      std::vector<double> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      std::vector<double> selected(q.size());
      dmg::engine::select_quantiles(values.data(), n, q, positions, selected.data());
      for (std::size_t k = 0; k < q.size(); ++k) {
        EXPECT_EQ(selected[k], dmg::engine::quantile_of_sorted(sorted.data(), n, q[k]))
            << "n " << n << " q " << q[k];
      }
      std::sort(values.begin(), values.end());
      EXPECT_EQ(values, sorted) << "the values are only reordered";
    }
  }
}

}  // namespace
