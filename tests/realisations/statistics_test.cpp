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

TEST(Statistics, QuantilesAreThoseOfTheSortedValues) {
  // Few values (selected among directly) and many (counted into buckets
  // first), with ties, values of both signs, far outliers that crowd the rest
  // into one bucket, infinities and all values equal (where buckets cannot
  // be made); quantiles at the ends, between neighbours and on them.
  std::mt19937 random(5);
  const std::vector<double> q{0.0, 0.05, 0.25, 0.5, 0.5005, 0.75, 0.95, 0.999, 1.0};
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto of_kind = [&](int kind) {
    switch (kind) {
      case 0: return static_cast<double>(random() % 2) / 7.0;
      case 1: return static_cast<double>(random() % 1000000) / 7.0;
      case 2: return static_cast<double>(static_cast<int>(random() % 2001) - 1000) / 3.0;
      case 3: return random() % 100 == 0 ? 3e38 : static_cast<double>(random() % 1000) / 7.0;
      case 4: return random() % 50 == 0 ? -inf : static_cast<double>(random() % 1000);
      default: return 0.25;
    }
  };
  dmg::engine::SelectionScratch scratch;
  for (const std::size_t n : {1u, 2u, 3u, 7u, 20u, 63u, 64u, 101u, 1000u, 4099u}) {
    for (int kind = 0; kind <= 5; ++kind) {
      std::vector<double> values(n);
      for (double& x : values) x = of_kind(kind);
      const std::vector<double> given = values;
      std::vector<double> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      std::vector<double> selected(q.size());
      dmg::engine::select_quantiles(values.data(), n, q, scratch, selected.data());
      for (std::size_t k = 0; k < q.size(); ++k) {
        // An infinity and a number interpolate to NaN.
        const double expected = dmg::engine::quantile_of_sorted(sorted.data(), n, q[k]);
        EXPECT_TRUE(selected[k] == expected || (std::isnan(selected[k]) && std::isnan(expected)))
            << "n " << n << " kind " << kind << " q " << q[k] << ": " << selected[k] << " against "
            << expected;
      }
      EXPECT_EQ(values, given) << "the values are left as they are";
    }
  }
}

TEST(Statistics, OrderStatisticsByBucketsEqualThePlainSelection) {
  // Every position of values that fill the buckets unevenly: most in a few.
  std::mt19937 random(7);
  for (const std::size_t n : {64u, 65u, 300u, 1000u}) {
    std::vector<double> values(n);
    for (double& x : values) {
      const double u = static_cast<double>(random() % 100000) / 100000.0;
      x = u * u * u * u;
    }
    std::vector<std::size_t> positions(n);
    for (std::size_t k = 0; k < n; ++k) positions[k] = k;
    for (const std::size_t stride : {1u, 3u, 97u}) {
      std::vector<std::size_t> wanted;
      for (std::size_t k = stride / 2; k < n; k += stride) wanted.push_back(k);
      dmg::engine::SelectionScratch scratch;
      std::vector<double> fast(wanted.size()), plain(wanted.size());
      dmg::engine::order_statistics(values.data(), n, wanted, scratch, fast.data());
      dmg::engine::order_statistics_by_selection(values.data(), n, wanted, scratch, plain.data());
      EXPECT_EQ(fast, plain) << "n " << n << " stride " << stride;
    }
  }
}

}  // namespace
