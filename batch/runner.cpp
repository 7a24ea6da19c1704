/*
 * Drives the engine over a work's paths and hands each assessed file to `take` as formatted rows.
 * One Row and one error string serve all files, so `take` must copy what it keeps.
 */
#include "batch/runner.h"

#include "batch/logs.h"
#include "batch/sink.h"

namespace batch {

void run(const Work& work,
         const std::function<bool(std::size_t, const Row&, const std::string&)>& take) {
  dmgratio::Engine& engine = *work.engine;
  dmgratio::FileOptions files;
  files.storeys = work.storeys;
  files.logs = !work.logs.empty();
  Row row;
  std::string failed;
  engine.assess_files(*work.paths, files, [&](const dmgratio::FileRow& file) {
    write_row(file, work.storeys, row);
    failed.clear();
    if (file.has_log) write_file(log_path(work.logs, file.path), file.log, failed);
    return take(file.index, row, failed);
  });
}

}  // namespace batch
