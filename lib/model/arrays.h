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

 private:
  RealArray storage_;
  int n1_, n2_, n3_;
};

// The constructors are inline and take no address of their own view, so a
// view lives in registers and its extents are known where it is used.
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

}  // namespace dmg
