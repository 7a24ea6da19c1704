// The SIMD targets the kernels are compiled for, Highway's target bits. Each
// kernel has a version per target and runs the best this CPU runs, unless
// told a target (as tests and benchmarks do, to cover or compare them all).
#pragma once

#include <cstdint>
#include <vector>

namespace dmg::engine {

// The compiled targets this CPU runs, best first; the last runs everywhere.
std::vector<std::int64_t> kernel_targets();

// The first of kernel_targets().
std::int64_t best_kernel_target();

// Whether `target` is compiled and this CPU runs it.
bool kernel_target_runs(std::int64_t target);

// A target's name ("AVX2", "SSE4", "SCALAR"...).
const char* kernel_target_name(std::int64_t target);

}  // namespace dmg::engine
