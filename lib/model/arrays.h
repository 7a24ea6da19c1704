// Bounds-checked views of single-precision arrays. Storage is plain data that
// the driver owns; a routine views it with the extents in force, and every
// subscript is checked against them, so that a diagnostic can name HE(100).
#pragma once

namespace dmg {

// A run's array as passed by reference: its name, first element and the
// number of elements the storage really has.
struct RealArray {
  const char* name;
  float* base;
  int capacity;
};

// Every extent is at least 1 and together they fit the storage. Multiplied
// step by step and stopped at the capacity, so it cannot overflow.
inline bool extents_fit(int capacity, const int* extents, int rank) {
  long long elements = 1;
  for (int d = 0; d < rank; ++d) {
    if (extents[d] < 1) return false;
    if (elements <= capacity) elements *= extents[d];
  }
  return elements <= capacity;
}

// Raises the invalid-extent failure for extents that do not fit.
[[noreturn]] void refuse_extents(const RealArray& storage, const int* extents, int rank);

// Raises the subscript failure for element (i) of a view with extent n1, or
// (i,j) of one with n1 and n2, or (i,j,k) of one with n1, n2 and n3. By
// value and out of line, so that the inline checks keep everything else in
// registers.
[[noreturn]] void refuse_subscript(const char* name, int i, int n1);
[[noreturn]] void refuse_subscript(const char* name, int i, int j, int n1, int n2);
[[noreturn]] void refuse_subscript(const char* name, int i, int j, int k, int n1, int n2, int n3);

// Two signed comparisons, which the compiler can match against a loop's
// bounds and drop where the loop keeps i in 1..n.
inline bool outside_extent(int i, int n) { return i < 1 || i > n; }

// Raises the invalid-extent failure unless every extent is at least 1 and
// together they fit the storage. Inline, so that a view's check is a few
// compares where its extents are known.
inline void check_extents(const RealArray& storage, const int* extents, int rank) {
  if (!extents_fit(storage.capacity, extents, rank)) refuse_extents(storage, extents, rank);
}

// Fortran-style views, indices from 1, first index fastest. Giving an extent
// below 1 is the invalid-extent failure; so is viewing more elements than the
// storage holds, which would otherwise reach past the driver's arrays.
class Real1 {
 public:
  Real1(const RealArray& storage, int n1);
  float& operator()(int i) const;
  const char* name() const { return storage_.name; }
  int extent() const { return n1_; }

 private:
  RealArray storage_;
  int n1_;
};

class Real2 {
 public:
  Real2(const RealArray& storage, int n1, int n2);
  float& operator()(int i, int j) const;
  // Element (1,j), with j checked: rows 1..n1 of column j follow it, for a
  // caller that writes a column in place and keeps its rows in range itself.
  float* column(int j) const;

 private:
  RealArray storage_;
  int n1_, n2_;
};

class Real3 {
 public:
  Real3(const RealArray& storage, int n1, int n2, int n3);
  float& operator()(int i, int j, int k) const;
  // Element (1,1,k), with k checked: the n1 * n2 elements of column k
  // follow it, for a caller that reads a column in place.
  float* column(int k) const;

 private:
  RealArray storage_;
  int n1_, n2_, n3_;
};

// The constructors and subscripts are inline and take no address of their own
// view, so a view lives in registers, its extents are known where it is used,
// and a loop over 1..n of a view of extent n needs no check per element.
inline Real1::Real1(const RealArray& storage, int n1) : storage_(storage), n1_(n1) {
  const int extents[] = {n1};
  check_extents(storage, extents, 1);
}

inline Real2::Real2(const RealArray& storage, int n1, int n2)
    : storage_(storage), n1_(n1), n2_(n2) {
  const int extents[] = {n1, n2};
  check_extents(storage, extents, 2);
}

inline Real3::Real3(const RealArray& storage, int n1, int n2, int n3)
    : storage_(storage), n1_(n1), n2_(n2), n3_(n3) {
  const int extents[] = {n1, n2, n3};
  check_extents(storage, extents, 3);
}

inline float& Real1::operator()(int i) const {
  if (outside_extent(i, n1_)) [[unlikely]] {
    refuse_subscript(storage_.name, i, n1_);
  }
  return storage_.base[i - 1];
}

inline float& Real2::operator()(int i, int j) const {
  if (outside_extent(i, n1_) || outside_extent(j, n2_)) [[unlikely]] {
    refuse_subscript(storage_.name, i, j, n1_, n2_);
  }
  return storage_.base[(i - 1) + n1_ * (j - 1)];
}

inline float* Real2::column(int j) const {
  if (outside_extent(j, n2_)) [[unlikely]] {
    refuse_subscript(storage_.name, 1, j, n1_, n2_);
  }
  const int first = n1_ * (j - 1);
  return storage_.base + first;
}

inline float& Real3::operator()(int i, int j, int k) const {
  if (outside_extent(i, n1_) || outside_extent(j, n2_) || outside_extent(k, n3_)) [[unlikely]] {
    refuse_subscript(storage_.name, i, j, k, n1_, n2_, n3_);
  }
  return storage_.base[(i - 1) + n1_ * ((j - 1) + n2_ * (k - 1))];
}

inline float* Real3::column(int k) const {
  if (outside_extent(k, n3_)) [[unlikely]] {
    refuse_subscript(storage_.name, 1, 1, k, n1_, n2_, n3_);
  }
  const int first = n1_ * n2_ * (k - 1);
  return storage_.base + first;
}

}  // namespace dmg
