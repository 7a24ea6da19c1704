// Every realisation the engine assesses against a single assessment of it
// alone, bit for bit, and the statistics against the plain formulas.
#include "dmgratio/realisations.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dmgratio/engine.h"
#include "engine/statistics.h"

namespace {

using dmgratio::RealisationBuilding;

// A portfolio's values, held so that the engine's pointers stay valid; given
// as float64 or as float32 (rounded once here).
struct Portfolio {
  std::vector<int> n;
  std::vector<std::vector<double>> heights, areas, weights, displacements, accelerations;
  std::vector<std::vector<float>> narrow[5];
  std::vector<std::size_t> realisations;
  std::vector<RealisationBuilding> buildings;

  // Points buildings into the vectors above, so it has to run again when those are resized or the
  // other width is wanted. Moving a Portfolio keeps the pointers good, since moved vectors keep
  // their storage; a copy would still point into its source.
  void point(bool f32 = false) {
    buildings.assign(n.size(), {});
    std::vector<std::vector<double>>* wide[] = {&heights, &areas, &weights, &displacements,
                                                &accelerations};
    for (int c = 0; c < 5; ++c) {
      narrow[c].clear();
      for (const std::vector<double>& v : *wide[c]) narrow[c].emplace_back(v.begin(), v.end());
    }
    const auto column = [&](int c, std::size_t b) {
      dmgratio::RealColumn r;
      // An empty column leaves both pointers unset, which is how a building without weights is
      // given.
      if (wide[c]->at(b).empty()) return r;
      if (f32) {
        r.f32 = narrow[c][b].data();
      } else {
        r.f64 = wide[c]->at(b).data();
      }
      return r;
    };
    for (std::size_t b = 0; b < n.size(); ++b) {
      RealisationBuilding& r = buildings[b];
      r.n = n[b];
      r.heights = column(0, b);
      r.areas = column(1, b);
      r.weights = column(2, b);
      r.realisations = realisations[b];
      r.displacements = column(3, b);
      r.accelerations = column(4, b);
      // Codes go round 0, 1, 2, so 60 buildings put 20 in each class, as the thread count test
      // expects.
      r.class_code = static_cast<std::int64_t>(b % 3);
    }
  }
};

// Buildings with collapses (zero heights, large drifts), failing
// realisations (NaN, values beyond float32) in two buildings of three, and
// one without weights.
Portfolio random_portfolio(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Portfolio p;
  for (std::size_t b = 0; b < count; ++b) {
    const int n = 1 + static_cast<int>(random() % 12);
    const std::size_t r = 1 + random() % 40;
    p.n.push_back(n);
    p.realisations.push_back(r);
    std::vector<double> h(n), a(n), w(9), d(r * n), ac(r * n);
    for (int I = 0; I < n; ++I) {
      h[I] = unit(random) < 0.05 ? 0.0 : 250 + 200 * unit(random);
      a[I] = 50 + 100 * unit(random);
    }
    for (double& x : w) x = 0.05 + 0.1 * unit(random);
    for (std::size_t k = 0; k < r * n; ++k) {
      d[k] = 10 * unit(random) - 2;
      ac[k] = 2500 * unit(random);
      // One draw settles both faults, so a storey gets at most one of them: below 0.01 a NaN
      // displacement, above 0.995 an acceleration of 1e39. Drawing before the skip keeps the
      // random sequence the same for the buildings left without faults.
      const double u = unit(random);
      if (b % 3 == 0) continue;
      if (u < 0.01) d[k] = std::nan("");
      if (u > 0.995) ac[k] = 1e39;
    }
    p.heights.push_back(h);
    p.areas.push_back(a);
    // Without weights, every realisation of building 5 is expected to fail, whatever its other
    // values.
    p.weights.push_back(b == 5 ? std::vector<double>{} : w);
    p.displacements.push_back(d);
    p.accelerations.push_back(ac);
  }
  p.point();
  return p;
}

// Two indexes walk the result in step with the portfolio: row over all realisations, failure over
// the refused ones. Each row is worked out again by an Assessor given that realisation's values
// alone.
TEST(Realisations, EachRealisationIsWhatAnAssessmentOfItAloneGives) {
  // float32 values are taken as they are: 1e39 is then an infinity given
  // as such, and assessed.
  for (const bool f32 : {false, true}) {
    SCOPED_TRACE(f32 ? "float32" : "float64");
    Portfolio p = random_portfolio(7, 40);
    p.point(f32);
    dmgratio::RealisationOptions options;
    options.per_realisation = true;
    options.storey_collapse = true;
    dmgratio::RealisationResult result;
    dmgratio::Engine engine({3, {}});
    ASSERT_EQ(engine.assess_realisations(p.buildings.data(), p.buildings.size(), options, result),
              dmgratio::Outcome::done);
    const dmgratio::RealisationRows& rows = result.rows;
    dmgratio::Assessor assessor;
    // Rows follow the buildings without gaps: with 10 realisations in building 0, realisation 2 of
    // building 1 is row 12.
    std::size_t row = 0;
    std::size_t failure = 0;
    for (std::size_t b = 0; b < p.buildings.size(); ++b) {
      for (std::size_t r = 0; r < p.realisations[b]; ++r, ++row) {
        SCOPED_TRACE("building " + std::to_string(b) + " realisation " + std::to_string(r));
        ASSERT_EQ(rows.building[row], static_cast<std::int64_t>(b));
        ASSERT_EQ(rows.realisation[row], static_cast<std::int64_t>(r));
        const int n = p.n[b];
        dmgratio::Building alone;
        alone.n = n;
        bool refused = p.weights[b].empty();
        for (int I = 0; I < n; ++I) {
          const double values[] = {p.heights[b][I], p.displacements[b][r * n + I],
                                   p.accelerations[b][r * n + I], p.areas[b][I]};
          for (const double v : values) {
            // For float64 the bound only has to part 1e39 from the ordinary values, which stay
            // below 2500, so 1e38 will do although floats reach about 3.4e38. NaN is refused in
            // either width.
            refused = refused || std::isnan(v) || (!f32 && std::abs(v) > 1e38);
          }
          alone.heights[I] = static_cast<float>(values[0]);
          alone.displacements[I] = static_cast<float>(values[1]);
          alone.accelerations[I] = static_cast<float>(values[2]);
          alone.areas[I] = static_cast<float>(values[3]);
        }
        if (refused) {
          ASSERT_EQ(rows.ok[row], 0);
          ASSERT_LT(failure, rows.failed.size());
          // The failed rows are listed in ascending order, so one running index matches them all.
          EXPECT_EQ(rows.failed[failure], static_cast<std::int64_t>(row));
          ++failure;
          continue;
        }
        // Building 5 has left through the refusal above, so nine weights are there to be read.
        for (int k = 0; k < 9; ++k) alone.weights[k] = static_cast<float>(p.weights[b][k]);
        dmgratio::Assessment a;
        ASSERT_FALSE(assessor.assess(alone, a));
        ASSERT_EQ(rows.ok[row], 1);
        // Bits are compared because a NaN ratio would differ from itself under ==, while 0 and -0
        // would pass as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(rows.ratio[row]),
                  std::bit_cast<std::uint32_t>(a.ratio));
        // The storeys of all rows lie end to end in collapsed, and two neighbouring offsets bound
        // one row's share. Equal offsets mean no collapse, and the last row needs an offset after
        // it.
        const std::vector<std::int32_t> collapsed(
            rows.collapsed.begin() + rows.collapsed_at[row],
            rows.collapsed.begin() + rows.collapsed_at[row + 1]);
        EXPECT_EQ(collapsed, std::vector<std::int32_t>(a.collapsed_storeys,
                                                       a.collapsed_storeys + a.collapsed_count));
      }
    }
    EXPECT_EQ(failure, rows.failed.size());
    // Keeps the test from passing on a portfolio too mild to hold failures and collapses in
    // number.
    EXPECT_GT(rows.failed.size(), 30u);
    EXPECT_GT(rows.collapsed.size(), 30u);
    for (std::size_t k = 0; k < rows.failures.size(); ++k) {
      const std::string code = rows.failures[k].code();
      EXPECT_TRUE(code == "MISSING" || code == "REALOVF" || code == "WEIGHTS") << code;
    }
  }
}

