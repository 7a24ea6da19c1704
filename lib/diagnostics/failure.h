// A failure stops the run. It is raised where it is found, carrying its kind,
// a message that locates the fault and the chain of active statements, and it
// is reported in one place (report.h).
#pragma once

#include "dmgratio/dmgratio.h"

namespace dmg {

// The kinds the library's callers see, stated once in the public header.
using FailureKind = dmgratio::FailureKind;

// Short code and title of a kind, as the diagnostic's first line shows them.
const char* failure_code(FailureKind kind);
const char* failure_title(FailureKind kind);

struct Frame {
  const char* routine;
  int statement;
};

constexpr int max_frames = 8;
// Room for a path of PATH_MAX in a message; a longer one is shown shortened
// in its middle (ShownPath), so that the text around it always survives.
constexpr int max_shown_path = 4096;
// A message names at most two paths (a data file and what was read in its
// place) around its own few hundred characters.
constexpr int max_message = 2 * max_shown_path + 1024;

struct Failure {
  FailureKind kind;
  char message[max_message];
  Frame chain[max_frames];  // innermost first
  int depth;
};

// A path or other outside text as a message shows it: whole up to
// max_shown_path bytes, else its start and end around "...".
struct ShownPath {
  explicit ShownPath(const char* text);
  const char* c_str() const { return text; }
  char text[max_shown_path + 1];
};

// An item as a message names it: in plain words with its name beside it,
// "the height of storey 2 (HE(2))"; with rank 0, the variable or the whole
// array, "the number of storeys (N)". Cut at `room` bytes.
void item_words(char* out, int room, const char* name, const int* subscripts, int rank);

// Throws a Failure with a printf-style message. Its statement chain is taken
// where it is caught (Statements::take_chain), from the frames it left.
[[noreturn]] void raise_failure(FailureKind kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace dmg
