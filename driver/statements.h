// The current statement of every active routine. A routine opens a frame on
// entry and moves it along with at(); a failure copies the chain, innermost
// first, so that its diagnostic names every statement out to the driver.
#pragma once

#include "driver/failure.h"

namespace dmg {

class Routine {
 public:
  Routine(const char* name, int entry_statement);
  ~Routine();
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

  // Records the statement about to run.
  void at(int statement);

 private:
  int slot_;
};

// Copies the active frames, innermost first; returns how many were copied.
int snapshot_statements(Frame* out, int capacity);

}  // namespace dmg
