/*
 * Linear search through half-open bands; where two overlap, the lower rank number wins.
 */
#include "model/rank.h"

namespace dmg {

int rank_of(float value, const Band* bands, int count) {
  for (int K = 1; K <= count; ++K) {
    const Band& band = bands[K - 1];
    if (value < band.upper && value >= band.lower) return K;
  }
  return no_rank;
}

}  // namespace dmg
