// Every SIMD target the kernels are compiled for and this CPU runs, printed
// as a test reaches it, so that a run shows what it covered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/kernel_targets.h"

namespace dmg::engine::fixtures {

inline std::vector<std::int64_t> every_target() {
  const std::vector<std::int64_t> targets = kernel_targets();
  for (std::int64_t target : targets) std::printf("[ target   ] %s\n", kernel_target_name(target));
  return targets;
}

}  // namespace dmg::engine::fixtures
