/*
 * Gives bounds-checked views of one, two or three dimensions, with subscripts from 1, over a flat
 * run of floats. A constructor checks once that the extents fit the storage's capacity; after that
 * each access checks only its subscripts and computes an offset from the base, the first subscript
 * running fastest. Both checks report a fault by raising a failure, so a bad subscript never
 * reaches memory.
 */
#include "driver/arrays.h"

#include <cstdio>

#include "driver/failure.h"

namespace dmg {

namespace {

// The helpers take the view's parts by value: a view whose address never
// escapes stays in registers, and the compiler can see its extents.
void check_extents(RealArray a, const int* extents, int rank) {
  // Must come before the product: an extent of 0 would make it 0 and pass the capacity test.
  for (int d = 0; d < rank; ++d) {
    if (extents[d] < 1) {
      raise_failure(FailureKind::invalid_extent,
                    "array %s: dimension %d has extent %d, upper bound below lower bound 1", a.name,
                    d + 1, extents[d]);
    }
  }
  // Multiplied step by step and stopped at the capacity, so it cannot overflow.
  long long elements = 1;
  // With capacity 100 and extents 50, 3, 4 the product goes 50, 150 and stops there, leaving the 4
  // unused.
  for (int d = 0; d < rank && elements <= a.capacity; ++d) elements *= extents[d];
  if (elements > a.capacity) {
    raise_failure(FailureKind::invalid_extent,
                  "array %s: the extents need more than the %d elements the array has", a.name,
                  a.capacity);
  }
}

[[noreturn]] void out_of_range(const char* name, const int* subscripts, const int* extents,
                               int rank) {
  // Three subscripts of up to 11 characters and two commas take 35, three bounds 38, so 64 holds
  // either without truncation.
  char given[64];
  char bounds[64];
  int used = 0;
  int bounds_used = 0;
  for (int d = 0; d < rank; ++d) {
    const char* comma = d ? "," : "";
    used += std::snprintf(given + used, sizeof given - used, "%s%d", comma, subscripts[d]);
    bounds_used += std::snprintf(bounds + bounds_used, sizeof bounds - bounds_used, "%s1:%d", comma,
                                 extents[d]);
  }
  raise_failure(FailureKind::subscript, "%s(%s) is outside the bounds %s(%s)", name, given, name,
                bounds);
}

// 1 <= i <= n in one comparison: below 1, i - 1 wraps to a huge unsigned.
bool outside(int i, int n) { return static_cast<unsigned>(i - 1) >= static_cast<unsigned>(n); }

}  // namespace

Real1::Real1(const RealArray& storage, int n1) : storage_(storage), n1_(n1) {
  check_extents(storage_, &n1, 1);
}

float& Real1::operator()(int i) const {
  if (outside(i, n1_)) {
    const int subscripts[] = {i};
    const int extents[] = {n1_};
    out_of_range(storage_.name, subscripts, extents, 1);
  }
  return storage_.base[i - 1];
}

Real2::Real2(const RealArray& storage, int n1, int n2) : storage_(storage), n1_(n1), n2_(n2) {
  const int extents[] = {n1, n2};
  check_extents(storage_, extents, 2);
}

float& Real2::operator()(int i, int j) const {
  if (outside(i, n1_) || outside(j, n2_)) {
    const int subscripts[] = {i, j};
    const int extents[] = {n1_, n2_};
    out_of_range(storage_.name, subscripts, extents, 2);
  }
  // With n1_ = 5, element (2,3) lies at offset 1 + 5 * 2 = 11.
  return storage_.base[(i - 1) + n1_ * (j - 1)];
}

// Only j is checked: the caller must stay within the n1_ values that follow the returned pointer.
float* Real2::column(int j) const {
  if (outside(j, n2_)) {
    const int subscripts[] = {1, j};
    const int extents[] = {n1_, n2_};
    out_of_range(storage_.name, subscripts, extents, 2);
  }
  return storage_.base + n1_ * (j - 1);
}

Real3::Real3(const RealArray& storage, int n1, int n2, int n3)
    : storage_(storage), n1_(n1), n2_(n2), n3_(n3) {
  const int extents[] = {n1, n2, n3};
  check_extents(storage_, extents, 3);
}

float& Real3::operator()(int i, int j, int k) const {
  if (outside(i, n1_) || outside(j, n2_) || outside(k, n3_)) {
    const int subscripts[] = {i, j, k};
    const int extents[] = {n1_, n2_, n3_};
    out_of_range(storage_.name, subscripts, extents, 3);
  }
  // With extents 5, 6 and k = 4, element (2,3,4) lies at 1 + 5 * (2 + 6 * 3) = 101. LOGARR's
  // write_group relies on this layout to read a group through one pointer.
  return storage_.base[(i - 1) + n1_ * ((j - 1) + n2_ * (k - 1))];
}

}  // namespace dmg
