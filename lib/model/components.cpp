#include "model/components.h"

namespace dmg {

namespace {

// Equal limits compare alike with every value; a NaN limit equals nothing,
// so a column holding one is never taken for another.
bool same_limits(const Band (&a)[threshold_ranks], const Band (&b)[threshold_ranks]) {
  for (int K = 0; K < threshold_ranks; ++K) {
    if (a[K].upper != b[K].upper || a[K].lower != b[K].lower) return false;
  }
  return true;
}

}  // namespace

GroupRating group_rating(const ThresholdComponent (&group)[threshold_group], const Real3& FHNGS,
                         const Real2& FKRAT) {
  GroupRating rating{};
  rating.same_limits = true;
  for (int c = 0; c < threshold_group; ++c) {
    const ThresholdComponent& component = group[c];
    rating.component[c] = component;
    rating.ratios[c][no_rank] = 0.0f;
    for (int K = 1; K <= threshold_ranks; ++K) {
      rating.bands[c][K - 1] = {FHNGS(1, K, component.T), FHNGS(2, K, component.T)};
      rating.ratios[c][K] = FKRAT(K, component.J);
    }
    rating.same_limits = rating.same_limits && same_limits(rating.bands[0], rating.bands[c]);
  }
  return rating;
}

}  // namespace dmg
