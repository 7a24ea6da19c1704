#include "diagnostics/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

const char* failure_code(FailureKind kind) { return kind_texts[static_cast<int>(kind)].code; }

const char* failure_title(FailureKind kind) { return kind_texts[static_cast<int>(kind)].title; }

ShownPath::ShownPath(const char* path) {
  constexpr std::size_t room = max_shown_path;
  const std::size_t length = std::strlen(path);
  if (length <= room) {
    std::memcpy(text, path, length + 1);
    return;
  }
  constexpr char gap[] = "...";
  constexpr std::size_t head = (room - (sizeof gap - 1)) / 2;
  constexpr std::size_t tail = room - (sizeof gap - 1) - head;
  std::memcpy(text, path, head);
  std::memcpy(text + head, gap, sizeof gap - 1);
  std::memcpy(text + head + sizeof gap - 1, path + length - tail, tail + 1);
}

void raise_failure(FailureKind kind, const char* format, ...) {
  Failure failure{};
  failure.kind = kind;
  va_list args;
  va_start(args, format);
  std::vsnprintf(failure.message, sizeof failure.message, format, args);
  va_end(args);
  throw failure;
}

}  // namespace dmg
