#include "model_fixture.h"

namespace dmg::test {
namespace {

class Totdmg : public ModelTest {
 protected:
  // One element with area ratio a, all weights c, FKRB(J,1) = f for J <= rows, else 0.
  void one_element(float a, float c, float f, int rows) {
    d.N = 1;
    d.ARRAT[0] = a;
    fill(d.CRAT, c);
    for (int J = 1; J <= components; ++J) FKRB(J, 1) = J <= rows ? f : 0.0f;
  }

  void run() {
    TOTDMG(statements, DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, d.RESULT);
  }
};

// 0.12 weighted by 0.2 five times: only the term in double, the running sum
// in single gives 0x3DF5C28E; the two near misses are computed beside it.
TEST_F(Totdmg, RunningSumRoundsToSingleAfterEachDoubleTerm) {
  one_element(1.0f, 0.12f, 0.2f, 5);
  d.RESULT = nan;
  run();
  EXPECT_EQ(bits(d.RESULT), 0x3DF5C28Eu);

  float single_terms = 0.0f;
  double double_sum = 0.0;
  for (int J = 1; J <= 5; ++J) {
    single_terms = single_terms + 0.12f * 0.2f;
    double_sum += static_cast<double>(0.12f) * static_cast<double>(0.2f);
  }
  EXPECT_EQ(bits(single_terms), 0x3DF5C290u);
  EXPECT_EQ(bits(static_cast<float>(double_sum)), 0x3DF5C28Fu);
}

// Area ratio times weight is rounded first: grouping weight times ratio
// first, or keeping all three in double, gives 0x3A5C3371.
TEST_F(Totdmg, AreaRatioTimesWeightIsRoundedFirst) {
  one_element(0.7f, 0.12f, 0.01f, 1);
  run();
  EXPECT_EQ(bits(d.RESULT), 0x3A5C3372u);
}

struct TotalCase {
  const char* rule;
  float a, c, f;
  float result;
};

TEST_F(Totdmg, ValuesPassThroughUnclamped) {
  const TotalCase cases[] = {
      {"all ratios zero give exactly +0", 0.25f, 0.5f, 0.0f, 0.0f},
      {"a negative weight gives a negative total", 1.0f, -0.5f, 0.5f, -2.25f},
      {"a NaN area ratio gives NaN", nan, 0.1f, 0.5f, nan},
      {"an infinite area ratio times a zero ratio gives NaN", inf, 0.1f, 0.0f, nan},
  };
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.rule);
    one_element(c.a, c.c, c.f, 9);
    d.RESULT = 123.0f;
    run();
    EXPECT_TRUE(same_value(d.RESULT, c.result));
  }
}

TEST_F(Totdmg, ColumnsBeyondNAreNotRead) {
  one_element(1.0f, 0.1f, 0.5f, 9);
  d.ARRAT[1] = nan;
  for (int J = 1; J <= components; ++J) FKRB(J, 2) = nan;
  run();
  const float with_one = d.RESULT;
  EXPECT_FALSE(std::isnan(with_one));
  d.N = 2;
  run();
  EXPECT_TRUE(std::isnan(d.RESULT));
}

}  // namespace
}  // namespace dmg::test
