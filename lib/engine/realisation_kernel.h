// Realisations of one building, side by side in SIMD lanes.
//
// A building's realisations share its heights, area ratios, weights and the
// products ARRAT(I) * CRAT(J); only the displacements and accelerations
// vary. assess_realisations takes those once and assesses the realisations a
// lane each, on the best SIMD target the CPU runs (or the one given, from
// kernel_targets()). Each realisation comes out bit for bit as
// assess_reference gives the prepared building holding that realisation's
// demands, which is what assess_realisations_reference does, one realisation
// at a time: the plain path the SIMD one is tested against.
//
// The building is prepared (1 <= n <= 99, every value present, as for
// assess_prepared), so nothing here can fail; a realisation that a run would
// refuse (a NaN, a value beyond single precision) is the caller's to leave
// out. Both return false when a storey's displacement plus its acceleration
// is NaN (one of them is, or they are infinities of both signs), so that a
// caller may hand in blocks unchecked and check them realisation by
// realisation only then. Demands come as dense R x n
// blocks, realisation r's storey I at [r * n + I - 1]; so do the collapse
// flags that come out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel.h"

namespace dmg::engine {

struct Realisations {
  // n, heights, areas and weights; its displacements and accelerations are
  // not read.
  Prepared building;
  std::size_t count = 0;                 // R
  const float* displacements = nullptr;  // R x n
  const float* accelerations = nullptr;  // R x n
};

// The caller's arrays.
struct RealisationsAssessed {
  float* ratios = nullptr;            // R
  std::uint8_t* collapsed = nullptr;  // R x n: 1 for a storey beyond every structural rank
};

bool assess_realisations(const Realisations& in, const RealisationsAssessed& out,
                         std::int64_t target = 0);

bool assess_realisations_reference(const Realisations& in, const RealisationsAssessed& out);

}  // namespace dmg::engine
