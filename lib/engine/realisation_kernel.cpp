// Realisations in lanes: what they share is worked once per building (the
// area ratios and each term's weighted area ratio t = ARRAT(I) * CRAT(J)),
// and then a group of realisations storey by storey, one realisation a
// lane, each lane's total its own chain in the single run's order.
#include "engine/realisation_kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "engine/kernel_tables.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/realisation_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/kernel_lanes-inl.h"

#if HWY_ONCE
#include "engine/kernel_dispatch.h"
#endif

HWY_BEFORE_NAMESPACE();
namespace dmg::engine {
namespace HWY_NAMESPACE {

namespace {

// Realisations a group holds: enough vectors of lanes that their chains
// hide each other's latency.
constexpr std::size_t group = 32;
constexpr std::size_t vectors = group / float_lanes;
static_assert(group % float_lanes == 0);

#if HWY_TARGET == HWY_AVX2
// On AVX2 each lane's term is looked up in a table of the storey's terms, t *
// FKRB for every rank of the component, by a count of the band limits its
// value reaches: two permutes of the terms' 32-bit halves and an interleave,
// where the ratio would be chosen by blends, widened and multiplied. The
// products are the ones the run forms, worked once a building. A count is a
// rank only while each band's lower limit is the next band's upper one.
#define DMG_TERMS_BY_COUNT 1
using DU = hn::RebindToUnsigned<DF>;
using VU = hn::Vec<DU>;
constexpr std::size_t slots = float_lanes;
// A count of 0 to ranks + 1 limits: none below the lowest, rank K at
// ranks + 1 - K, none at or above the highest.
static_assert(structural_ranks + 2 <= slots);
#endif

#ifndef DMG_TERMS_BY_COUNT
struct Limits {};
#endif

// What every realisation of the building shares.
struct Shared {
  int n;
  float heights[max_elements];
  // t = ARRAT(I) * CRAT(J) in single precision, held in double (exactly).
  double weighted[max_elements][components];
#ifdef DMG_TERMS_BY_COUNT
  // Storey I's terms by count, their low and high 32-bit halves apart.
  struct Terms {
    HWY_ALIGN std::uint32_t low[components][slots];
    HWY_ALIGN std::uint32_t high[components][slots];
  };
  Terms terms[max_elements];
#endif
};

#ifdef DMG_TERMS_BY_COUNT
// The band limits highest first, when every band's lower limit is the next
// one's upper limit.
template <int Count>
bool limits_of(const Band (&bands)[Count], float (&limits)[Count + 1]) {
  limits[0] = bands[0].upper;
  for (int K = 0; K < Count; ++K) {
    limits[K + 1] = bands[K].lower;
    if (K + 1 < Count && std::bit_cast<std::uint32_t>(bands[K + 1].upper) !=
                             std::bit_cast<std::uint32_t>(bands[K].lower)) {
      return false;
    }
    if (!(bands[K].lower <= bands[K].upper)) return false;
  }
  return true;
}

struct Limits {
  float structural[structural_ranks + 1];
  float drift[threshold_ranks + 1];
  float acceleration[threshold_ranks + 1];
  bool counted;  // every set of bands contiguous
};

Limits limits_of(const KernelTables& t) {
  Limits l{};
  l.counted = limits_of(t.structural, l.structural) && limits_of(t.drift, l.drift) &&
              limits_of(t.acceleration, l.acceleration);
  return l;
}

// Storey I's terms by count for component J, ranked over `ranks` bands.
void fill_terms(double weighted, const float* ratios, int ranks, std::uint32_t* low,
                std::uint32_t* high) {
  for (int c = 0; c < static_cast<int>(slots); ++c) {
    const int K = c >= 1 && c <= ranks ? ranks + 1 - c : no_rank;
    const double term = weighted * static_cast<double>(ratios[K]);
    const auto bits = std::bit_cast<std::uint64_t>(term);
    low[c] = static_cast<std::uint32_t>(bits);
    high[c] = static_cast<std::uint32_t>(bits >> 32);
  }
}
#endif

Shared shared_of(const KernelTables& t, const Prepared& b) {
  Shared s;
  s.n = b.n;
  float total = 0.0f;
  for (int i = 0; i < b.n; ++i) total = total + b.areas[i];
  for (int i = 0; i < b.n; ++i) {
    const float area_ratio = b.areas[i] / total;
    s.heights[i] = b.heights[i];
    for (int J = 0; J < components; ++J) {
      const float weighted = area_ratio * b.weights[J];
      s.weighted[i][J] = static_cast<double>(weighted);
#ifdef DMG_TERMS_BY_COUNT
      const int ranks =
          component_sources[J] == Source::structure ? structural_ranks : threshold_ranks;
      fill_terms(s.weighted[i][J], t.ratio[J], ranks, s.terms[i].low[J], s.terms[i].high[J]);
#endif
    }
  }
  (void)t;
  return s;
}

#ifdef DMG_TERMS_BY_COUNT
// How many of `limits` each lane's value reaches (v >= limit); a NaN
// reaches none.
template <int Count>
HWY_INLINE VU count_reached(VF v, const float (&limits)[Count]) {
  const DF df;
  const DU du;
  // A mask reached is all ones, -1, so subtracting it counts one.
  VU sum = hn::Zero(du);
#pragma GCC unroll 6
  for (int k = 0; k < Count; ++k) {
    sum = hn::Sub(sum, hn::BitCast(du, hn::VecFromMask(df, hn::Ge(v, hn::Set(df, limits[k])))));
  }
  return sum;
}

// Each lane's term from a table by count, in two vectors of doubles: lanes
// 0, 1, 4, 5 and 2, 3, 6, 7 (the interleave works within 128-bit blocks).
HWY_INLINE void term_by_count(const std::uint32_t* low, const std::uint32_t* high, VU count,
                              VD (&term)[parts]) {
  const DU du;
  const DD dd;
  const auto index = hn::IndicesFromVec(du, count);
  const VU lows = hn::TableLookupLanes(hn::Load(du, low), index);
  const VU highs = hn::TableLookupLanes(hn::Load(du, high), index);
  term[0] = hn::BitCast(dd, hn::InterleaveLower(du, lows, highs));
  term[1] = hn::BitCast(dd, hn::InterleaveUpper(du, lows, highs));
}

// A storey's counts of the limits each lane's value reaches, by source, into
// counts[source][v], and the lanes where it collapses: where the drift
// reaches the highest structural limit or not the lowest.
HWY_INLINE void counts_of(const Limits& l, VF drift, VF acceleration,
                          std::uint32_t (&counts)[3][vectors][float_lanes], std::size_t v,
                          MF& collapsed) {
  const DF df;
  const DU du;
  hn::Store(count_reached(drift, l.structural), du, counts[0][v]);
  hn::Store(count_reached(drift, l.drift), du, counts[1][v]);
  hn::Store(count_reached(acceleration, l.acceleration), du, counts[2][v]);
  collapsed = hn::Or(hn::Ge(drift, hn::Set(df, l.structural[0])),
                     hn::Not(hn::Ge(drift, hn::Set(df, l.structural[structural_ranks]))));
}
#endif

#if HWY_TARGET == HWY_AVX2
// Eight rows of n >= 8 values, row r's value i at rows[r * n + i], into
// columns: value i of row r at into[i * group + r]. Eight values at a time,
// the last eight overlapping those before.
HWY_INLINE void transpose_rows(const float* rows, int n, float* into) {
  for (int i = 0;; i = std::min(i + 8, n - 8)) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(rows + k * n + i);
    transpose8(r);
    for (int k = 0; k < 8; ++k) _mm256_store_ps(into + (i + k) * group, r[k]);
    if (i == n - 8) return;
  }
}
#endif

// Realisations first .. first + count of `in`, storey by storey: value I of
// lane l at [I][l]; lanes past the last realisation hold zeros.
void take_group(const Realisations& in, std::size_t first, std::size_t count,
                float (&displacements)[max_elements][group],
                float (&accelerations)[max_elements][group]) {
  const int n = in.building.n;
  const auto row = static_cast<std::size_t>(n);
  for (std::size_t l = 0; l < group; ++l) {
#if HWY_TARGET == HWY_AVX2
    // Eight whole realisations of eight storeys or more: transposed eight
    // by eight.
    if (l % float_lanes == 0 && l + float_lanes <= count && n >= 8) {
      transpose_rows(in.displacements + (first + l) * row, n, &displacements[0][l]);
      transpose_rows(in.accelerations + (first + l) * row, n, &accelerations[0][l]);
      l += float_lanes - 1;
      continue;
    }
#endif
    if (l < count) {
      const float* d = in.displacements + (first + l) * row;
      const float* a = in.accelerations + (first + l) * row;
      for (int i = 0; i < n; ++i) {
        displacements[i][l] = d[i];
        accelerations[i][l] = a[i];
      }
    } else {
      for (int i = 0; i < n; ++i) displacements[i][l] = accelerations[i][l] = 0.0f;
    }
  }
}

// Realisations first .. first + count of `in`, count at most `group`;
// false when one of their demands is NaN.
bool assess_group(const KernelTables& t, const Limits& limits, const Shared& s,
                  const Realisations& in, const RealisationsAssessed& out, std::size_t first,
                  std::size_t count) {
  const DF df;
  const DD dd;
  const int n = s.n;
  const auto row = static_cast<std::size_t>(n);
  (void)t;
  (void)limits;
  // The group's demands, storey by storey; lanes past the last realisation
  // hold zeros and are never stored.
  HWY_ALIGN float displacements[max_elements][group];
  HWY_ALIGN float accelerations[max_elements][group];
  take_group(in, first, count, displacements, accelerations);

  VD sum[vectors][parts];
  for (auto& p : sum) std::fill(std::begin(p), std::end(p), hn::Zero(dd));
  HWY_ALIGN float collapsed[max_elements][group];
  MF any = hn::FirstN(df, 0);
  MF nan = any;
#ifdef DMG_TERMS_BY_COUNT
  const DU du;
  // Each source's counts, a vector of lanes at a time.
  HWY_ALIGN std::uint32_t counts[3][vectors][float_lanes];
#else
  HWY_ALIGN double terms[components][vectors][parts][part_lanes];
#endif
  for (int i = 0; i < n; ++i) {
    const VF height = hn::Set(df, s.heights[i]);
    for (std::size_t v = 0; v < vectors; ++v) {
      const std::size_t at = v * float_lanes;
      const VF displacement = hn::Load(df, &displacements[i][at]);
      const VF signed_acceleration = hn::Load(df, &accelerations[i][at]);
      // NaN where either is, and where infinities of both signs meet, which
      // only sends the caller to look.
      nan = hn::Or(nan, hn::IsNaN(hn::Add(displacement, signed_acceleration)));
      const VF drift = hn::Abs(hn::Div(displacement, height));
      const VF acceleration = hn::Abs(signed_acceleration);
      MF collapses;
#ifdef DMG_TERMS_BY_COUNT
      counts_of(limits, drift, acceleration, counts, v, collapses);
#else
      VF ratio[components];
      rate(t, drift, acceleration, ratio, collapses, nullptr);
      for (int J = 0; J < components; ++J) {
        const VD weighted = hn::Set(dd, s.weighted[i][J]);
        for (std::size_t p = 0; p < parts; ++p) {
          hn::Store(hn::Mul(weighted, part(ratio[J], p)), dd, terms[J][v][p]);
        }
      }
#endif
      any = hn::Or(any, collapses);
      hn::Store(hn::VecFromMask(df, collapses), df, &collapsed[i][at]);
    }
#ifdef DMG_TERMS_BY_COUNT
    // Each term looked up where it is added.
    const Shared::Terms& table = s.terms[i];
    for (int J = 0; J < components; ++J) {
      const auto source = static_cast<std::size_t>(component_sources[J]);
      for (std::size_t v = 0; v < vectors; ++v) {
        VD term[parts];
        term_by_count(table.low[J], table.high[J], hn::Load(du, counts[source][v]), term);
        for (std::size_t p = 0; p < parts; ++p) sum[v][p] = add_terms(sum[v][p], term[p]);
      }
    }
#else
    for (int J = 0; J < components; ++J) {
      for (std::size_t v = 0; v < vectors; ++v) {
        for (std::size_t p = 0; p < parts; ++p) {
          sum[v][p] = add_terms(sum[v][p], hn::Load(dd, terms[J][v][p]));
        }
      }
    }
#endif
  }

  HWY_ALIGN float sums[group];
  for (std::size_t v = 0; v < vectors; ++v) {
#ifdef DMG_TERMS_BY_COUNT
    // Back in lane order from the interleave's.
    HWY_ALIGN float interleaved[float_lanes];
    hn::Store(sums_of(sum[v]), df, interleaved);
    static constexpr std::size_t lane_of[] = {0, 1, 4, 5, 2, 3, 6, 7};
    static_assert(std::size(lane_of) == float_lanes);
    for (std::size_t k = 0; k < float_lanes; ++k)
      sums[v * float_lanes + lane_of[k]] = interleaved[k];
#else
    hn::Store(sums_of(sum[v]), df, sums + v * float_lanes);
#endif
  }
  std::copy(sums, sums + count, out.ratios + first);
  std::uint8_t* flags = out.collapsed + first * row;
  if (hn::AllFalse(df, any)) {
    std::memset(flags, 0, count * row);
  } else {
    for (std::size_t l = 0; l < count; ++l, flags += row) {
      for (int i = 0; i < n; ++i) {
        flags[i] = static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(collapsed[i][l]) != 0);
      }
    }
  }
  return hn::AllFalse(df, nan);
}

}  // namespace

bool assess_realisation_groups(const KernelTables& t, const Realisations& in,
                               const RealisationsAssessed& out) {
#ifdef DMG_TERMS_BY_COUNT
  const Limits l = limits_of(t);
  if (!l.counted) return assess_realisations_reference(in, out);
#else
  const Limits l{};
#endif
  const Shared s = shared_of(t, in.building);
  bool numbers = true;
  for (std::size_t first = 0; first < in.count; first += group) {
    numbers &= assess_group(t, l, s, in, out, first, std::min(group, in.count - first));
  }
  return numbers;
}

#undef DMG_TERMS_BY_COUNT

}  // namespace HWY_NAMESPACE
}  // namespace dmg::engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dmg::engine {

bool assess_realisations(const Realisations& in, const RealisationsAssessed& out,
                         std::int64_t target) {
  const KernelTables t = kernel_tables();
  if (!t.shared_limits) return assess_realisations_reference(in, out);
  using Groups = decltype(&HWY_STATIC_DISPATCH(assess_realisation_groups));
  static constexpr Version<Groups> versions[] = DMG_KERNEL_VERSIONS(assess_realisation_groups);
  return version_for(target, versions)(t, in, out);
}

}  // namespace dmg::engine
#endif
