/*
 * Turns a fault into a thrown Failure and supplies the words that describe it. Two constant tables
 * hold the text: one indexed by the failure's kind, the other searched by an item's name. The
 * helpers write into fixed buffers and cut what does not fit, so describing a fault allocates no
 * strings.
 */
#include "diagnostics/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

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
    {"STOREYS", "storey numbers"},   {"MISSING", "missing value"},
    {"WEIGHTS", "no weights"},
};
// Compares lengths only: entries in the wrong order still pass, and weights must stay the last
// kind for the count to mean anything.
static_assert(std::size(kind_texts) == static_cast<std::size_t>(FailureKind::weights) + 1,
              "a code and a title for every kind");

// The words for each name a message may give; an element's words take its
// subscripts in order. A name not here is shown alone.
struct ItemText {
  const char* name;
  const char* whole;    // the variable, or the array as a whole
  const char* element;  // printf words for one element
};

// Each element text needs as many %d as the array has subscripts, in the order callers pass them:
// FKRB takes the component, then the storey.
constexpr ItemText item_texts[] = {
    {"N", "the number of storeys", nullptr},
    {"FNAME", "the data file's name", nullptr},
    {"HE", "the heights of the storeys", "the height of storey %d"},
    {"DELT", "the displacements of the storeys", "the displacement of storey %d"},
    {"AC", "the accelerations of the storeys", "the acceleration of storey %d"},
    {"AREA", "the floor areas of the storeys", "the floor area of storey %d"},
    {"ARRAT", "the floor-area ratios of the storeys", "the floor-area ratio of storey %d"},
    {"CRAT", "the weights of the components", "the weight of component %d"},
    {"FKRB", "the repair ratios", "the repair ratio of component %d in storey %d"},
};

const ItemText* item_text(const char* name) {
  for (const ItemText& t : item_texts) {
    if (std::strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

}  // namespace

void item_words(char* out, int room, const char* name, const int* subscripts, int rank) {
  const std::size_t size = static_cast<std::size_t>(room);
  char given[64] = "";
  int used = 0;
  for (int d = 0; d < rank; ++d) {
    // Each pass starts on the previous terminator, so subscripts 3 and 2 give "3", then "3,2".
    used += std::snprintf(given + used, sizeof given - used, "%s%d", d ? "," : "", subscripts[d]);
  }
  const ItemText* t = item_text(name);
  // With rank 0 the subscripts are not read.
  if (rank == 0) {
    if (t != nullptr) {
      std::snprintf(out, size, "%s (%s)", t->whole, name);
    } else {
      std::snprintf(out, size, "%s", name);
    }
    return;
  }
  char words[128] = "";
  if (t != nullptr && t->element != nullptr) {
    // The words name as many subscripts as the array has.
    if (rank == 1) std::snprintf(words, sizeof words, t->element, subscripts[0]);
    if (rank == 2) std::snprintf(words, sizeof words, t->element, subscripts[0], subscripts[1]);
  }
  // FKRB with 3 and 2 gives "the repair ratio of component 3 in storey 2 (FKRB(3,2))"; words stays
  // empty for an unlisted name, a plain variable or a rank above 2, leaving just the name and
  // subscripts.
  if (words[0] != '\0') {
    std::snprintf(out, size, "%s (%s(%s))", words, name, given);
  } else {
    std::snprintf(out, size, "%s(%s)", name, given);
  }
}

// The kind indexes the table unchecked, so it must be one of the enumerators.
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
  // With 4096 bytes of room and a gap of 3, head is 2046 and tail 2047, the odd byte going to the
  // end of the path.
  constexpr std::size_t head = (room - (sizeof gap - 1)) / 2;
  constexpr std::size_t tail = room - (sizeof gap - 1) - head;
  std::memcpy(text, path, head);
  std::memcpy(text + head, gap, sizeof gap - 1);
  // The extra byte copied is the path's own terminator.
  std::memcpy(text + head + sizeof gap - 1, path + length - tail, tail + 1);
}

void raise_failure(FailureKind kind, const char* format, ...) {
  Failure failure{};
  failure.kind = kind;
  va_list args;
  va_start(args, format);
  // Formatted before the throw, so arguments may point into frames that unwinding destroys.
  std::vsnprintf(failure.message, sizeof failure.message, format, args);
  va_end(args);
  throw failure;
}

}  // namespace dmg
