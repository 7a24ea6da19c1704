// The rank rule every classification shares: a value V falls in rank K when
// lower(K) <= V < upper(K), both compared exactly in single precision. Ranks
// are tried from K = 1 and the first that holds wins; a NaN fails the
// lower-limit test and so falls in no rank.
#pragma once

#include <bit>
#include <cstdint>

#include "model/shapes.h"

namespace dmg {

struct Band {
  float upper;
  float lower;
};

// As the public header states it, for the model's arithmetic on ranks.
constexpr int no_rank = dmgratio::no_rank;

// The structural ratio stored for a drift beyond every structural rank (a
// collapse): a constant of STRDMG's own rather than an FKRAT entry.
constexpr float collapse_ratio = 0.5f;

// The first rank 1..count whose band holds value, or no_rank. Every band is
// tested and the first that holds is picked from a mask, without a branch:
// the rank of a storey's value is not foreseeable, and a branch that guessed
// it wrong cost more than the tests it saved. Inline and
// unrolled, so that a constant count is a few compares at each use.
inline int rank_of(float value, const Band* bands, int count) {
  unsigned held = 0;  // bit K set when rank K holds
#pragma GCC unroll 5
  for (int K = 1; K <= count; ++K) {
    const Band& band = bands[K - 1];
    held |= static_cast<unsigned>((value < band.upper) & (value >= band.lower)) << K;
  }
  // The first rank that holds, or count + 1 from the bit above them when
  // none does, which gives no_rank: in arithmetic, as a test here was made a
  // branch that was often mispredicted.
  const int first = std::countr_zero(held | (1u << (count + 1)));
  return first * static_cast<int>(first <= count);
}

// The rank behind each FKRB entry, in FKRB's layout: component J of storey I
// at [(J - 1) + components * (I - 1)], no_rank where none holds. The ratings
// record what they find there, for a caller that shows why a storey got its
// ratios; nothing in the model reads it.
using RankTable = std::int8_t[fkrb_size];

// Storey I's components in `ranks`, for an I that FKRB's view has checked:
// the table has FKRB's full shape, so every storey a run holds fits.
// cppcheck-suppress constParameter
inline std::int8_t* rank_row(RankTable& ranks, int I) {
  const int first = components * (I - 1);
  return ranks + first;
}

}  // namespace dmg
