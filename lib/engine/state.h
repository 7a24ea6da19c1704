// What an Engine holds: its options and its threads. The engine's calls
// (tables, files) each live in a file of their own and share these.
#pragma once

#include <memory>
#include <vector>

#include "dmgratio/engine.h"
#include "engine/kernel_targets.h"
#include "engine/paths.h"
#include "engine/pool.h"

namespace dmgratio {

// A thread's scratch for the table calls (lib/engine/table.cpp).
struct TableScratch;
struct TableScratchFree {
  void operator()(TableScratch* s) const;
};

struct Engine::State {
  explicit State(EngineOptions given)
      : options(std::move(given)),
        pool(capped_threads(options.threads < 1 ? 1 : options.threads)) {}
  EngineOptions options;
  dmg::engine::Pool pool;
  // The kernel's SIMD target, chosen once: finding the CPU's features asks
  // the processor (cpuid), which a virtual machine's host answers slowly.
  std::int64_t kernel_target = dmg::engine::best_kernel_target();
  // Kept from call to call, by thread, so that a call neither allocates nor
  // touches fresh pages for it.
  std::vector<std::unique_ptr<TableScratch, TableScratchFree>> table_scratch;
  // Where each building's rows start in a table call, kept for the same reason.
  std::vector<std::size_t> table_starts;
  // The folder listed last by path_kinds(), for its next call.
  dmg::engine::KindFinder kinds;
};

}  // namespace dmgratio
