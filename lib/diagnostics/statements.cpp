#include "diagnostics/statements.h"

#include <exception>

namespace dmg {

int Statements::chain(Frame* out, int capacity) const {
  const int depth = depth_ < max_frames ? depth_ : max_frames;
  int count = 0;
  for (int i = depth - 1; i >= 0 && count < capacity; --i) out[count++] = active_[i];
  return count;
}

void Statements::take_chain(Failure& failure) {
  failure.depth = chain(failure.chain, max_frames);
  reset();
}

Routine::Routine(Statements& statements, const char* name, int entry_statement)
    : statements_(statements),
      slot_(statements.depth_),
      failures_at_entry_(std::uncaught_exceptions()) {
  if (slot_ < max_frames) statements_.active_[slot_] = Frame{name, entry_statement};
  ++statements_.depth_;
}

// A frame that a failure leaves stays recorded for its report.
Routine::~Routine() {
  if (std::uncaught_exceptions() == failures_at_entry_) statements_.depth_ = slot_;
}

}  // namespace dmg