TEST(Realisations, AValueBeyondSinglePrecisionIsRefusedAsTheReaderRefusesIt) {
  // Each array, at a storey (or weight) other than the first: the message is
  // the reader's over a data file holding the building, without its place.
  struct Case {
    // This is the order of the lines in the data file written below, not that of Portfolio: column
    // 1 is displacements here but areas there.
    int column;  // heights, displacements, accelerations, areas, weights
    int index;   // from 0
    double value;
  };
  // 4e38 and 5e38 lie just past the largest float, about 3.4e38, and the negative one shows that
  // magnitude counts, not sign.
  for (const Case c : {Case{0, 1, 1e39}, Case{1, 2, -4e38}, Case{2, 0, 1e300}, Case{3, 2, 5e38},
                       Case{4, 7, 1e39}}) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " index " + std::to_string(c.index));
    constexpr int n = 3;
    std::vector<std::vector<double>> values{
        {300, 310, 320}, {1, 2, 3}, {100, 200, 300}, {50, 60, 70}, std::vector<double>(9, 0.1)};
    values[c.column][c.index] = c.value;
    RealisationBuilding b;
    b.n = n;
    b.heights.f64 = values[0].data();
    b.displacements.f64 = values[1].data();
    b.accelerations.f64 = values[2].data();
    b.areas.f64 = values[3].data();
    b.weights.f64 = values[4].data();
    b.realisations = 1;
    dmgratio::RealisationOptions options;
    options.per_realisation = true;
    dmgratio::RealisationResult result;
    dmgratio::Engine engine({1, {}});
    engine.assess_realisations(&b, 1, options, result);
    ASSERT_EQ(result.rows.failures.size(), 1u);

    std::string file = std::to_string(n) + "\n";
    for (const std::vector<double>& column : values) {
      for (const double x : column) {
        char text[32];
        // to_chars gives the shortest text that reads back as the same double, and adds no
        // terminating NUL, so the string is built from its two ends.
        file += std::string(text, std::to_chars(text, text + sizeof text, x).ptr) + " ";
      }
      file += "\n";
    }
    dmgratio::Assessor assessor;
    dmgratio::Building read;
    const std::optional<dmgratio::Diagnostic> run = assessor.read_bytes(file, read, "b.dat");
    ASSERT_TRUE(run);
    const std::string& message = run->message;
    // Index 6 is past "b.dat" and the character after it. In a message of the form "b.dat:2:9:
    // text" the next colon is at 7 and the first colon with a space at 9, so the comparison takes
    // what starts at 11, "text".
    const std::size_t place = message.find(": ", message.find(':', 6));
    EXPECT_EQ(std::string(result.rows.failures[0].code()), run->code());
    EXPECT_EQ(result.rows.failures[0].message, message.substr(place + 2));
  }
}

