// The whole command as one call, on the streams and environment it is given.
#include <memory>

#include "dmgratio/dmgratio.h"
#include "run/report.h"
#include "run/run.h"

namespace dmgratio {

int run_command(const CommandStreams& streams, const char* const* environment) {
  dmg::RunContext run(environment);
  try {
    dmg::DMGRATIO(run, streams);
  } catch (dmg::Failure& failure) {
    run.statements.take_chain(failure);
    const std::string place = run.place_of_count();
    dmg::note_count(failure, run.data.N, place, !place.empty());
    return dmg::report_failure(run, failure, {streams.output, streams.output_text},
                               {streams.error, streams.error_text});
  }
  return 0;
}

}  // namespace dmgratio
