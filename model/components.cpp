#include "model/components.h"

#include "model/rank.h"

namespace dmg {

namespace {

float rate_one(const ThresholdComponent& c, float value, const Real3& FHNGS, const Real2& FKRAT) {
  Band bands[threshold_ranks];
  for (int K = 1; K <= threshold_ranks; ++K) bands[K - 1] = {FHNGS(1, K, c.T), FHNGS(2, K, c.T)};
  const int K = rank_of(value, bands, threshold_ranks);
  return K == no_rank ? 0.0f : FKRAT(K, c.J);
}

}  // namespace

void rate_components(const ThresholdComponent (&group)[threshold_group], float value, int I,
                     const Real3& FHNGS, const Real2& FKRAT, const Real2& FKRB) {
  for (const ThresholdComponent& c : group) FKRB(c.J, I) = rate_one(c, value, FHNGS, FKRAT);
}

}  // namespace dmg
