/*
 * Hands over the frames a failure left recorded, then empties the stack.
 */
#include "diagnostics/statements.h"

namespace dmg {

int Statements::chain(Frame* out, int capacity) const {
  // depth_ also counts frames beyond the array, which were never recorded.
  const int depth = depth_ < max_frames ? depth_ : max_frames;
  int count = 0;
  for (int i = depth - 1; i >= 0 && count < capacity; --i) out[count++] = active_[i];
  return count;
}

void Statements::take_chain(Failure& failure) {
  failure.depth = chain(failure.chain, max_frames);
  reset();
}

}  // namespace dmg
