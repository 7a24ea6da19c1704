/*
 * Turns a view's failed extent or subscript check into a raised failure whose text names the
 * array. The refuse_subscript overloads pack their values into arrays, so one formatter serves
 * one, two and three dimensions.
 */
#include "model/arrays.h"

#include <cstdio>

#include "diagnostics/failure.h"

namespace dmg {

namespace {

[[noreturn]] void invalid_extents(const char* name, int capacity, const int* extents, int rank) {
  char array[160];
  item_words(array, sizeof array, name, nullptr, 0);
  for (int d = 0; d < rank; ++d) {
    if (extents[d] < 1) {
      raise_failure(FailureKind::invalid_extent,
                    "%s: dimension %d has extent %d, upper bound below lower bound 1", array, d + 1,
                    extents[d]);
    }
  }
  // With no extent below 1, the product must be what failed: 9 by 100 needs 900 elements and does
  // not fit a capacity of 891.
  raise_failure(FailureKind::invalid_extent,
                "%s: the extents need more than the %d elements the array has", array, capacity);
}

[[noreturn]] void out_of_range(const char* name, const int* subscripts, const int* extents,
                               int rank) {
  char element[192];
  item_words(element, sizeof element, name, subscripts, rank);
  // Three positive extents of up to ten digits, with their "1:" and commas, take at most 38
  // characters, so bounds_used stays inside the buffer. Extents 9 and 20 give "1:9,1:20".
  char bounds[64];
  int bounds_used = 0;
  for (int d = 0; d < rank; ++d) {
    const char* comma = d ? "," : "";
    bounds_used += std::snprintf(bounds + bounds_used, sizeof bounds - bounds_used, "%s1:%d", comma,
                                 extents[d]);
  }
  raise_failure(FailureKind::subscript, "%s is outside the bounds %s(%s)", element, name, bounds);
}

}  // namespace

void refuse_extents(const RealArray& storage, const int* extents, int rank) {
  invalid_extents(storage.name, storage.capacity, extents, rank);
}

void refuse_subscript(const char* name, int i, int n1) {
  const int subscripts[] = {i};
  const int extents[] = {n1};
  out_of_range(name, subscripts, extents, 1);
}

void refuse_subscript(const char* name, int i, int j, int n1, int n2) {
  const int subscripts[] = {i, j};
  const int extents[] = {n1, n2};
  out_of_range(name, subscripts, extents, 2);
}

void refuse_subscript(const char* name, int i, int j, int k, int n1, int n2, int n3) {
  const int subscripts[] = {i, j, k};
  const int extents[] = {n1, n2, n3};
  out_of_range(name, subscripts, extents, 3);
}

}  // namespace dmg
