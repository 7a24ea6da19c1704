/*
 * Turns a detected fault into a thrown Failure that carries its own copy of the message and the
 * active statements, and maps each kind to its code and title.
 */
#include "driver/failure.h"

#include <cstdarg>
#include <cstdio>

#include "driver/statements.h"

namespace dmg {

namespace {

struct KindText {
  const char* code;
  const char* title;
};

// Indexed by FailureKind.
constexpr KindText kind_texts[] = {
    {"EOF", "end of file"},          {"INPUT", "invalid input"},
    {"KIND", "wrong kind of value"}, {"INTOVF", "integer overflow"},
    {"REALOVF", "real overflow"},    {"SUBSCRIPT", "subscript out of range"},
    {"EXTENT", "invalid extent"},    {"IO", "input/output failure"},
};

}  // namespace

// The lookup has no range check, so the table's rows must keep the enum's order: subscript is 5
// and picks the sixth.
const char* failure_code(FailureKind kind) { return kind_texts[static_cast<int>(kind)].code; }

const char* failure_title(FailureKind kind) { return kind_texts[static_cast<int>(kind)].title; }

void raise_failure(FailureKind kind, const char* format, ...) {
  Failure failure{};
  failure.kind = kind;
  va_list args;
  va_start(args, format);
  // A longer message is cut to fit, still terminated.
  std::vsnprintf(failure.message, sizeof failure.message, format, args);
  va_end(args);
  failure.depth = snapshot_statements(failure.chain, max_frames);
  throw failure;
}

}  // namespace dmg
