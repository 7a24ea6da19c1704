// The current statement of every active routine of one run. A routine opens a
// frame on entry and moves it along with at(); when a failure unwinds through
// the frames they stay as they were, so that the place that reports it can
// read the chain where the failure was raised, innermost first.
#pragma once

#include <exception>

#include "diagnostics/failure.h"

namespace dmg {

class Statements {
 public:
  // The active frames, innermost first: the chain of the failure being
  // reported, while it unwinds or after it was caught.
  int chain(Frame* out, int capacity) const;
  // Takes the chain into a caught failure and starts afresh for the next run.
  void take_chain(Failure& failure);
  void reset() { depth_ = 0; }

 private:
  friend class Routine;
  // Calls nest at most three deep (driver, routine, nothing below), so the
  // fixed stack never fills; a deeper frame would only be left unrecorded.
  Frame active_[max_frames] = {};
  int depth_ = 0;
};

class Routine {
 public:
  // Inline: every routine opens one, and a call each way would cost more
  // than the frame's own few stores.
  Routine(Statements& statements, const char* name, int entry_statement)
      : statements_(statements),
        slot_(statements.depth_),
        failures_at_entry_(std::uncaught_exceptions()),
        statement_(&unrecorded_) {
    if (slot_ < max_frames) {
      statements_.active_[slot_] = Frame{name, entry_statement};
      statement_ = &statements_.active_[slot_].statement;
    }
    ++statements_.depth_;
  }
  // A frame that a failure leaves stays recorded for its report.
  ~Routine() {
    if (std::uncaught_exceptions() == failures_at_entry_) statements_.depth_ = slot_;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

  // Records the statement about to run: one store, as loops move it along.
  void at(int statement) { *statement_ = statement; }

 private:
  Statements& statements_;
  int slot_;
  int failures_at_entry_;  // failures in flight when the frame was opened
  int* statement_;         // the frame's statement, or unrecorded_ past max_frames
  int unrecorded_ = 0;
};

}  // namespace dmg
