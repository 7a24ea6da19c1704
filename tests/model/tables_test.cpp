/*
 * Checks that SETTBL fills the structural limits, the drift and acceleration limits and the repair
 * ratios with exactly the expected single-precision values. The expected tables are bit patterns
 * laid out rank by rank, while SETTBL's arrays are read in column-major order with 1-based
 * subscripts. Comparing bits instead of floats makes a difference in the last place, or a zero of
 * the wrong sign, fail.
 */
#include <cstdint>

#include "model_fixture.h"

namespace dmg::test {
namespace {

// Bit patterns of the single-precision values the tables hold.
constexpr std::uint32_t z = 0x00000000;        // 0.0
constexpr std::uint32_t r60 = 0x3C888889;      // 1/60
constexpr std::uint32_t r100 = 0x3C23D70A;     // 0.01
constexpr std::uint32_t r200 = 0x3BA3D70A;     // 0.005
constexpr std::uint32_t r400 = 0x3B23D70A;     // 0.0025
constexpr std::uint32_t r900 = 0x3A91A2B4;     // 1/900
constexpr std::uint32_t half = 0x3F000000;     // 0.5
constexpr std::uint32_t quarter = 0x3E800000;  // 0.25
constexpr std::uint32_t p2 = 0x3E4CCCCD;       // 0.2
constexpr std::uint32_t p1 = 0x3DCCCCCD;       // 0.1
constexpr std::uint32_t p05 = 0x3D4CCCCD;      // 0.05
constexpr std::uint32_t p025 = 0x3CCCCCCD;     // 0.025
constexpr std::uint32_t f999 = 0x4479C000;     // 999.0
constexpr std::uint32_t f9999 = 0x461C3C00;    // 9999.0
constexpr std::uint32_t f1500 = 0x44BB8000;    // 1500.0
constexpr std::uint32_t f1000 = 0x447A0000;    // 1000.0
constexpr std::uint32_t f600 = 0x44160000;     // 600.0

// [upper, lower] by rank.
constexpr std::uint32_t structural[5][2] = {
    {r60, r100}, {r100, r200}, {r200, r400}, {r400, r900}, {r900, z}};
// Each row's lower limit is the next row's upper one, so the ranks meet without a gap.
constexpr std::uint32_t drift[3][2] = {{f999, r100}, {r100, r200}, {r200, r400}};
constexpr std::uint32_t acceleration[3][2] = {{f9999, f1500}, {f1500, f1000}, {f1000, f600}};
// Indexed by T - 1, so the acceleration limits sit in T = 3, 6, 7 and 8 and the drift limits in
// the other four.
constexpr bool acceleration_column[8] = {false, false, true, false, false, true, true, true};

constexpr std::uint32_t repair[5][9] = {
    {half, half, half, quarter, half, half, half, half, half},
    {p2, p2, p2, p1, p2, p2, p2, p2, p2},
    {p05, p05, p05, p025, p05, p05, p05, p05, p05},
    {z, r100, z, r100, z, z, r100, r100, r100},
    {z, z, z, z, z, z, z, z, z},
};

class Tables : public ModelTest {};

// Run on arrays holding NaN, so a cell SETTBL forgot would show.
TEST_F(Tables, SettblWritesEveryCellOverAnyEarlierContent) {
  fill(d.FHKUTAI, nan);
  fill(d.FHNGS, nan);
  fill(d.FKRAT, nan);
  SETTBL(statements, DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT));

  for (int K = 1; K <= 5; ++K) {
    for (int L = 1; L <= 2; ++L) {
      EXPECT_EQ(bits(d.FHKUTAI[(L - 1) + 2 * (K - 1)]), structural[K - 1][L - 1])
          << "FHKUTAI(" << L << "," << K << ")";
    }
  }
  for (int T = 1; T <= 8; ++T) {
    const auto& column = acceleration_column[T - 1] ? acceleration : drift;
    for (int K = 1; K <= 3; ++K) {
      for (int L = 1; L <= 2; ++L) {
        // The first subscript varies fastest: FHNGS(2,3,6) is element 1 + 2 * (2 + 3 * 5) = 35 and
        // must hold 600.
        EXPECT_EQ(bits(d.FHNGS[(L - 1) + 2 * ((K - 1) + 3 * (T - 1))]), column[K - 1][L - 1])
            << "FHNGS(" << L << "," << K << "," << T << ")";
      }
    }
  }
  for (int K = 1; K <= 5; ++K) {
    for (int J = 1; J <= 9; ++J) {
      EXPECT_EQ(bits(FKRAT(K, J)), repair[K - 1][J - 1]) << "FKRAT(" << K << "," << J << ")";
    }
  }
}

}  // namespace
}  // namespace dmg::test
