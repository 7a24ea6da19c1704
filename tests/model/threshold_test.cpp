/*
 * Drives DRFDMG and ACCDMG over values on, just below and far outside the rank limits, and checks
 * the repair ratio and rank stored for each component. In the two table-driven tests each case
 * takes one column of the input arrays, so a single call covers the whole table. DRFDMG is checked
 * on rows 2, 3, 5 and 6 of FKRB, ACCDMG on rows 4, 7, 8 and 9. No test here calls SETTBL, so they
 * rely on the fixture having the limits and ratios in place before the run.
 */
#include "diagnostics/statements.h"
#include "model_fixture.h"

namespace dmg::test {
namespace {

constexpr int drift_rows[] = {2, 3, 5, 6};
constexpr int acceleration_rows[] = {4, 7, 8, 9};

// Repair ratio by rank (0 = no rank): components 2, 3, 5 to 9 share one
// column of values, component 4 has its own.
constexpr float common_ratio[] = {0.0f, 0.5f, 0.2f, 0.05f};
constexpr float component4_ratio[] = {0.0f, 0.25f, 0.1f, 0.025f};

struct ThresholdCase {
  const char* what;
  float value;  // AC, or DELT with HE below
  float HE;
  int rank;
};

// A rank includes its lower limit and excludes its upper one, and the sign of the ratio does not
// count: 1/-250 has magnitude 0.004, which lies in [0.0025, 0.005) and so gets rank 3.
const ThresholdCase drift_cases[] = {
    {"999 exactly: above rank 1", 999.0f, 1, 0},
    {"just below 999: rank 1", below(999.0f), 1, 1},
    {"1/60, beyond the structural ranks: rank 1 here", 1, 60, 1},
    {"0.01 exactly: rank 1", 0.01f, 1, 1},
    {"just below 0.01: rank 2", below(0.01f), 1, 2},
    {"0.005 exactly: rank 2", 0.005f, 1, 2},
    {"just below 0.005: rank 3", below(0.005f), 1, 3},
    {"0.0025 exactly: rank 3", 0.0025f, 1, 3},
    {"just below 0.0025: no rank, 0.0 not FKRAT(4,J)", below(0.0025f), 1, 0},
    {"0: no rank", 0, 5, 0},
    {"1.3/130 rounds onto 0.01: rank 1", 1.3f, 130, 1},
    {"-1.3/130: rank 1", -1.3f, 130, 1},
    {"1.3/-130: rank 1", 1.3f, -130, 1},
    {"1/-250: rank 3", 1, -250, 3},
    {"1/0 is +inf: no rank", 1, 0, 0},
    {"0/0 is NaN: no rank", 0, 0, 0},
    {"NaN displacement: no rank", nan, 1, 0},
};

// HE is only a filler here, since ACCDMG takes no heights. An infinite magnitude is not below the
// 9999 upper limit, and NaN fails every ordered comparison, so neither belongs to a rank.
const ThresholdCase acceleration_cases[] = {
    {"9999 exactly: above rank 1", 9999.0f, 0, 0},
    {"-9999: above rank 1", -9999.0f, 0, 0},
    {"just below 9999: rank 1", below(9999.0f), 0, 1},
    {"1500 exactly: rank 1", 1500.0f, 0, 1},
    {"-1500: rank 1", -1500.0f, 0, 1},
    {"just below 1500: rank 2", below(1500.0f), 0, 2},
    {"1000 exactly: rank 2", 1000.0f, 0, 2},
    {"just below 1000: rank 3", below(1000.0f), 0, 3},
    {"600 exactly: rank 3", 600.0f, 0, 3},
    {"just below 600: no rank", below(600.0f), 0, 0},
    {"0: no rank", 0.0f, 0, 0},
    {"-0: no rank", -0.0f, 0, 0},
    {"+inf: no rank", inf, 0, 0},
    {"-inf: no rank", -inf, 0, 0},
    {"NaN: no rank", nan, 0, 0},
};

class Threshold : public ModelTest {
 protected:
  void run_drfdmg() {
    Routine driver(statements, "DMGRATIO", 47);
    DRFDMG(statements, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHNGS),
           DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB), d.ranks);
  }
  void run_accdmg() {
    Routine driver(statements, "DMGRATIO", 48);
    ACCDMG(statements, DMG_ARRAY(d, AC), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N,
           DMG_ARRAY(d, FKRB), d.ranks);
  }
  // The rank doubles as the index into the ratio arrays, so it must lie in 0 to 3. Ranks are
  // stored nine to a storey: component 5 of storey 3 is element 4 + 9 * 2 = 22.
  void expect_ratios(const int (&rows)[4], int I, int rank, const char* what) {
    for (int J : rows) {
      const float expected = J == 4 ? component4_ratio[rank] : common_ratio[rank];
      EXPECT_TRUE(same_value(FKRB(J, I), expected)) << what << ", FKRB(" << J << "," << I << ")";
      EXPECT_EQ(d.ranks[(J - 1) + components * (I - 1)], rank) << what << ", rank of " << J;
    }
  }
};

