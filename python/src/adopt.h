// A vector's data handed to numpy without a copy: the array owns it.
#pragma once

#include <pybind11/numpy.h>

#include <utility>
#include <vector>

template <typename T>
pybind11::array_t<T> adopt(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape) {
  auto* held = new std::vector<T>(std::move(values));
  pybind11::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pybind11::array_t<T>(std::move(shape), held->data(), owner);
}

// One-dimensional, as long as the vector.
template <typename T>
pybind11::array_t<T> adopt(std::vector<T>&& values) {
  const auto size = static_cast<pybind11::ssize_t>(values.size());
  return adopt(std::move(values), {size});
}
