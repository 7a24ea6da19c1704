// The rank each component of each storey falls in, as the ratings rank it:
// for a caller that wants to show why a storey got its ratios. The ratings
// themselves keep only the ratios (FKRB).
#pragma once

#include <cstdint>

#include "model/rundata.h"

namespace dmg {

// ranks[(I - 1) * components + (J - 1)] for storeys I = 1..N of a run whose
// tables are set: the rank of component J, or no_rank (0) where none holds.
// `drift` holds the storeys' drift ratios as drift_ratio() gives them.
void component_ranks(const RunData& d, const float* drift, std::int8_t* ranks);

}  // namespace dmg
