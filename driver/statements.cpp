#include "driver/statements.h"

namespace dmg {

namespace {

// Calls nest at most three deep (driver, routine, nothing below), so the
// fixed stack never fills; a deeper frame would only be left unrecorded.
Frame active[max_frames];
int active_depth = 0;

}  // namespace

Routine::Routine(const char* name, int entry_statement) : slot_(active_depth) {
  if (slot_ < max_frames) active[slot_] = Frame{name, entry_statement};
  ++active_depth;
}

Routine::~Routine() { active_depth = slot_; }

void Routine::at(int statement) {
  if (slot_ < max_frames) active[slot_].statement = statement;
}

int snapshot_statements(Frame* out, int capacity) {
  int depth = active_depth < max_frames ? active_depth : max_frames;
  int count = 0;
  for (int i = depth - 1; i >= 0 && count < capacity; --i) out[count++] = active[i];
  return count;
}

}  // namespace dmg
