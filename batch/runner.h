// The files of a slice assessed by the library's engine and handed on in
// list order, with their logs written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "batch/rows.h"
#include "dmgratio/engine.h"

namespace batch {

struct Work {
  dmgratio::PathSource* paths = nullptr;
  bool storeys = false;
  std::string logs;                    // the folder the logs go to; empty for none
  dmgratio::Engine* engine = nullptr;  // the run's
};

// Calls `take` with each row in list order, on the calling thread; a row
// whose log could not be written comes with `failed` set. Stops early when
// `take` returns false.
void run(
    const Work& work,
    const std::function<bool(std::size_t index, const Row& row, const std::string& failed)>& take);

}  // namespace batch
