// The hint words every front end shows beside a result, in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace {

// Shared starting point for the tests below: a three-storey building that earns no hints, returned
// by value so that each test can spoil its own copy. A change to these numbers can add hints to
// every expected list.
dmgratio::Building worked() {
  dmgratio::Building b;
  b.n = 3;
  const float heights[] = {300, 300, 400};
  const float areas[] = {120, 100, 80};
  // As decimals these add up to 1 (0.3 + 6 × 0.1 + 2 × 0.05), but the nearest floats add up to
  // about 1.00000002, which must not raise the weights hint.
  const float weights[] = {0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, 0.05f};
  for (int k = 0; k < 3; ++k) {
    b.heights[k] = heights[k];
    b.areas[k] = areas[k];
  }
  for (int k = 0; k < 9; ++k) b.weights[k] = weights[k];
  return b;
}

TEST(Hints, NoneForTheWorkedExample) {
  const dmgratio::Building b = worked();
  dmgratio::Assessment a;
  a.ratio = 0.25f;
  EXPECT_TRUE(dmgratio::hint_texts(b, &a).empty());
}

TEST(Hints, EveryKindInItsOrder) {
  dmgratio::Building b = worked();
  b.hints.trailing_count = 2;
  // Record numbers appear in the text as stored, while array indices are shifted by one: areas[1]
  // is reported as storey 2.
  b.hints.trailing_records[0] = 1;
  b.hints.trailing_records[1] = 3;
  b.hints.cut_count = 4;
  b.hints.first_cut_record = 5;
  // Raises the sum by 0.45, from 1 to 1.45; the expected text shows the floats' rounding error
  // too.
  b.weights[8] = 0.5f;
  b.areas[1] = 0.0f;
  b.areas[2] = -1.0f;
  // Negative zero must count as a zero height.
  b.heights[0] = -0.0f;
  dmgratio::Assessment a;
  a.ratio = NAN;
  // The order matters twice: the first check compares the whole list, the second picks entries by
  // index.
  const std::vector<std::string> all = {
      "text after the last value read from records 1, 3",
      "4 records cut at 1024 characters, the first 5",
      "weights sum to 1.4500000216066837, not 1",
      "zero or negative areas at storeys 2, 3",
      "zero height at storey 1",
      "result is NaN",
  };
  EXPECT_EQ(dmgratio::hint_texts(b, &a), all);
  // After a failure in the areas' read, only the records and heights count.
  EXPECT_EQ(dmgratio::hint_texts(b, nullptr, 4),
            (std::vector<std::string>{all[0], all[1], all[4]}));
}

// Counts of one take the singular wording, and the untouched weights add no hint.
TEST(Hints, SingleRecordsStoreysAndAnInfiniteResult) {
  dmgratio::Building b = worked();
  b.hints.trailing_count = 1;
  b.hints.trailing_records[0] = 7;
  b.hints.cut_count = 1;
  b.hints.first_cut_record = 2;
  b.areas[2] = 0.0f;
  b.heights[1] = 0.0f;
  b.heights[2] = 0.0f;
  dmgratio::Assessment a;
  // The expected text is the same whatever the sign of the infinity.
  a.ratio = -INFINITY;
  EXPECT_EQ(dmgratio::hint_texts(b, &a), (std::vector<std::string>{
                                             "text after the last value read from record 7",
                                             "record 2 cut at 1024 characters",
                                             "zero or negative area at storey 3",
                                             "zero heights at storeys 2, 3",
                                             "result is infinite",
                                         }));
}

}  // namespace