TEST_F(Threshold, DrfdmgRanksDriftRatioInRows2356) {
  // Compared unrounded, 1.3/130 would lie below 0.01 and rank 2.
  ASSERT_LT(static_cast<double>(1.3f) / static_cast<double>(130.0f), static_cast<double>(0.01f));
  int n = 0;
  for (const ThresholdCase& c : drift_cases) {
    d.DELT[n] = c.value;
    d.HE[n] = c.HE;
    ++n;
  }
  d.N = n;
  run_drfdmg();
  for (int i = 0; i < n; ++i)
    expect_ratios(drift_rows, i + 1, drift_cases[i].rank, drift_cases[i].what);
  expect_only_written({2, 3, 5, 6}, n);
  EXPECT_TRUE(sink.collapses.empty());
}

TEST_F(Threshold, AccdmgRanksAccelerationMagnitudeInRows4789) {
  int n = 0;
  for (const ThresholdCase& c : acceleration_cases) d.AC[n++] = c.value;
  d.N = n;
  run_accdmg();
  for (int i = 0; i < n; ++i) {
    expect_ratios(acceleration_rows, i + 1, acceleration_cases[i].rank, acceleration_cases[i].what);
  }
  expect_only_written({4, 7, 8, 9}, n);
  EXPECT_TRUE(sink.collapses.empty());
}

// With a distinct repair ratio in every cell, each component shows that it
// reads its own column of FKRAT.
TEST_F(Threshold, EachComponentReadsItsOwnRatioColumn) {
  for (int K = 1; K <= 5; ++K) {
    // The value names its cell because K stays below 10, and whole numbers this small are exact in
    // float: 52 can only be component 5 at rank 2.
    for (int J = 1; J <= components; ++J) FKRAT(K, J) = static_cast<float>(10 * J + K);
  }
  d.N = 1;
  d.DELT[0] = 0.007f;  // drift rank 2
  d.HE[0] = 1.0f;
  d.AC[0] = 700.0f;  // acceleration rank 3
  run_drfdmg();
  run_accdmg();
  for (int J : drift_rows) EXPECT_EQ(FKRB(J, 1), 10 * J + 2) << "component " << J;
  for (int J : acceleration_rows) EXPECT_EQ(FKRB(J, 1), 10 * J + 3) << "component " << J;
}

// Columns of one group that hold different limits rank the same value
// differently: each component compares with its own column of FHNGS.
TEST_F(Threshold, EachComponentReadsItsOwnThresholdColumn) {
  // Component J reads column T = J - 1. Returning a reference lets the assignments below change
  // the table itself.
  auto FHNGS = [this](int L, int K, int T) -> float& {
    return d.FHNGS[(L - 1) + 2 * ((K - 1) + 3 * (T - 1))];
  };
  FHNGS(2, 1, 2) = 0.006f;   // component 3: rank 1 from 0.006
  // Rank 3 keeps its upper limit of 0.005, so raising this one opens a gap from 0.005 to 0.0075
  // where no rank applies.
  FHNGS(2, 2, 4) = 0.0075f;  // component 5: rank 2 from 0.0075, so 0.007 is in none
  FHNGS(2, 1, 5) = 0.007f;   // component 6: rank 1 from 0.007, inclusive
  FHNGS(2, 3, 6) = 750.0f;   // component 7: rank 3 from 750, so 700 is in none
  d.N = 1;
  d.DELT[0] = 0.007f;
  d.HE[0] = 1.0f;
  d.AC[0] = 700.0f;
  run_drfdmg();
  run_accdmg();
  // Components 2, 4, 8 and 9 keep their limits and show the ranks that 0.007 and 700 get without
  // the changes.
  const struct {
    int J;
    float ratio;
    int rank;
  } expected[] = {{2, 0.2f, 2},   {3, 0.5f, 1}, {5, 0.0f, 0},  {6, 0.5f, 1},
                  {4, 0.025f, 3}, {7, 0.0f, 0}, {8, 0.05f, 3}, {9, 0.05f, 3}};
  for (const auto& e : expected) {
    EXPECT_TRUE(same_value(FKRB(e.J, 1), e.ratio)) << "component " << e.J;
    EXPECT_EQ(d.ranks[e.J - 1], e.rank) << "component " << e.J;
  }
}

}  // namespace
}  // namespace dmg::test
