// Whether any hint about a building's values applies, found with no text
// made: the portfolio engine asks it of every building it assesses and puts
// hints into words (hint_texts) only for the few that have one.
#pragma once

#include <cmath>

namespace dmg {

// What makes each hint about a building's values apply, stated once for
// any_value_hint, hint_texts and the engine's passes that look for them.
// The weights' sum: in index order, each weight widened before it is added.
// The storeys' tests take a float or a vector of floats (then giving a
// mask a lane).
inline bool weights_sum_hint(double sum) { return std::fabs(sum - 1.0) > 1e-6; }
template <typename Floats>
auto area_hint(Floats area) {
  return area <= 0.0f;
}
template <typename Floats>
auto height_hint(Floats height) {
  return height == 0.0f;
}

// `ratio` null when there is no assessment; `complete_reads` as hint_texts
// takes it.
bool any_value_hint(const float* heights, const float* areas, const float* weights, int n,
                    const float* ratio, int complete_reads);

}  // namespace dmg
