// The engine's table calls against the library's single building calls, on
// one thread and many, and its threads under cancellation.
#include "dmgratio/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "tests/engine/tables.h"

namespace {

using engine_test::random_table;
using engine_test::Shape;

int many_threads() { return dmgratio::capped_threads(16); }

dmgratio::Engine engine_of(int threads) {
  dmgratio::EngineOptions options;
  options.threads = threads;
  return dmgratio::Engine(options);
}

// What differs from the Assessor's rows when `table` is assessed on
// `threads` (0: many), with the storeys' columns or without; "" for nothing.
std::string differences_when_assessed(const engine_test::Table& table, int threads, bool per_storey,
                                      dmgratio::BuildingColumns& out) {
  dmgratio::Engine engine = engine_of(threads == 0 ? many_threads() : threads);
  dmgratio::StoreyColumns storeys;
  if (engine.assess_table(table.storeys(), table.weights(), out, per_storey ? &storeys : nullptr) !=
      dmgratio::Outcome::done) {
    return "the call did not finish";
  }
  return engine_test::differences(table, out, per_storey ? &storeys : nullptr);
}

TEST(Engine, ThreadsRequestedAreCappedAtFourTimesTheCpus) {
  const int cpus = dmgratio::available_cpus();
  EXPECT_GE(cpus, 1);
  EXPECT_EQ(dmgratio::capped_threads(0), 1);
  EXPECT_EQ(dmgratio::capped_threads(1), 1);
  EXPECT_EQ(dmgratio::capped_threads(static_cast<std::uint64_t>(4 * cpus)), 4 * cpus);
  EXPECT_EQ(dmgratio::capped_threads(static_cast<std::uint64_t>(4 * cpus) + 1), 4 * cpus);
  EXPECT_EQ(dmgratio::capped_threads(~std::uint64_t{0}), 4 * cpus);
  EXPECT_EQ(engine_of(0).threads(), 1);
  EXPECT_EQ(engine_of(-5).threads(), 1);
  EXPECT_EQ(engine_of(1 << 30).threads(), 4 * cpus);
}

// Every building as the library's Assessor gives it, or failing as the
// generator made it fail: over float32 and float64 columns, storey numbers
// as doubles and as integers, grouped rows and scattered ones, on one
// thread and many.
TEST(Engine, TableGivesWhatTheAssessorGivesBuildingByBuilding) {
  struct Case {
    bool f64, scattered, per_storey;
    int threads;
    bool i64_storeys = false;
  };
  const Case cases[] = {
      {false, false, false, 1},    {false, true, true, 1},       {true, false, true, 1},
      {true, true, false, 1},      {false, false, true, 0},      {false, true, false, 0},
      {true, false, false, 0},     {true, true, true, 0},        {false, false, false, 1, true},
      {true, true, true, 1, true}, {false, true, true, 0, true}, {true, false, false, 0, true},
  };
  std::uint64_t seed = 1;
  for (const Case& c : cases) {
    Shape shape;
    shape.buildings = 700;
    shape.f64 = c.f64;
    shape.scattered = c.scattered;
    shape.i64_storeys = c.i64_storeys;
    const engine_test::Table table = random_table(seed++, shape);
    dmgratio::BuildingColumns out;
    EXPECT_EQ(differences_when_assessed(table, c.threads, c.per_storey, out), "")
        << "f64 " << c.f64 << ", scattered " << c.scattered << ", threads " << c.threads
        << ", int64 storeys " << c.i64_storeys;
    EXPECT_EQ(out.failed.size(), out.failures.size());
  }
}

// A portfolio as most are: buildings valid as they stand, which the quick
// checks pass and the kernel takes in place, with now and then an odd one
// among them (a fault, a value the model treats apart, weights that do not
// sum to 1, rows in an order of their own), whole pieces of work with none
// and pieces with one. Every row is what the Assessor gives.
TEST(Engine, MostlyPlainBuildingsGiveWhatTheAssessorGives) {
  struct Case {
    bool f64, per_storey;
    int threads;
    double odd_rate;  // each kind of odd building, a building
    bool i64_storeys = false;
  };
  const Case cases[] = {
      {false, false, 1, 0.0},       {false, false, 1, 0.002},      {true, true, 1, 0.002},
      {false, true, 0, 0.002},      {true, false, 0, 0.002},       {true, false, 1, 0.0},
      {false, false, 1, 0.0, true}, {false, true, 1, 0.002, true}, {true, false, 0, 0.002, true},
  };
  std::uint64_t seed = 100;
  for (const Case& c : cases) {
    Shape shape;
    shape.buildings = 2000;
    shape.f64 = c.f64;
    shape.i64_storeys = c.i64_storeys;
    shape.fault_rate = c.odd_rate;
    shape.odd_value_rate = c.odd_rate / 50;  // about 50 values a building
    shape.unweighted_rate = c.odd_rate;
    shape.shuffled_rate = c.odd_rate;
    const engine_test::Table table = random_table(seed++, shape);
    dmgratio::BuildingColumns out;
    EXPECT_EQ(differences_when_assessed(table, c.threads, c.per_storey, out), "")
        << "f64 " << c.f64 << ", odd " << c.odd_rate << ", threads " << c.threads
        << ", int64 storeys " << c.i64_storeys;
    EXPECT_EQ(c.odd_rate == 0.0, out.failed.empty() && out.hinted.empty());
    EXPECT_FALSE(out.collapsed.empty());
  }
}

// Faults of the table's own, each alone in a building beside a good one,
// with the exact words a front end shows.
TEST(Engine, TableFaultsAreWordedOnceForEveryFrontEnd) {
  struct Case {
    std::vector<double> storeys;
    std::vector<double> heights;
    std::uint8_t present;
    double weight1;
    const char* text;
  };
  const double nan = NAN;
  const Case cases[] = {
      {{1, 2}, {300, 300}, 1, 0.3, ""},
      {{2, 2},
       {300, 300},
       1,
       0.3,
       "*** ERROR STOREYS (storey numbers): storey 2 appears twice\r\n"},
      {{1, 1e20},
       {300, 300},
       1,
       0.3,
       "*** ERROR STOREYS (storey numbers): storey 1e+20 is not one of 1 to 2 (the building "
       "has 2 rows)\r\n"},
      {{nan, 1},
       {300, 300},
       1,
       0.3,
       "*** ERROR MISSING (missing value): a storey number is missing\r\n"},
      {{1, 2}, {300, nan}, 1, 0.3, "*** ERROR MISSING (missing value): storey 2 has no height\r\n"},
      {{1, 2},
       {300, 300},
       0,
       0.3,
       "*** ERROR WEIGHTS (no weights): the building has no row in the weights\r\n"},
      {{1, 2}, {300, 300}, 1, nan, "*** ERROR MISSING (missing value): weight w1 has no value\r\n"},
      {{1, 2},
       {1e39, 300},
       1,
       0.3,
       "*** ERROR REALOVF (real overflow): \"1e+39\" is outside the range of a real number for the "
       "height of storey 1 (HE(1))\r\n    statement 30 in DMGRATIO\r\n"},
      {{2, 1},
       {300, -INFINITY},
       1,
       -4e38,
       "*** ERROR REALOVF (real overflow): \"-4e+38\" is outside the range of a real number for "
       "the "
       "weight of component 1 (CRAT(1))\r\n    statement 34 in DMGRATIO\r\n"},
  };
  for (const Case& c : cases) {
    // Building 0 is the case, building 1 a good one after it.
    std::vector<std::int64_t> building(c.storeys.size(), 0);
    std::vector<double> storey = c.storeys, height = c.heights;
    building.insert(building.end(), {1});
    storey.push_back(1);
    height.push_back(300);
    const std::vector<double> other(building.size(), 1.0);
    std::vector<double> w[dmgratio::components];
    for (auto& column : w) column = {0.1, 0.1};
    w[0] = {c.weight1, 0.3};
    const std::uint8_t present[] = {c.present, 1};
    dmgratio::StoreyTable t;
    t.rows = building.size();
    t.building = building.data();
    t.storey = storey.data();
    t.height.f64 = height.data();
    t.displacement.f64 = t.acceleration.f64 = t.area.f64 = other.data();
    dmgratio::WeightTable weights;
    weights.buildings = 2;
    for (int k = 0; k < dmgratio::components; ++k) weights.w[k].f64 = w[k].data();
    weights.present = present;
    dmgratio::Engine engine;
    dmgratio::BuildingColumns out;
    ASSERT_EQ(engine.assess_table(t, weights, out), dmgratio::Outcome::done);
    EXPECT_EQ(out.ok[1], 1);
    if (c.text[0] == '\0') {
      EXPECT_EQ(out.ok[0], 1);
      EXPECT_TRUE(out.failed.empty());
      continue;
    }
    ASSERT_EQ(out.failed, std::vector<std::int64_t>{0}) << c.text;
    EXPECT_EQ(out.failures[0].text(), c.text);
    EXPECT_EQ(out.ok[0], 0);
  }
}

// A building's storey numbers given as int64 fail as the same numbers given
// as doubles do, those beyond a double's integers included, through the
// quick pass over float32 columns and the other over float64 ones; building
// 1 after it is a good one.
TEST(Engine, IntegerStoreyNumbersFailAsDoublesDo) {
  const auto upto = [](int n) {
    std::vector<std::int64_t> s(static_cast<std::size_t>(n));
    std::iota(s.begin(), s.end(), 1);
    return s;
  };
  const auto with = [](std::vector<std::int64_t> s, std::size_t at, std::int64_t value) {
    s[at] = value;
    return s;
  };
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const std::string storeys = "*** ERROR STOREYS (storey numbers): storey ";
  const auto beyond = [&](const std::string& storey, int n) {
    return storeys + storey + " is not one of 1 to " + std::to_string(n) + " (the building has " +
           std::to_string(n) + " rows)\r\n";
  };
  struct Case {
    std::vector<std::int64_t> storeys;
    std::string text;  // "" for a valid building
  };
  const Case cases[] = {
      {upto(1), ""},
      {upto(5), ""},
      {{5, 4, 3, 2, 1}, ""},
      {upto(99), ""},
      {{1, 3}, beyond("3", 2)},
      {{1, 2, 4, 5, 6}, beyond("6", 5)},
      {{1, 2, 2, 4, 5}, storeys + "2 appears twice\r\n"},
      {{3, 1, 3}, storeys + "3 appears twice\r\n"},
      {with(upto(5), 0, 0), beyond("0", 5)},
      {with(upto(5), 4, -1), beyond("-1", 5)},
      {with(upto(5), 4, 5 + (std::int64_t{1} << 32)), beyond("4294967301", 5)},
      {with(upto(99), 98, 100), beyond("100", 99)},
      {with(upto(6), 5, most), beyond("9223372036854775807", 6)},
      {with(upto(6), 0, least), beyond("-9223372036854775808", 6)},
      {{least, 2}, beyond("-9223372036854775808", 2)},
      {{1, most}, beyond("9223372036854775807", 2)},
  };
  const auto failure = [](const std::vector<std::int64_t>* i64, const std::vector<double>* f64,
                          bool f32_columns) {
    const std::size_t n = i64 != nullptr ? i64->size() : f64->size();
    std::vector<std::int64_t> building(n, 0), storey_i64;
    std::vector<double> storey;
    if (i64 != nullptr) storey_i64 = *i64;
    if (f64 != nullptr) storey = *f64;
    building.push_back(1);
    storey_i64.push_back(1);
    storey.push_back(1);
    const std::vector<float> h32(n + 1, 300.0f), other32(n + 1, 1.0f);
    const std::vector<double> h64(n + 1, 300.0), other64(n + 1, 1.0);
    std::vector<float> w[dmgratio::components];
    for (auto& column : w) column = {0.1f, 0.1f};
    w[0] = {0.3f, 0.3f};
    dmgratio::StoreyTable t;
    t.rows = building.size();
    t.building = building.data();
    if (i64 != nullptr) {
      t.storey_i64 = storey_i64.data();
    } else {
      t.storey = storey.data();
    }
    if (f32_columns) {
      t.height.f32 = h32.data();
      t.displacement.f32 = t.acceleration.f32 = t.area.f32 = other32.data();
    } else {
      t.height.f64 = h64.data();
      t.displacement.f64 = t.acceleration.f64 = t.area.f64 = other64.data();
    }
    dmgratio::WeightTable weights;
    weights.buildings = 2;
    for (int k = 0; k < dmgratio::components; ++k) weights.w[k].f32 = w[k].data();
    dmgratio::Engine engine;
    dmgratio::BuildingColumns out;
    if (engine.assess_table(t, weights, out) != dmgratio::Outcome::done) return std::string("?");
    if (out.ok[1] != 1) return std::string("building 1 failed");
    if (out.failed.empty()) return std::string();
    return out.failures[0].text();
  };
  for (const Case& c : cases) {
    std::vector<double> doubles(c.storeys.begin(), c.storeys.end());
    const bool exact = std::all_of(c.storeys.begin(), c.storeys.end(), [](std::int64_t s) {
      return s > -(std::int64_t{1} << 53) && s < (std::int64_t{1} << 53);
    });
    for (const bool f32_columns : {true, false}) {
      EXPECT_EQ(failure(&c.storeys, nullptr, f32_columns), c.text)
          << c.text << " f32 " << f32_columns;
      if (exact) {
        EXPECT_EQ(failure(nullptr, &doubles, f32_columns), c.text)
            << c.text << " f32 " << f32_columns;
      }
    }
  }
  // Too many rows fail before their numbers are looked at, as for doubles.
  const std::vector<std::int64_t> hundred = upto(100);
  const std::vector<double> hundred_doubles(hundred.begin(), hundred.end());
  for (const bool f32_columns : {true, false}) {
    const std::string text = failure(&hundred, nullptr, f32_columns);
    EXPECT_EQ(text.rfind("*** ERROR SUBSCRIPT", 0), 0U) << text;
    EXPECT_EQ(text, failure(nullptr, &hundred_doubles, f32_columns));
  }
}

TEST(Engine, CodesOutsideTheBuildingsAndColumnsOfNeitherTypeAreRefused) {
  const std::int64_t building[] = {0, 2};
  const double storey[] = {1, 1};
  const float value[] = {1, 1};
  const float w[] = {0.1f, 0.1f};
  dmgratio::StoreyTable t;
  t.rows = 2;
  t.building = building;
  t.storey = storey;
  t.height.f32 = t.displacement.f32 = t.acceleration.f32 = t.area.f32 = value;
  dmgratio::WeightTable weights;
  weights.buildings = 2;
  for (auto& column : weights.w) column.f32 = w;
  dmgratio::Engine engine = engine_of(2);
  dmgratio::BuildingColumns out;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::out_of_range);
  t.area.f32 = nullptr;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::invalid_argument);
  t.area.f32 = value;
  weights.w[4].f64 = storey;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::invalid_argument);
  weights.w[4].f64 = nullptr;
  // The storey numbers in both forms, or in neither.
  const std::int64_t storey_i64[] = {1, 1};
  t.storey_i64 = storey_i64;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::invalid_argument);
  t.storey = nullptr;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::out_of_range);  // the code 2 again
  t.storey_i64 = nullptr;
  EXPECT_THROW(engine.assess_table(t, weights, out), std::invalid_argument);
}