TEST(Realisations, StatisticsAreTheSameForAnyThreadCount) {
  Portfolio p = random_portfolio(11, 60);
  dmgratio::RealisationOptions options;
  options.quantiles = {0.0, 0.1, 0.5, 0.9, 1.0};
  options.storey_collapse = true;
  options.classes = 3;
  dmgratio::RealisationResult one;
  dmgratio::RealisationResult many;
  dmgratio::Engine single({1, {}});
  dmgratio::Engine several({6, {}});
  single.assess_realisations(p.buildings.data(), p.buildings.size(), options, one);
  several.assess_realisations(p.buildings.data(), p.buildings.size(), options, many);
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    // Bit for bit, NaN included; empty columns hold no data to compare.
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), sizeof(double) * x.size()) == 0);
  };
  for (const auto* s : {&one.buildings, &one.classes}) {
    const auto* t = s == &one.buildings ? &many.buildings : &many.classes;
    EXPECT_EQ(s->realisations, t->realisations);
    EXPECT_EQ(s->failed, t->failed);
    EXPECT_EQ(s->nan, t->nan);
    EXPECT_TRUE(same(s->mean, t->mean) && same(s->std_dev, t->std_dev) && same(s->min, t->min) &&
                same(s->max, t->max) && same(s->quantiles, t->quantiles) &&
                same(s->collapse_fraction, t->collapse_fraction) &&
                same(s->storey_collapse, t->storey_collapse));
  }
  // Building 5 counts towards class 2 although none of its realisations can be assessed.
  EXPECT_EQ(one.class_buildings, (std::vector<std::int64_t>{20, 20, 20}));
  EXPECT_TRUE(same(one.class_mean_of_means, many.class_mean_of_means));
}

}  // namespace
