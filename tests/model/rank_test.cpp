#include "model/rank.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace dmg::test {
namespace {

// Overlapping bands, which the real tables never have, show that the first
// rank that holds wins.
constexpr Band bands[] = {{10.0f, 5.0f}, {8.0f, 2.0f}, {2.0f, 0.0f}};

struct RankCase {
  float value;
  int rank;
};

TEST(RankRule, LowerLimitIncludedUpperExcludedFirstRankWins) {
  const RankCase cases[] = {
      {10.0f, no_rank}, {below(10.0f), 1}, {5.0f, 1},       {below(5.0f), 2},       {2.0f, 2},
      {below(2.0f), 3}, {0.0f, 3},         {-0.0f, 3},      {below(0.0f), no_rank}, {inf, no_rank},
      {-inf, no_rank},  {nan, no_rank},    {-nan, no_rank},
  };
  for (const RankCase& c : cases) {
    EXPECT_EQ(rank_of(c.value, bands, 3), c.rank) << "value " << c.value;
  }
}

}  // namespace
}  // namespace dmg::test
