#include "engine/kernel_targets.h"

#include <hwy/highway.h>

#if HWY_ARCH_X86 && defined(__clang__)
#include <cpuid.h>
#endif

#include "engine/kernel_dispatch.h"

namespace dmg::engine {

namespace {

#if HWY_ARCH_X86
// GCC's __builtin_cpu_supports reads what the runtime found at start-up;
// clang's does not know F16C, and asking the CPU itself (cpuid) is slow in a
// virtual machine, whose host answers it.
bool has_f16c() {
#if defined(__clang__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
#else
  return __builtin_cpu_supports("f16c");
#endif
}
#endif

// The CPU features each x86 target's code is compiled with, as Highway
// names them for the compiler. AVX3_DL is not among the targets compiled.
bool runs(std::int64_t target) {
  if (target == fallback_target) return true;
#if HWY_ARCH_X86
  switch (target) {
    case HWY_AVX3:
      return runs(HWY_AVX2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw");
    case HWY_AVX2:
      return runs(HWY_SSE4) && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("fma") && has_f16c();
    case HWY_SSE4:
      return runs(HWY_SSSE3) && __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
             __builtin_cpu_supports("aes");
    case HWY_SSSE3: return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    default: break;
  }
#endif
  return false;
}

}  // namespace

std::vector<std::int64_t> kernel_targets() {
  std::vector<std::int64_t> targets;
  // Lower bits are better targets.
  for (std::int64_t left = HWY_TARGETS; left != 0; left &= left - 1) {
    const std::int64_t target = left & -left;
    if (runs(target)) targets.push_back(target);
  }
  return targets;
}

std::int64_t best_kernel_target() {
  for (std::int64_t left = HWY_TARGETS; left != 0; left &= left - 1) {
    const std::int64_t target = left & -left;
    if (runs(target)) return target;
  }
  return fallback_target;
}

bool kernel_target_runs(std::int64_t target) {
  return (target & HWY_TARGETS) != 0 && (target & (target - 1)) == 0 && runs(target);
}

const char* kernel_target_name(std::int64_t target) { return hwy::TargetName(target); }

}  // namespace dmg::engine
