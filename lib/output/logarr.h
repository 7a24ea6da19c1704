#pragma once

#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "output/logfile.h"

namespace dmg {

// Dumps AAA viewed with extents (NI, NJ, NK) to the log, one value group of
// NI values per (J, K), five fields a line.
void LOGARR(Statements& run, Log& log, RealArray AAA, const int& NI, const int& NJ, const int& NK);

}  // namespace dmg
