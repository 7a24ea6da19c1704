#include "run/report.h"

#include <cstdio>

#include "system/sysfiles.h"

namespace dmg {

namespace {

constexpr int failure_status = 1;

bool show(ReportStream stream, const std::string& text) {
  if (stream.text != nullptr) {
    stream.text->append(text);
    return true;
  }
  return stream.fd >= 0 && write_all(stream.fd, text.data(), text.size());
}

}  // namespace

std::string diagnostic_text(const Failure& failure) {
  char line[max_message + 64];
  std::snprintf(line, sizeof line, "*** ERROR %s (%s): %s\r\n", failure_code(failure.kind),
                failure_title(failure.kind), failure.message);
  std::string text = line;
  for (int k = 0; k < failure.depth; ++k) {
    std::snprintf(line, sizeof line, "    statement %d in %s\r\n", failure.chain[k].statement,
                  failure.chain[k].routine);
    text += line;
  }
  return text;
}

int report_failure(RunContext& run, const Failure& failure, ReportStream output,
                   ReportStream error) {
  run.lines.close_quietly();
  const std::string text = diagnostic_text(failure);
  if (!show(output, text)) (void)show(error, text);
  run.close_inputs();
  run.log.close_quietly();
  return failure_status;
}

}  // namespace dmg
