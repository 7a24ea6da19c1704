// Components 2 to 9, each rated against one threshold column T of FHNGS:
// component J is row J of FKRB and column J of FKRAT. Four follow the drift
// ratio, four the magnitude of the acceleration.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "model/arrays.h"
#include "model/rank.h"
#include "model/shapes.h"

namespace dmg {

struct ThresholdComponent {
  int J;
  int T;
};

constexpr int threshold_group = 4;
static_assert(threshold_columns == 2 * threshold_group);

constexpr ThresholdComponent drift_components[threshold_group] = {{2, 1}, {3, 2}, {5, 4}, {6, 5}};
constexpr ThresholdComponent acceleration_components[threshold_group] = {
    {4, 3}, {7, 6}, {8, 7}, {9, 8}};

constexpr bool rows_of_fkrb(const ThresholdComponent (&group)[threshold_group]) {
  return std::all_of(std::begin(group), std::end(group),
                     [](const ThresholdComponent& c) { return c.J >= 1 && c.J <= components; });
}
// So every row a rating writes lies inside FKRB's first extent.
static_assert(rows_of_fkrb(drift_components) && rows_of_fkrb(acceleration_components));

// A group's bands and ratios, fetched once for all elements: rank K of
// component c holds values in bands[c][K-1] and gives ratios[c][K]; the
// no_rank slot holds the 0.0 written when no rank does (not FKRAT(4,J)).
// When every column of the group holds the same limits, as the tables do,
// one rank serves all its components.
struct GroupRating {
  Band bands[threshold_group][threshold_ranks];
  float ratios[threshold_group][threshold_ranks + 1];
  bool same_limits;
};

// Equal limits compare alike with every value; a NaN limit equals nothing,
// so a column holding one is never taken for another.
inline bool same_limits(const Band (&a)[threshold_ranks], const Band (&b)[threshold_ranks]) {
  for (int K = 0; K < threshold_ranks; ++K) {
    if (a[K].upper != b[K].upper || a[K].lower != b[K].lower) return false;
  }
  return true;
}

// FHNGS and FKRAT have the tables' extents, (2, threshold_ranks,
// threshold_columns) and (ratio_ranks, components): each column a component
// reads is checked once and then read in place. Inline, as is
// rate_components below: the group is one of the constant tables above, so
// its columns and rows become constants at each use.
inline GroupRating group_rating(const ThresholdComponent (&group)[threshold_group],
                                const Real3& FHNGS, const Real2& FKRAT) {
  GroupRating rating{};
  rating.same_limits = true;
  for (int c = 0; c < threshold_group; ++c) {
    const float* limits = FHNGS.column(group[c].T);  // FHNGS(L,K,T) at [(L-1) + 2*(K-1)]
    const float* ratios = FKRAT.column(group[c].J);  // FKRAT(K,J) at [K-1]
    rating.ratios[c][no_rank] = 0.0f;
    for (int K = 1; K <= threshold_ranks; ++K) {
      const int upper = 2 * (K - 1);
      rating.bands[c][K - 1] = {limits[upper], limits[upper + 1]};
      rating.ratios[c][K] = ratios[K - 1];
    }
    rating.same_limits = rating.same_limits && same_limits(rating.bands[0], rating.bands[c]);
  }
  return rating;
}

// Rates element I of each component of the group by value: FKRB(J,I) gets
// FKRAT(K,J) for the rank K whose band in column T holds value, or 0.0 when
// no rank does, and K goes to the same entry of `ranks`. FKRB has the
// extents components and N. `rating` is group_rating's for the same group.
inline void rate_components(const ThresholdComponent (&group)[threshold_group],
                            const GroupRating& rating, float value, int I, const Real2& FKRB,
                            RankTable& ranks) {
  // Only I needs a check: every row J lies in 1..components by the
  // static_assert on the component tables, and FKRB has those rows.
  float* const column = FKRB.column(I);
  std::int8_t* const row = rank_row(ranks, I);
  if (rating.same_limits) {
    const int K = rank_of(value, rating.bands[0], threshold_ranks);
#pragma GCC unroll 4
    for (int c = 0; c < threshold_group; ++c) {
      column[group[c].J - 1] = rating.ratios[c][K];
      row[group[c].J - 1] = static_cast<std::int8_t>(K);
    }
    return;
  }
#pragma GCC unroll 4
  for (int c = 0; c < threshold_group; ++c) {
    const int K = rank_of(value, rating.bands[c], threshold_ranks);
    column[group[c].J - 1] = rating.ratios[c][K];
    row[group[c].J - 1] = static_cast<std::int8_t>(K);
  }
}

}  // namespace dmg
