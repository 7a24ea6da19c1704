/*
 * Puts a Failure into words and delivers it. note_count rewrites the failure's message in place,
 * so it has to run before diagnostic_text or report_failure formats that message. report_failure
 * then ends the run: buffered output first, the diagnostic next, the files last.
 */
#include "run/report.h"

#include <cstdio>
#include <cstring>

#include "system/sysfiles.h"

namespace dmg {

namespace {

constexpr int failure_status = 1;

// A text target wins over the descriptor. False, for a negative descriptor or a failed write,
// sends report_failure to its second stream.
bool show(ReportStream stream, const std::string& text) {
  if (stream.text != nullptr) {
    stream.text->append(text);
    return true;
  }
  return stream.fd >= 0 && write_all(stream.fd, text.data(), text.size());
}

}  // namespace

// With N = 120 read at "b.dat:1:", a subscript failure becomes "b.dat:1: the number of storeys (N)
// is 120, outside the limit 1 to 99: " and the old message. Kinds not tested here keep their
// message.
void note_count(Failure& failure, int N, const std::string& count_place, bool count_read) {
  if (!count_read) return;
  char note[max_message];
  const bool outside = N < 1 || N > 99;
  if (outside &&
      (failure.kind == FailureKind::subscript || failure.kind == FailureKind::invalid_extent)) {
    std::snprintf(note, sizeof note,
                  "%s%sthe number of storeys (N) is %d, outside the limit 1 to 99: %s",
                  count_place.c_str(), count_place.empty() ? "" : " ", N, failure.message);
    // The text is built in `note` first because snprintf may not read failure.message while
    // writing over it.
    std::memcpy(failure.message, note, sizeof failure.message);
    failure.message[sizeof failure.message - 1] = '\0';
  } else if (outside && failure.kind == FailureKind::end_of_file) {
    std::snprintf(note, sizeof note,
                  "%s; the number of storeys (N), read at %s, is %d, outside the limit 1 to 99",
                  failure.message, count_place.c_str(), N);
    std::memcpy(failure.message, note, sizeof failure.message);
    failure.message[sizeof failure.message - 1] = '\0';
  } else if (failure.kind == FailureKind::end_of_file) {
    const char* s = N == 1 ? "" : "s";
    std::snprintf(note, sizeof note,
                  "%s; after N, a building of %d storey%s needs four arrays of %d value%s "
                  "(HE, DELT, AC, AREA) and nine weights (CRAT), each array beginning a record "
                  "of its own",
                  failure.message, N, s, N, s);
    std::memcpy(failure.message, note, sizeof failure.message);
    failure.message[sizeof failure.message - 1] = '\0';
  }
}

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
  // Closed first, so that lines already produced come ahead of the diagnostic.
  run.lines.close_quietly();
  const std::string text = diagnostic_text(failure);
  if (!show(output, text)) (void)show(error, text);
  run.close_inputs();
  run.log.close_quietly();
  return failure_status;
}

}  // namespace dmg
