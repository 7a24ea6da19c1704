/*
 * Runs the routines in sequence on one three-storey input and checks the area ratios, the repair
 * ratios, the reported collapse and the final total. SETTBL must come before STRDMG, DRFDMG and
 * ACCDMG, which look up its tables to fill FKRB. TOTDMG comes last because it combines FKRB with
 * the weights and the area ratios from ARATIO.
 */
#include "diagnostics/statements.h"
#include "model_fixture.h"

namespace dmg::test {
namespace {

class WorkedExample : public ModelTest {
 protected:
  // Three storeys: the first drifts beyond every structural rank, the second
  // sits exactly on the rank 2 limits, the third ranks only structurally.
  void SetUp() override {
    ModelTest::SetUp();
    d.N = 3;
    // The drift ratios are 6/300 = 0.02, above the structural limit of 1/60, then 1.5/300 = 0.005,
    // and 0.3/400 = 0.00075, below 1/900.
    const float he[] = {300, 300, 400}, delt[] = {6.0f, 1.5f, 0.3f}, ac[] = {1600, 1000, 500},
                area[] = {120, 100, 80};
    const float crat[] = {0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, 0.05f};
    for (int i = 0; i < 3; ++i) {
      d.HE[i] = he[i];
      d.DELT[i] = delt[i];
      d.AC[i] = ac[i];
      d.AREA[i] = area[i];
    }
    for (int j = 0; j < components; ++j) d.CRAT[j] = crat[j];
  }

  void run_model() {
    Routine driver(statements, "DMGRATIO", 39);
    ARATIO(statements, DMG_ARRAY(d, AREA), d.N, DMG_ARRAY(d, ARRAT));
    driver.at(41);
    SETTBL(statements, DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT));
    driver.at(46);
    STRDMG(statements, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHKUTAI),
           DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB), d.ranks, sink);
    driver.at(47);
    DRFDMG(statements, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHNGS),
           DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB), d.ranks);
    driver.at(48);
    ACCDMG(statements, DMG_ARRAY(d, AC), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N,
           DMG_ARRAY(d, FKRB), d.ranks);
    driver.at(53);
    TOTDMG(statements, DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, d.RESULT);
  }
};

TEST_F(WorkedExample, ThreeStoreys) {
  run_model();

  EXPECT_EQ(bits(d.ARRAT[0]), bits(0.4f));
  EXPECT_EQ(bits(d.ARRAT[1]), bits(0.33333334f));
  EXPECT_EQ(bits(d.ARRAT[2]), bits(0.26666668f));

  // The third storey has structural rank 5, whose ratio is zero, and its drift and its
  // acceleration of 500 lie below their lowest limits, so its whole column is zero.
  const float columns[3][components] = {
      {0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
      {0.2f, 0.2f, 0.2f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (int I = 1; I <= 3; ++I) {
    for (int J = 1; J <= components; ++J) {
      EXPECT_EQ(bits(FKRB(J, I)), bits(columns[I - 1][J - 1])) << "FKRB(" << J << "," << I << ")";
    }
  }
  expect_only_written({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);

  ASSERT_EQ(sink.collapses.size(), 1u);
  EXPECT_EQ(sink.collapses[0].I, 1);

  // About 0.2533: the weights add up to 1 and component 4 has half the common ratio, so the
  // storeys give 0.4 * 0.475 + 0.3333 * 0.19 + 0.
  EXPECT_EQ(bits(d.RESULT), 0x3E81B4E7u);
}

}  // namespace
}  // namespace dmg::test
