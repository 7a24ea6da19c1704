#pragma once

#include "driver/failure.h"

namespace dmg {

// The one place a failure is shown: writes out the buffered output lines,
// prints the diagnostic on standard output (standard error when standard
// output cannot take it), closes the files. Returns the exit status.
int report_failure(const Failure& failure);

}  // namespace dmg
