// The run's statement sequence, whole for the command and in its two halves
// for the library: reading a building, and assessing it.
#pragma once

#include "dmgratio/dmgratio.h"
#include "model/collapse.h"
#include "model/terms.h"
#include "run/context.h"

namespace dmg {

// The command: reads the inputs, runs the damage model, writes the log and
// the result through the context's endpoints. A failure leaves it as a
// Failure exception; the frames it leaves name its statements. The context
// is fresh.
// Standard input and output are the streams' (descriptors or texts).
void DMGRATIO(RunContext& run, const dmgratio::CommandStreams& streams);

// The driver's name among a diagnostic's statements.
inline constexpr const char* driver_routine = "DMGRATIO";

// The data file's six reads are statements 29 (N) to 34 (the weights): a
// read that fails at statement S leaves S - first_read complete.
inline constexpr int first_read = 29;
inline constexpr int data_file_reads = 6;

// The run's own frame, named as the command's statements are.
class DriverFrame : public Routine {
 public:
  DriverFrame(RunContext& run, int statement)
      : Routine(run.statements, driver_routine, statement) {}
};

// Statements 29 to 34: N and the arrays from `in` into run.data.
void read_building(RunContext& run, DriverFrame& main, InputStream& in);

// Statements 35 to 59 on run.data: the dumps (when `dumps`), the area
// ratios, the tables (unless `tables_set` says a context's are already), the
// three ratings and the total. With `deferred`, the total's terms are left
// there for the caller to add, and RESULT is not set.
void assess_building(RunContext& run, DriverFrame& main, CollapseSink& sink, bool dumps,
                     bool tables_set = false, TotalTerms* deferred = nullptr);

}  // namespace dmg
