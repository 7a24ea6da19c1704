// The model over many buildings at once. Buildings come prepared: their
// storeys gathered in order and every value present, 1 <= n <= 99, so that
// nothing here can fail. The reference path runs each building through the
// legacy routines; the fast path must give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmg::engine {

struct Prepared {
  int n = 0;  // 1 to 99
  // Storey I at index I - 1.
  const float* heights = nullptr;
  const float* displacements = nullptr;
  const float* accelerations = nullptr;
  const float* areas = nullptr;
  const float* weights = nullptr;  // 9
};

// Where one building's outcome goes; the arrays are the caller's, n (or 9n)
// long. Only `collapsed` is always asked for; the per-storey ones may be null.
struct Assessed {
  float ratio = 0.0f;
  std::uint8_t* collapsed = nullptr;  // 1 for a storey beyond every structural rank
  bool collapses = false;             // a storey's `collapsed` is 1
  float* drift_ratios = nullptr;
  float* area_ratios = nullptr;
  std::int8_t* ranks = nullptr;  // component k of storey I at [9 (I - 1) + k]
  float* ratios = nullptr;       // FKRB, laid out as ranks
};

// One building through the legacy routines.
void assess_reference(const Prepared& building, Assessed& out);

// `count` buildings; each out[k] as assess_reference gives buildings[k].
void assess_prepared(const Prepared* buildings, Assessed* out, std::size_t count);

// The same on one SIMD target of kernel_targets() (kernel_targets.h); 0, or
// a target the CPU cannot run, for the best it runs.
void assess_prepared_on(std::int64_t target, const Prepared* buildings, Assessed* out,
                        std::size_t count);

}  // namespace dmg::engine
