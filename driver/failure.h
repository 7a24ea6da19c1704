// A failure stops the run. It is raised where it is found, carrying its kind,
// a message that locates the fault and the chain of active statements, and it
// is reported in one place (report.h).
#pragma once

namespace dmg {

enum class FailureKind {
  end_of_file,
  invalid_input,
  wrong_kind,
  integer_overflow,
  real_overflow,
  subscript,
  invalid_extent,
  input_output,
};

// Short code and title of a kind, as the diagnostic's first line shows them.
const char* failure_code(FailureKind kind);
const char* failure_title(FailureKind kind);

struct Frame {
  const char* routine;
  int statement;
};

constexpr int max_frames = 8;
constexpr int max_message = 640;

struct Failure {
  FailureKind kind;
  char message[max_message];
  Frame chain[max_frames];  // innermost first
  int depth;
};

// Throws a Failure with a printf-style message and the current statement chain.
[[noreturn]] void raise_failure(FailureKind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace dmg
