#pragma once

namespace dmg {

// The run: reads the inputs, runs the damage model, writes the log and the
// result. A failure leaves it as a Failure exception (report.h prints it).
void DMGRATIO();

// Closes the input streams of the run, for the failure report.
void close_run_files();

}  // namespace dmg
