#pragma once

#include <string>

#include "diagnostics/failure.h"
#include "run/context.h"

namespace dmg {

// The diagnostic's lines: marker, code and message; then one line per active
// statement, innermost first, each ended by CR LF.
std::string diagnostic_text(const Failure& failure);

// Adds what N's value tells of a failure: for an extent or a subscript
// failure with N outside 1 to 99, N's value, place and limit before the
// message; for an end of file after N, what a building of that N needs.
// `count_place` is empty when N was not read (or not from a file).
void note_count(Failure& failure, int N, const std::string& count_place, bool count_read);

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
