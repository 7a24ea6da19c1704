// The rank rule every classification shares: a value V falls in rank K when
// lower(K) <= V < upper(K), both compared exactly in single precision. Ranks
// are tried from K = 1 and the first that holds wins; a NaN fails the
// lower-limit test and so falls in no rank.
#pragma once

namespace dmg {

struct Band {
  float upper;
  float lower;
};

constexpr int no_rank = 0;

// The first rank 1..count whose band holds value, or no_rank.
int rank_of(float value, const Band* bands, int count);

}  // namespace dmg
