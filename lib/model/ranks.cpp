#include "model/ranks.h"

#include <cmath>
#include <cstddef>

#include "model/components.h"
#include "model/drift.h"
#include "model/rank.h"

namespace dmg {

namespace {

std::size_t rank_index(int I, int J) {
  return static_cast<std::size_t>(I - 1) * components + static_cast<std::size_t>(J - 1);
}

// Column T of FHNGS as bands, in the layout rank_of takes.
void threshold_bands(const RunData& d, int T, Band (&bands)[threshold_ranks]) {
  for (int K = 1; K <= threshold_ranks; ++K) {
    const int at = 2 * (K - 1) + 2 * threshold_ranks * (T - 1);
    bands[K - 1] = {d.FHNGS[at], d.FHNGS[at + 1]};
  }
}

void rank_group(const RunData& d, const ThresholdComponent (&group)[threshold_group],
                const float* values, int n, std::int8_t* ranks) {
  for (const ThresholdComponent& c : group) {
    Band bands[threshold_ranks];
    threshold_bands(d, c.T, bands);
    for (int I = 1; I <= n; ++I) {
      ranks[rank_index(I, c.J)] =
          static_cast<std::int8_t>(rank_of(values[I - 1], bands, threshold_ranks));
    }
  }
}

}  // namespace

void component_ranks(const RunData& d, std::int8_t* ranks) {
  const int n = d.N < max_elements ? d.N : max_elements;
  float drift[max_elements];
  float acceleration[max_elements];
  for (int I = 1; I <= n; ++I) {
    drift[I - 1] = drift_ratio(d.DELT[I - 1], d.HE[I - 1]);
    acceleration[I - 1] = std::fabs(d.AC[I - 1]);
  }
  Band structural[structural_ranks];
  for (int K = 1; K <= structural_ranks; ++K) {
    const int at = 2 * (K - 1);
    structural[K - 1] = {d.FHKUTAI[at], d.FHKUTAI[at + 1]};
  }
  for (int I = 1; I <= n; ++I) {
    ranks[rank_index(I, 1)] =
        static_cast<std::int8_t>(rank_of(drift[I - 1], structural, structural_ranks));
  }
  rank_group(d, drift_components, drift, n, ranks);
  rank_group(d, acceleration_components, acceleration, n, ranks);
}

}  // namespace dmg
