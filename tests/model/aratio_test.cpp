/*
 * Checks the shares ARATIO computes against a table of areas. Each case refills the arrays, sets N
 * and makes one call, then compares bit for bit, except that any NaN matches any other.
 */
#include <vector>

#include "model_fixture.h"

namespace dmg::test {
namespace {

struct AreaCase {
  const char* rule;
  std::vector<float> areas;
  std::vector<float> ratios;
};

const AreaCase area_cases[] = {
    {"one element has the whole area", {250.0f}, {1.0f}},
    {"ratios are the nearest singles to the exact shares", {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}},
    {"the sum rounds at every addition: 2^24 + 1 + 1 stays 2^24",
     {16777216.0f, 1, 1},
     {1.0f, 0x1p-24f, 0x1p-24f}},
    {"a negative area gives a negative ratio", {3, -1}, {1.5f, -0.5f}},
    {"all areas zero give NaN", {0, 0, 0}, {nan, nan, nan}},
    {"areas cancelling to +0 give signed infinities", {1, -1, 0}, {inf, -inf, nan}},
};

class Aratio : public ModelTest {};

TEST_F(Aratio, RatioIsAreaOverSingleRunningSum) {
  for (const AreaCase& c : area_cases) {
    SCOPED_TRACE(c.rule);
    fill(d.ARRAT, sentinel);
    fill(d.AREA, 0.0f);
    const int n = static_cast<int>(c.areas.size());
    for (int i = 0; i < n; ++i) d.AREA[i] = c.areas[i];
    d.N = n;

    ARATIO(statements, DMG_ARRAY(d, AREA), d.N, DMG_ARRAY(d, ARRAT));

    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(same_value(d.ARRAT[i], c.ratios[i])) << "ARRAT(" << i + 1 << ")";
    }
    // Entries beyond N must keep the sentinel, which shows a write past the count.
    for (int i = n; i < max_elements; ++i) EXPECT_EQ(bits(d.ARRAT[i]), bits(sentinel));
  }
}

}  // namespace
}  // namespace dmg::test
