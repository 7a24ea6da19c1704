// The engine's calls from Python: their options, and Ctrl-C as the
// engine's cancellation hook.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

#include "dmgratio/engine.h"

namespace py = pybind11;

// The engine's cancellation hook for a call made from Python: Ctrl-C, seen
// by Python's own signal handler, stops the call; the KeyboardInterrupt it
// raises is left set for the caller to throw once the workers are stopped.
struct Interrupt {
  bool raised = false;
  std::function<bool()> hook() {
    return [this] {
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() != 0) raised = true;
      return raised;
    };
  }
};

inline dmgratio::EngineOptions options(std::uint64_t threads, Interrupt& interrupt) {
  dmgratio::EngineOptions o;
  o.threads = dmgratio::capped_threads(threads);
  o.cancelled = interrupt.hook();
  return o;
}
