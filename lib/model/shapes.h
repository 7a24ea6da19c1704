// The shapes of the run's arrays and of the model's tables, stated once.
#pragma once

#include "dmgratio/dmgratio.h"

namespace dmg {

// The public header states them: storeys a run can hold, and components per
// storey (component 1 is the structure).
constexpr int max_elements = dmgratio::max_storeys;
using dmgratio::components;

// FHKUTAI(2, structural_ranks): upper and lower drift limit of each rank.
constexpr int structural_ranks = 5;
// FHNGS(2, threshold_ranks, threshold_columns): upper and lower limit of each
// rank, one column per component 2..9.
constexpr int threshold_ranks = 3;
constexpr int threshold_columns = 8;
// FKRAT(ratio_ranks, components): repair ratio by rank and component.
constexpr int ratio_ranks = 5;

constexpr int fhkutai_size = 2 * structural_ranks;
constexpr int fhngs_size = 2 * threshold_ranks * threshold_columns;
constexpr int fkrat_size = ratio_ranks * components;
constexpr int fkrb_size = components * max_elements;

}  // namespace dmg
