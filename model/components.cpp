/*
 * Gathers a component group's bands and ratios from the tables once, so that rating a value needs
 * no further table lookups.
 */
#include "model/components.h"

namespace dmg {

GroupRating group_rating(const ThresholdComponent (&group)[threshold_group], const Real3& FHNGS,
                         const Real2& FKRAT) {
  GroupRating rating{};
  for (int c = 0; c < threshold_group; ++c) {
    const ThresholdComponent& component = group[c];
    rating.component[c] = component;
    for (int K = 1; K <= threshold_ranks; ++K) {
      rating.bands[c][K - 1] = {FHNGS(1, K, component.T), FHNGS(2, K, component.T)};
      rating.ratios[c][K - 1] = FKRAT(K, component.J);
    }
  }
  return rating;
}

void rate_components(const GroupRating& rating, float value, int I, const Real2& FKRB) {
  for (int c = 0; c < threshold_group; ++c) {
    // Ranks count from 1 and the copied arrays from 0, hence K - 1. A value in no band stores 0,
    // so FKRB is written either way.
    const int K = rank_of(value, rating.bands[c], threshold_ranks);
    FKRB(rating.component[c].J, I) = K == no_rank ? 0.0f : rating.ratios[c][K - 1];
  }
}

}  // namespace dmg
