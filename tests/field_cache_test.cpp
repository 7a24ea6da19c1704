#include "output/field_cache.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numtext/fields.h"

namespace dmg {
namespace {

float of_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

::testing::AssertionResult holds_field_of(FieldCache& cache, float x) {
  const std::string kept(cache.field_of(x), logfld_width);
  const std::array<char, logfld_width> field = LOGFLD(x);
  const std::string expected(field.data(), logfld_width);
  if (kept == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "0x" << std::hex << std::bit_cast<std::uint32_t>(x)
                                       << ": \"" << kept << "\", expected \"" << expected << "\"";
}

// Values whose fields differ in every way the field shows, and bit patterns
// that differ only where a careless key would not look (the sign of zero and
// of NaN, a NaN's payload).
const float values[] = {
    0.0f,
    -0.0f,
    of_bits(0x7FC00000u),  // NaN
    of_bits(0xFFC00000u),  // NaN with the sign set
    of_bits(0x7F800001u),  // signalling NaN
    of_bits(0xFFFFFFFFu),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::min(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    1.0f,
    -1.0f,
    0.1f,
    0.05f,
    123456.7f,
    -9.999999e-10f,
};

TEST(FieldCache, EverySlotHoldsItsValuesField) {
  FieldCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    for (float x : values) EXPECT_TRUE(holds_field_of(cache, x)) << "pass " << pass + 1;
  }
}

// Two values sharing a slot, looked up in turn: each lookup evicts the other,
// and each field is still its own value's. Found by the slot they land in, so
// the pairs hold whatever the hash.
TEST(FieldCache, ValuesSharingASlotEvictEachOther) {
  FieldCache cache;
  std::vector<float> crowd;
  for (std::uint32_t k = 0; k < 1000; ++k) crowd.push_back(1.0f + static_cast<float>(k) / 64);
  int pairs = 0;
  for (float a : {0.0f, -0.0f, crowd[0], crowd[1]}) {
    for (float b : crowd) {
      if (std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
          cache.field_of(a) != cache.field_of(b)) {
        continue;
      }
      ++pairs;
      for (int turn = 0; turn < 3; ++turn) {
        EXPECT_TRUE(holds_field_of(cache, a));
        EXPECT_TRUE(holds_field_of(cache, b));
      }
    }
  }
  EXPECT_GT(pairs, 0) << "no two values shared a slot";
  // The whole crowd, more values than slots, twice over.
  for (int pass = 0; pass < 2; ++pass) {
    for (float x : crowd) EXPECT_TRUE(holds_field_of(cache, x));
  }
}

}  // namespace
}  // namespace dmg
