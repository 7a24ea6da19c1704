/*
 * Ranks the components of a run's storeys against the limit tables held in the run, writing one
 * row of ranks per storey. Component 1 is ranked by drift against FHKUTAI; two further groups, one
 * judged by drift and one by acceleration, use their own columns of FHNGS.
 */
#include "model/ranks.h"

#include <cmath>
#include <cstddef>

#include "model/components.h"
#include "model/rank.h"

namespace dmg {

namespace {

// Column T of FHNGS as bands, in the layout rank_of takes.
void threshold_bands(const RunData& d, int T, Band (&bands)[threshold_ranks]) {
  for (int K = 1; K <= threshold_ranks; ++K) {
    // Limits lie in pairs, upper first, K varying faster than T: T = 2, K = 3 gives 4 + 6 = 10, so
    // entries 10 and 11.
    const int at = 2 * (K - 1) + 2 * threshold_ranks * (T - 1);
    bands[K - 1] = {d.FHNGS[at], d.FHNGS[at + 1]};
  }
}

// The group's ranks of storeys 1..n: where every column holds the limits of
// the first (exactly, as the tables do), one rank serves the whole group.
void rank_group(const RunData& d, const ThresholdComponent (&group)[threshold_group],
                const float* values, int n, std::int8_t* ranks) {
  Band bands[threshold_group][threshold_ranks];
  bool same = true;
  for (int c = 0; c < threshold_group; ++c) {
    threshold_bands(d, group[c].T, bands[c]);
    for (int K = 0; K < threshold_ranks; ++K) {
      // Column 0 is compared with itself, so a NaN limit there also clears the flag and each
      // column is ranked separately.
      same =
          same && bands[c][K].upper == bands[0][K].upper && bands[c][K].lower == bands[0][K].lower;
    }
  }
  for (int I = 1; I <= n; ++I) {
    std::int8_t* row = ranks + static_cast<std::size_t>(I - 1) * components;
    if (same) {
      const auto K = static_cast<std::int8_t>(rank_of(values[I - 1], bands[0], threshold_ranks));
      for (const ThresholdComponent& c : group) row[c.J - 1] = K;
      continue;
    }
    for (int c = 0; c < threshold_group; ++c) {
      row[group[c].J - 1] =
          static_cast<std::int8_t>(rank_of(values[I - 1], bands[c], threshold_ranks));
    }
  }
}

}  // namespace

void component_ranks(const RunData& d, const float* drift, std::int8_t* ranks) {
  // Clamped to 0..max_elements, the extent of AC and of the local array; a negative N writes
  // nothing.
  const int n = d.N < 0 ? 0 : (d.N < max_elements ? d.N : max_elements);
  float acceleration[max_elements];
  // Acceleration is ranked by magnitude, so its sign has no effect.
  for (int I = 1; I <= n; ++I) acceleration[I - 1] = std::fabs(d.AC[I - 1]);
  Band structural[structural_ranks];
  for (int K = 1; K <= structural_ranks; ++K) {
    const int at = 2 * (K - 1);
    structural[K - 1] = {d.FHKUTAI[at], d.FHKUTAI[at + 1]};
  }
  for (int I = 1; I <= n; ++I) {
    ranks[static_cast<std::size_t>(I - 1) * components] =
        static_cast<std::int8_t>(rank_of(drift[I - 1], structural, structural_ranks));
  }
  rank_group(d, drift_components, drift, n, ranks);
  rank_group(d, acceleration_components, acceleration, n, ranks);
}

}  // namespace dmg
