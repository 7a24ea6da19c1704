/*
 * Hands assess_reference one copy of the prepared building per realisation, its demand pointers
 * moved to that realisation's row.
 */
#include <cmath>

#include "engine/kernel.h"
#include "engine/realisation_kernel.h"

namespace dmg::engine {

bool assess_realisations_reference(const Realisations& in, const RealisationsAssessed& out) {
  const auto n = static_cast<std::size_t>(in.building.n);
  bool numbers = true;
  for (std::size_t k = 0; k < in.count * n; ++k) {
    numbers &= !std::isnan(in.displacements[k] + in.accelerations[k]);
  }
  for (std::size_t r = 0; r < in.count; ++r) {
    Prepared one = in.building;
    one.displacements = in.displacements + r * n;
    one.accelerations = in.accelerations + r * n;
    Assessed a;
    // The flags land directly in the caller's row r, so only the ratio is copied out afterwards.
    a.collapsed = out.collapsed + r * n;
    assess_reference(one, a);
    out.ratios[r] = a.ratio;
  }
  return numbers;
}

}  // namespace dmg::engine
