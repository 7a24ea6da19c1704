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
  raise_failure(FailureKind::invalid_extent,
                "%s: the extents need more than the %d elements the array has", array, capacity);
}

// Callers copy the subscripts and extents into arrays of their own: taking
// the address of a subscript or of the view would keep them out of registers.
[[noreturn]] void out_of_range(const char* name, const int* subscripts, const int* extents,
                               int rank) {
  char element[192];
  item_words(element, sizeof element, name, subscripts, rank);
  char bounds[64];
  int bounds_used = 0;
  for (int d = 0; d < rank; ++d) {
    const char* comma = d ? "," : "";
    bounds_used += std::snprintf(bounds + bounds_used, sizeof bounds - bounds_used, "%s1:%d", comma,
                                 extents[d]);
  }
  raise_failure(FailureKind::subscript, "%s is outside the bounds %s(%s)", element, name, bounds);
}

// Two signed comparisons, which the compiler can match against a loop's
// bounds and drop where the loop keeps i in 1..n.
bool outside(int i, int n) { return i < 1 || i > n; }

}  // namespace

void refuse_extents(const RealArray& storage, const int* extents, int rank) {
  invalid_extents(storage.name, storage.capacity, extents, rank);
}

float& Real1::operator()(int i) const {
  if (outside(i, n1_)) {
    const int subscripts[] = {i};
    const int extents[] = {n1_};
    out_of_range(storage_.name, subscripts, extents, 1);
  }
  return storage_.base[i - 1];
}

float& Real2::operator()(int i, int j) const {
  if (outside(i, n1_) || outside(j, n2_)) {
    const int subscripts[] = {i, j};
    const int extents[] = {n1_, n2_};
    out_of_range(storage_.name, subscripts, extents, 2);
  }
  return storage_.base[(i - 1) + n1_ * (j - 1)];
}

float* Real2::column(int j) const {
  if (outside(j, n2_)) {
    const int subscripts[] = {1, j};
    const int extents[] = {n1_, n2_};
    out_of_range(storage_.name, subscripts, extents, 2);
  }
  const int first = n1_ * (j - 1);
  return storage_.base + first;
}

float& Real3::operator()(int i, int j, int k) const {
  if (outside(i, n1_) || outside(j, n2_) || outside(k, n3_)) {
    const int subscripts[] = {i, j, k};
    const int extents[] = {n1_, n2_, n3_};
    out_of_range(storage_.name, subscripts, extents, 3);
  }
  return storage_.base[(i - 1) + n1_ * ((j - 1) + n2_ * (k - 1))];
}

}  // namespace dmg
