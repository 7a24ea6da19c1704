/*
 * Bounds thread counts by the CPUs this process may run on, and ties the engine's lifetime to its
 * state.
 */
#include "dmgratio/engine.h"

#include <sched.h>

#include <algorithm>

#include "engine/state.h"

namespace dmgratio {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int capped_threads(std::uint64_t requested) {
  const auto most = static_cast<std::uint64_t>(4) * static_cast<std::uint64_t>(available_cpus());
  // With 8 CPUs, a request for 0 gives 1 and one for 100 gives 32.
  return static_cast<int>(std::clamp<std::uint64_t>(requested, 1, most));
}

Engine::Engine(EngineOptions options) : state_(std::make_unique<State>(std::move(options))) {}

Engine::~Engine() = default;

int Engine::threads() const { return state_->pool.threads(); }

}  // namespace dmgratio
