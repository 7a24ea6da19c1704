// The elements that pass a test, listed in order without a branch on the
// test: each one offered is written at the list's end, and the end moves past
// it only when it is kept. Where the outcome is not foreseeable (STRDMG's
// collapses) a store each costs less than a mispredicted branch.
#pragma once

#include "model/shapes.h"

namespace dmg {

// Holds up to max_elements offers.
struct Gathered {
  int at[max_elements];
  int count = 0;

  void offer(int I, bool keep) {
    at[count] = I;
    count += keep ? 1 : 0;
  }
};

}  // namespace dmg