// The same bits whatever the threads, with the per-storey columns, run after
// run on the same engine.
TEST(Engine, ColumnsAreTheSameOnOneThreadAndMany) {
  Shape shape;
  shape.buildings = 3000;
  shape.scattered = true;
  shape.fault_rate = 0.05;
  const engine_test::Table table = random_table(99, shape);
  dmgratio::Engine one = engine_of(1);
  dmgratio::BuildingColumns expected;
  dmgratio::StoreyColumns expected_storeys;
  ASSERT_EQ(one.assess_table(table.storeys(), table.weights(), expected, &expected_storeys),
            dmgratio::Outcome::done);
  dmgratio::Engine many = engine_of(many_threads());
  for (int round = 0; round < 3; ++round) {
    dmgratio::BuildingColumns out;
    dmgratio::StoreyColumns storeys;
    ASSERT_EQ(many.assess_table(table.storeys(), table.weights(), out, &storeys),
              dmgratio::Outcome::done);
    EXPECT_TRUE(engine_test::same_columns(out, expected)) << round;
    EXPECT_TRUE(engine_test::same_columns(storeys, expected_storeys)) << round;
  }
}

// The hook is asked on the calling thread before each of its pieces of work;
// once it says stop, no piece starts and the call returns when those under
// way are done. On one thread the pieces done are exactly those before; on
// many, a stop asked for before the assessment begins wakes no worker, and
// one asked for on the way ends the call too. The engine then serves the
// next call in full.
TEST(Engine, CancellationStopsTheWorkBetweenPieces) {
  Shape shape;
  shape.buildings = 20000;
  shape.fault_rate = 0;
  shape.most_storeys = 10;
  const engine_test::Table table = random_table(7, shape);
  struct Case {
    int threads;
    int stop_at;  // the hook's answer in the assessment that says stop, from 1
    std::size_t most_assessed;
  };
  const Case cases[] = {
      {1, 1, 0},
      {1, 3, 2 * 256},
      {many_threads(), 1, 0},
      {many_threads(), 3, shape.buildings},
  };
  for (const Case& c : cases) {
    int asked_in_assessment = 0;
    bool stop = true;
    dmgratio::BuildingColumns out;
    dmgratio::EngineOptions options;
    options.threads = c.threads;
    // The columns are made once the grouping is done.
    options.cancelled = [&] {
      if (!stop || out.ok.empty()) return false;
      return ++asked_in_assessment == c.stop_at;
    };
    dmgratio::Engine engine(options);
    const dmgratio::Outcome outcome = engine.assess_table(table.storeys(), table.weights(), out);
    const std::size_t assessed = std::accumulate(out.ok.begin(), out.ok.end(), std::size_t{0});
    if (engine.threads() == 1 || c.most_assessed == 0) {
      EXPECT_EQ(outcome, dmgratio::Outcome::cancelled);
      EXPECT_EQ(assessed, c.most_assessed) << c.threads << " threads, stopped at " << c.stop_at;
      EXPECT_EQ(asked_in_assessment, c.stop_at);
    } else {
      // The other threads may have done every piece before the calling
      // thread asked again; the call is then done.
      EXPECT_EQ(outcome == dmgratio::Outcome::cancelled, asked_in_assessment == c.stop_at);
      if (outcome == dmgratio::Outcome::done) {
        EXPECT_EQ(assessed, shape.buildings);
      }
    }
    stop = false;
    EXPECT_EQ(engine.assess_table(table.storeys(), table.weights(), out), dmgratio::Outcome::done);
    EXPECT_EQ(engine_test::differences(table, out, nullptr), "");
  }
}

}  // namespace
