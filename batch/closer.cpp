/*
 * Collects descriptors in a fixed array and closes them in sorted runs.
 */
#include "batch/closer.h"

#include <unistd.h>

#include <algorithm>

namespace batch {

void Closer::close_later(int fd) {
  held_[count_++] = fd;
  // Flushing when full keeps the next store inside the array.
  if (count_ == most) flush();
}

void Closer::flush() {
  // Sorted, 7, 5, 9, 6 becomes the run 5 to 7 and 9 alone.
  std::sort(held_, held_ + count_);
  for (int k = 0; k < count_;) {
    int end = k + 1;
    while (end < count_ && held_[end] == held_[end - 1] + 1) ++end;
    // A kernel without close_range closes nothing and says so.
    if (end - k == 1 || close_range(static_cast<unsigned>(held_[k]),
                                    static_cast<unsigned>(held_[end - 1]), 0) != 0) {
      for (int j = k; j < end; ++j) close(held_[j]);
    }
    k = end;
  }
  count_ = 0;
}

}  // namespace batch
