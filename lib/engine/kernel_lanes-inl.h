// The kernels' work on one storey of many lanes at once, per target: each
// lane is one assessment (a building, or a realisation of one), and every
// operation rounds as the single run rounds it. Included by a kernel's
// source after hwy/foreach_target.h, once for each target it compiles.
//
// Guarded per target, as Highway's -inl headers are.
#if defined(DMG_ENGINE_KERNEL_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DMG_ENGINE_KERNEL_LANES_INL_H_
#undef DMG_ENGINE_KERNEL_LANES_INL_H_
#else
#define DMG_ENGINE_KERNEL_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include "engine/kernel_tables.h"

HWY_BEFORE_NAMESPACE();
namespace dmg::engine {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;
using MF = hn::Mask<DF>;
constexpr std::size_t float_lanes = hn::MaxLanes(DF());

// The running sums are doubles, so each vector of float lanes holds `parts`
// vectors of double lanes: its lower and upper halves, or on the one-lane
// target the one lane.
#if HWY_TARGET == HWY_SCALAR
using DD = hn::Rebind<double, DF>;
constexpr std::size_t parts = 1;
#else
using DD = hn::Repartition<double, DF>;
using DH = hn::Half<DF>;
constexpr std::size_t parts = 2;
#endif
using VD = hn::Vec<DD>;
constexpr std::size_t part_lanes = float_lanes / parts;

// Part p of v's lanes in double, exactly.
HWY_INLINE VD part(VF v, std::size_t p) {
  const DD dd;
#if HWY_TARGET == HWY_SCALAR
  (void)p;
  return hn::PromoteTo(dd, v);
#else
  const DH dh;
  return p == 0 ? hn::PromoteTo(dd, hn::LowerHalf(dh, v)) : hn::PromoteTo(dd, hn::UpperHalf(dh, v));
#endif
}

// Which bands of `bands` hold v: lower <= v < upper, compared in single
// precision; a NaN is in none.
template <int Count>
HWY_INLINE void bands_holding(VF v, const Band (&bands)[Count], MF (&held)[Count]) {
  const DF df;
#pragma GCC unroll 5
  for (int K = 0; K < Count; ++K) {
    held[K] =
        hn::And(hn::Lt(v, hn::Set(df, bands[K].upper)), hn::Ge(v, hn::Set(df, bands[K].lower)));
  }
}

// values[K] for the first band K that holds, values[no_rank] where none
// does: chosen from the last band back, so that the first that holds is the
// one left standing.
template <int Count>
HWY_INLINE VF first_held(const MF (&held)[Count], const float* values) {
  const DF df;
  VF v = hn::Set(df, values[no_rank]);
#pragma GCC unroll 5
  for (int K = Count; K >= 1; --K) v = hn::IfThenElse(held[K - 1], hn::Set(df, values[K]), v);
  return v;
}

// A storey's nine FKRB entries in each lane, from its drift ratio and the
// magnitude of its acceleration, and the lanes where it collapses; with
// `ranks`, the rank of each source (structure, drift, acceleration) as a
// float, 0 where none holds.
HWY_INLINE void rate(const KernelTables& t, VF drift, VF acceleration, VF (&ratio)[components],
                     MF& collapsed, VF* ranks) {
  MF structural[structural_ranks];
  MF by_drift[threshold_ranks];
  MF by_acceleration[threshold_ranks];
  bands_holding(drift, t.structural, structural);
  bands_holding(drift, t.drift, by_drift);
  bands_holding(acceleration, t.acceleration, by_acceleration);
  MF any = structural[0];
  for (int K = 1; K < structural_ranks; ++K) any = hn::Or(any, structural[K]);
  collapsed = hn::Not(any);
  // Unrolled, so that each component's source is a constant.
#pragma GCC unroll 9
  for (int J = 0; J < components; ++J) {
    switch (component_sources[J]) {
      case Source::structure: ratio[J] = first_held(structural, t.ratio[J]); break;
      case Source::drift: ratio[J] = first_held(by_drift, t.ratio[J]); break;
      case Source::acceleration: ratio[J] = first_held(by_acceleration, t.ratio[J]); break;
    }
  }
  if (ranks != nullptr) {
    static constexpr float numbers[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    static_assert(std::size(numbers) == structural_ranks + 1);
    ranks[0] = first_held(structural, numbers);
    ranks[1] = first_held(by_drift, numbers);
    ranks[2] = first_held(by_acceleration, numbers);
  }
}

// The terms of each lane's weighted area ratio t (single) and ratio r:
// t * r in double, exact there, part by part.
HWY_INLINE void terms_of(VF weighted, VF ratio, VD (&terms)[parts]) {
  for (std::size_t p = 0; p < parts; ++p) terms[p] = hn::Mul(part(weighted, p), part(ratio, p));
}

// Each lane in single precision, rounded to nearest, overflow to infinity,
// as a conversion of the single run rounds it.
#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane DemoteTo clamps to the finite range instead.
HWY_INLINE VF demote(VD x) { return hn::Set(DF(), static_cast<float>(hn::GetLane(x))); }
#else
HWY_INLINE hn::Vec<DH> demote(VD x) { return hn::DemoteTo(DH(), x); }
#endif

// One step of each lane's running sum, as add_term takes it: the term added
// in double and the sum rounded back to single. The sums are held as
// doubles, each exactly a single-precision value.
HWY_INLINE VD add_terms(VD sum, VD term) { return hn::PromoteTo(DD(), demote(hn::Add(term, sum))); }

// The lanes' sums as single-precision values.
HWY_INLINE VF sums_of(const VD (&sums)[parts]) {
#if HWY_TARGET == HWY_SCALAR
  return demote(sums[0]);
#else
  return hn::Combine(DF(), demote(sums[1]), demote(sums[0]));
#endif
}

#if HWY_TARGET == HWY_AVX2
// Eight vectors of eight lanes each as their transpose: lane k of rows[j]
// becomes lane j of rows[k].
HWY_INLINE void transpose8(__m256 (&rows)[8]) {
  __m256 t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(rows[k], rows[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(rows[k], rows[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
  }
  for (int k = 0; k < 4; ++k) {
    rows[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    rows[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace dmg::engine
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
