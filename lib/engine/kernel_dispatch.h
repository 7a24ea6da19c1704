// A kernel's version for a target, out of those Highway compiled for it.
// Highway's own dispatch keeps its choice in its shared library, which a
// statically linked program cannot take; the choice is made here instead,
// from kernel_targets(). Include after hwy/highway.h, in a kernel's HWY_ONCE
// part, and name the function with DMG_KERNEL_VERSIONS.
#pragma once

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/kernel_targets.h"

namespace dmg::engine {

// The target the fallback version (HWY_CHOOSE_FALLBACK) is compiled for.
#if HWY_TARGETS & HWY_EMU128
constexpr std::int64_t fallback_target = HWY_EMU128;
#elif HWY_TARGETS & HWY_SCALAR
constexpr std::int64_t fallback_target = HWY_SCALAR;
#else
constexpr std::int64_t fallback_target = HWY_STATIC_TARGET;
#endif

template <class F>
struct Version {
  std::int64_t target;
  F function;  // null where the target is not compiled
};

// The version for `target`; for 0, or a target this CPU cannot run, the best
// it runs.
template <class F, std::size_t N>
F version_for(std::int64_t target, const Version<F> (&versions)[N]) {
  if (target == 0 || !kernel_target_runs(target)) target = best_kernel_target();
  const auto* v = std::find_if(std::begin(versions), std::end(versions), [&](const Version<F>& v) {
    return v.target == target && v.function != nullptr;
  });
  return v != std::end(versions) ? v->function : versions[N - 1].function;
}

}  // namespace dmg::engine

// The versions of FUNC, best first, the fallback last.
#define DMG_KERNEL_VERSIONS(FUNC)                                               \
  {                                                                             \
    {HWY_AVX3, HWY_CHOOSE_AVX3(FUNC)}, {HWY_AVX2, HWY_CHOOSE_AVX2(FUNC)},       \
        {HWY_SSE4, HWY_CHOOSE_SSE4(FUNC)}, {HWY_SSSE3, HWY_CHOOSE_SSSE3(FUNC)}, \
        {fallback_target, HWY_CHOOSE_FALLBACK(FUNC)},                           \
  }
