/*
 * Runs one prepared building through the legacy assessment: its arrays are copied into a local
 * building, assessed there, and the results copied to the caller's arrays.
 */
#include <cstring>

#include "dmgratio/dmgratio.h"
#include "engine/kernel.h"

namespace dmg::engine {

void assess_reference(const Prepared& b, Assessed& out) {
  dmgratio::Building building;
  building.n = b.n;
  const auto bytes = sizeof(float) * static_cast<std::size_t>(b.n);
  std::memcpy(building.heights, b.heights, bytes);
  std::memcpy(building.displacements, b.displacements, bytes);
  std::memcpy(building.accelerations, b.accelerations, bytes);
  std::memcpy(building.areas, b.areas, bytes);
  // The weights go by component, not by storey, so their size does not depend on n.
  std::memcpy(building.weights, b.weights, sizeof building.weights);
  dmgratio::Assessor assessor;
  dmgratio::Assessment a;
  // A prepared building cannot fail: its n is in range and it has no file.
  assessor.assess(building, a);
  out.ratio = a.ratio;
  std::memset(out.collapsed, 0, static_cast<std::size_t>(b.n));
  // Storeys are numbered from 1, so a listed storey 3 sets collapsed[2]; the rest keep the 0
  // written above.
  for (int k = 0; k < a.collapsed_count; ++k) out.collapsed[a.collapsed_storeys[k] - 1] = 1;
  out.collapses = a.collapsed_count > 0;
  // With n = 2 this is 18 cells: 18 bytes of ranks, 72 of ratios.
  const auto cells = static_cast<std::size_t>(dmgratio::components) * b.n;
  if (out.drift_ratios != nullptr) std::memcpy(out.drift_ratios, a.drift_ratios, bytes);
  if (out.area_ratios != nullptr) std::memcpy(out.area_ratios, a.area_ratios, bytes);
  if (out.ranks != nullptr) std::memcpy(out.ranks, a.ranks, cells);
  if (out.ratios != nullptr) std::memcpy(out.ratios, a.ratios, sizeof(float) * cells);
}

}  // namespace dmg::engine
