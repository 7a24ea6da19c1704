#include "collapses.h"

PyObject* int_tuple(const std::int32_t* values, std::size_t count) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(count));
  if (t == nullptr) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* v = PyLong_FromLong(values[k]);
    if (v == nullptr) {
      Py_DECREF(t);
      return nullptr;
    }
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), v);
  }
  PyObject_GC_UnTrack(t);
  return t;
}

CollapseTuples::~CollapseTuples() {
  for (const Slot& s : slots_) Py_XDECREF(s.tuple);
}

PyObject* CollapseTuples::tuple(const std::int32_t* storeys, std::size_t count) {
  // Full of sets seldom met again: the rest are likely new too.
  if (held_ == most && met_ < most) return int_tuple(storeys, count);
  // The set as a mask, which names it only when the storeys rise, each
  // within the mask's 128 bits.
  std::uint64_t low = 0, high = 0;
  std::int32_t last = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int32_t s = storeys[k];
    if (s <= last || s > 128) return int_tuple(storeys, count);
    last = s;
    if (s <= 64) {
      low |= std::uint64_t{1} << (s - 1);
    } else {
      high |= std::uint64_t{1} << (s - 65);
    }
  }
  // The product's top bits, which every bit of the mask reaches.
  static_assert(2 * most == 2048);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at =
      static_cast<std::size_t>(((low ^ (high * 0xC2B2AE3D27D4EB4Fu)) * 0x9E3779B97F4A7C15u) >> 53);
  for (;; at = (at + 1) & mask) {
    Slot& s = slots_[at];
    if (s.tuple == nullptr) break;
    if (s.low == low && s.high == high) {
      ++met_;
      Py_INCREF(s.tuple);
      return s.tuple;
    }
  }
  PyObject* t = int_tuple(storeys, count);
  if (t == nullptr || held_ == most) return t;
  slots_[at] = {low, high, t};
  ++held_;
  Py_INCREF(t);
  return t;
}
