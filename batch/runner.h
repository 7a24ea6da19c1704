// The buildings of a slice assessed on a number of threads, each with its own
// Assessor, and handed on in input order as they complete: at most a window
// of rows is in flight, whatever the number of buildings.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/rows.h"

namespace batch {

struct Work {
  const std::vector<Input>* inputs = nullptr;
  std::size_t first = 0;
  std::size_t count = 0;
  bool storeys = false;
  std::string logs;  // the folder the logs go to; empty for none
  int threads = 1;
};

// Calls `take` with each row in input order, on the calling thread; a row
// whose log could not be written comes with `failed` set. Stops early when
// `take` returns false.
void run(
    const Work& work,
    const std::function<bool(std::size_t index, const Row& row, const std::string& failed)>& take);

}  // namespace batch
