#pragma once

#include <string>

#include "diagnostics/failure.h"
#include "run/context.h"

namespace dmg {

// The diagnostic's lines: marker, code and message; then one line per active
// statement, innermost first, each ended by CR LF.
std::string diagnostic_text(const Failure& failure);

// Where the command shows a diagnostic: a descriptor, or a text in memory.
struct ReportStream {
  int fd;
  std::string* text;
};

// The one place a failure of the command is shown: writes out the buffered
// output lines, prints the diagnostic on standard output (standard error
// when standard output cannot take it), closes the files. Returns the exit
// status.
int report_failure(RunContext& run, const Failure& failure, ReportStream output,
                   ReportStream error);

}  // namespace dmg
