// The collapsed storeys of a result table's rows as Python tuples.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A new tuple of the ints `values`, untracked by the garbage collector: ints
// make no cycle, and a million tracked tuples would be walked by every
// collection their allocations set off.
PyObject* int_tuple(const std::int32_t* values, std::size_t count);

// One tuple for each set of collapsed storeys met, shared by the rows whose
// collapses are alike: tuples are immutable, and buildings of few storeys
// collapse in few ways. Past `most` sets a row gets a tuple of its own, and
// once they are held, if fewer rows than that met one again, no row looks.
class CollapseTuples {
 public:
  CollapseTuples() = default;
  CollapseTuples(const CollapseTuples&) = delete;
  CollapseTuples& operator=(const CollapseTuples&) = delete;
  ~CollapseTuples();

  // The tuple of `storeys`, a new reference (null with a Python error set).
  PyObject* tuple(const std::int32_t* storeys, std::size_t count);

  static constexpr std::size_t most = 1024;

 private:
  struct Slot {
    std::uint64_t low = 0, high = 0;  // storey s is bit s - 1
    PyObject* tuple = nullptr;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(2 * most);
  std::size_t held_ = 0;
  std::size_t met_ = 0;  // rows given a set held
};
