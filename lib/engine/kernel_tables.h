// The model's constant tables as the kernels read them: every band and ratio
// taken from what SETTBL writes, so that the tables stay stated once.
#pragma once

#include <array>
#include <cstdint>

#include "model/components.h"
#include "model/rank.h"
#include "model/shapes.h"

namespace dmg::engine {

// What each component is ranked by.
enum class Source : std::uint8_t { structure, drift, acceleration };

constexpr std::array<Source, components> component_sources = [] {
  std::array<Source, components> sources{};
  sources[0] = Source::structure;
  for (const ThresholdComponent& c : drift_components) sources[c.J - 1] = Source::drift;
  for (const ThresholdComponent& c : acceleration_components) {
    sources[c.J - 1] = Source::acceleration;
  }
  return sources;
}();

struct KernelTables {
  Band structural[structural_ranks];
  // One set of bands per group: the kernels rank a storey once per group,
  // which holds only while every column of a group has the same limits.
  Band drift[threshold_ranks];
  Band acceleration[threshold_ranks];
  // FKRB(J, I) for rank K of component J at ratio[J - 1][K]; [no_rank] is
  // what is stored when no rank holds (the collapse ratio for the structure).
  float ratio[components][structural_ranks + 1];
  // False when a group's columns differ: the kernels then leave the work to
  // the reference path.
  bool shared_limits;
};

KernelTables kernel_tables();

}  // namespace dmg::engine
