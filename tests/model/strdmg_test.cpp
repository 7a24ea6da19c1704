/*
 * Checks how STRDMG turns displacement over height into a rank and a damage ratio, and which
 * elements it reports to the sink as collapsed. One call rates a whole table of cases, one element
 * each, and the results are compared with FKRB, the ranks table and the recorded collapses. A
 * second test changes FKRAT to tell a ratio read from that table from the fixed one.
 */
#include <vector>

#include "diagnostics/statements.h"
#include "model_fixture.h"

namespace dmg::test {
namespace {

// With a height of 1 the division returns DELT unchanged, so a case can sit exactly on a limit or
// one single below it.
constexpr float r60 = 1.0f / 60;  // the single-precision limits
constexpr float r900 = 1.0f / 900;

struct DriftCase {
  const char* what;
  float DELT, HE;
  float ratio;
  bool warned;
  int rank;  // as recorded in the ranks table, no_rank where warned
};

// One element per case, all rated in one call, so that the warning records
// must also name the right elements in the right order.
const DriftCase structural_cases[] = {
    {"1/60 exactly: beyond rank 1", r60, 1, 0.5f, true, 0},
    {"just below 1/60: rank 1", below(r60), 1, 0.5f, false, 1},
    {"0.01 exactly: rank 1", 0.01f, 1, 0.5f, false, 1},
    {"just below 0.01: rank 2", below(0.01f), 1, 0.2f, false, 2},
    {"0.005 exactly: rank 2", 0.005f, 1, 0.2f, false, 2},
    {"just below 0.005: rank 3", below(0.005f), 1, 0.05f, false, 3},
    {"0.0025 exactly: rank 3", 0.0025f, 1, 0.05f, false, 3},
    {"just below 0.0025: rank 4", below(0.0025f), 1, 0.0f, false, 4},
    {"1/900 exactly: rank 4", r900, 1, 0.0f, false, 4},
    {"just below 1/900: rank 5", below(r900), 1, 0.0f, false, 5},
    {"0: rank 5", 0.0f, 7, 0.0f, false, 5},
    {"-0: rank 5", -0.0f, 7, 0.0f, false, 5},
    {"1/100: rank 1", 1, 100, 0.5f, false, 1},
    {"1/60 rounds onto the limit: beyond rank 1", 1, 60, 0.5f, true, 0},
    {"1/61: rank 1", 1, 61, 0.5f, false, 1},
    {"1.3/130 rounds onto 0.01: rank 1", 1.3f, 130, 0.5f, false, 1},
    {"1/-250: rank 3", 1, -250, 0.05f, false, 3},
    {"-1/250: rank 3", -1, 250, 0.05f, false, 3},
    {"1/900: rank 4", 1, 900, 0.0f, false, 4},
    {"1/1000: rank 5", 1, 1000, 0.0f, false, 5},
    {"-2/100: beyond rank 1", -2, 100, 0.5f, true, 0},
    {"1/0 is +inf: beyond rank 1", 1, 0, 0.5f, true, 0},
    {"-1/0 is -inf, |.| +inf", -1, 0, 0.5f, true, 0},
    {"0/0 is NaN: no rank", 0, 0, 0.5f, true, 0},
    {"NaN displacement: no rank", nan, 1, 0.5f, true, 0},
    {"infinite displacement", inf, 1, 0.5f, true, 0},
    {"infinite height: rank 5", 1, inf, 0.0f, false, 5},
};
// Becomes N, so the table must not outgrow max_elements.
constexpr int case_count = sizeof structural_cases / sizeof structural_cases[0];

class Strdmg : public ModelTest {
 protected:
  // Puts a caller at statement 46 on the chain, which the recorded collapses are expected to show
  // behind STRDMG.
  void run() {
    Routine driver(statements, "DMGRATIO", 46);
    STRDMG(statements, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHKUTAI),
           DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB), d.ranks, sink);
  }
};

TEST_F(Strdmg, RanksDriftRatioAndWarnsWhereNoRankHolds) {
  // Compared unrounded, 1.3/130 would lie below 0.01 and rank 2.
  ASSERT_LT(static_cast<double>(1.3f) / static_cast<double>(130.0f), static_cast<double>(0.01f));
  std::vector<int> warned;
  for (int i = 0; i < case_count; ++i) {
    d.DELT[i] = structural_cases[i].DELT;
    d.HE[i] = structural_cases[i].HE;
    // Element numbers count from 1, so the case at index 0 is reported as element 1.
    if (structural_cases[i].warned) warned.push_back(i + 1);
  }
  d.N = case_count;
  run();

  for (int i = 0; i < case_count; ++i) {
    EXPECT_TRUE(same_value(FKRB(1, i + 1), structural_cases[i].ratio)) << structural_cases[i].what;
    // The ranks lie components apart from one element to the next, and the structural rank comes
    // first.
    EXPECT_EQ(d.ranks[components * i], structural_cases[i].rank) << structural_cases[i].what;
  }
  // STRDMG may fill row 1 of the rated columns only; the other rows and the columns beyond N keep
  // the sentinel.
  expect_only_written({1}, case_count);

  const std::vector<spy::Collapse>& told = sink.collapses;
  // Equal counts are required first, as the loop below indexes warned by the position of the
  // record.
  ASSERT_EQ(told.size(), warned.size());
  for (std::size_t k = 0; k < told.size(); ++k) {
    EXPECT_EQ(told[k].I, warned[k]);
    ASSERT_EQ(told[k].chain.size(), 2u);
    EXPECT_STREQ(told[k].chain[0].routine, "STRDMG");
    EXPECT_EQ(told[k].chain[0].statement, 209);
    EXPECT_STREQ(told[k].chain[1].routine, "DMGRATIO");
    EXPECT_EQ(told[k].chain[1].statement, 46);
  }
}

// The warned ratio is the routine's own 0.5, not FKRAT(1,1).
TEST_F(Strdmg, WarnedRatioIsAConstant) {
  // Element 1 has a ratio of 0.01, which is rank 1 and takes the changed 0.75; element 2 has 0.02,
  // beyond 1/60, and must still get 0.5.
  FKRAT(1, 1) = 0.75f;
  d.DELT[0] = 0.01f;
  d.DELT[1] = 0.02f;
  d.HE[0] = d.HE[1] = 1.0f;
  d.N = 2;
  run();
  EXPECT_EQ(FKRB(1, 1), 0.75f);
  EXPECT_EQ(FKRB(1, 2), 0.5f);
}

}  // namespace
}  // namespace dmg::test
