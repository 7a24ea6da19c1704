/*
 * Turns a Failure into its printed diagnostic and the exit status. Buffered output lines go out
 * first so that the diagnostic follows them, and the input streams and the log are closed only
 * after the text is written.
 */
#include "driver/report.h"

#include <cstdio>

#include "driver/frline.h"
#include "driver/logfile.h"
#include "driver/run.h"
#include "driver/sysfiles.h"

namespace dmg {

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;
constexpr int failure_status = 1;

// First line: marker, code and message; then one line per active statement,
// innermost first, each starting with the statement number.
int format_diagnostic(const Failure& failure, char* out, int capacity) {
  int used =
      std::snprintf(out, static_cast<std::size_t>(capacity), "*** ERROR %s (%s): %s\r\n",
                    failure_code(failure.kind), failure_title(failure.kind), failure.message);
  for (int k = 0; k < failure.depth && used < capacity; ++k) {
    used += std::snprintf(out + used, static_cast<std::size_t>(capacity - used),
                          "    statement %d in %s\r\n", failure.chain[k].statement,
                          failure.chain[k].routine);
  }
  // snprintf returns the length it wanted, so a cut text leaves used at or beyond capacity. Only
  // capacity - 1 characters were then stored before the NUL.
  return used < capacity ? used : capacity - 1;
}

}  // namespace

int report_failure(const Failure& failure) {
  close_output_quietly();
  char text[max_message + 64 * max_frames + 64];
  int length = format_diagnostic(failure, text, sizeof text);
  // The second attempt repeats the text from its start, even if part of it was already written.
  if (!write_all(standard_output, text, static_cast<std::size_t>(length))) {
    write_all(standard_error, text, static_cast<std::size_t>(length));
  }
  close_run_files();
  close_log_quietly();
  return failure_status;
}

}  // namespace dmg
