// The fast path: buildings side by side, one building a SIMD lane, a group
// of them storey by storey. A building's total is a chain of dependent
// rounded additions in a fixed order that decides its last bits; each lane
// keeps its own chain in that order, and the lanes' chains are taken
// together. Highway compiles the lanes for each target; the best the CPU
// runs is taken.
#include "engine/kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/kernel_tables.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/kernel.cpp"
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

// Buildings a group holds: enough vectors of lanes that their chains hide
// each other's latency.
constexpr std::size_t group = 32;
constexpr std::size_t vectors = group / float_lanes;
static_assert(group % float_lanes == 0);

// A lane past its building's last storey adds -0.0, which leaves every sum
// as it was, a -0.0 sum included (+0.0 would turn it into +0.0); its areas
// are -0.0 for the same reason.
constexpr float idle = -0.0f;

bool wants_storeys(const Assessed& a) {
  return a.drift_ratios != nullptr || a.area_ratios != nullptr || a.ranks != nullptr ||
         a.ratios != nullptr;
}

// A group's values in lane order, storey by storey.
struct Lanes {
  float (*areas)[group];
  float (*heights)[group];
  float (*displacements)[group];
  float (*accelerations)[group];
  float (*weights)[group];
};

// The plain way: lane by lane, storey by storey; past a building's last
// storey, values that rate as no damage and areas that add nothing.
void copy_lanes(const Prepared* const* lane, const std::int32_t* n, std::size_t count, int most,
                const Lanes& to) {
  for (std::size_t l = 0; l < group; ++l) {
    int i = 0;
    if (l < count) {
      const Prepared& b = *lane[l];
      for (; i < n[l]; ++i) {
        to.areas[i][l] = b.areas[i];
        to.heights[i][l] = b.heights[i];
        to.displacements[i][l] = b.displacements[i];
        to.accelerations[i][l] = b.accelerations[i];
      }
      for (int J = 0; J < components; ++J) to.weights[J][l] = b.weights[J];
    } else {
      for (int J = 0; J < components; ++J) to.weights[J][l] = 0.0f;
    }
    for (; i < most; ++i) {
      to.areas[i][l] = idle;
      to.heights[i][l] = 1.0f;
      to.displacements[i][l] = 0.0f;
      to.accelerations[i][l] = 0.0f;
    }
  }
}

#if HWY_TARGET == HWY_AVX2
// The same as copy_lanes, eight lanes by eight storeys at a time: each
// lane's storeys loaded as they stand, the loads masked to its own storeys
// (so that nothing past a building's columns is read), then transposed into
// storey order.
void transpose_lanes(const Prepared* const* lane, const std::int32_t* n, std::size_t count,
                     int most, const Lanes& to) {
  constexpr int columns = 4;  // areas, heights, displacements, accelerations
  const float* from[columns + 1][group];
  for (std::size_t l = 0; l < group; ++l) {
    // A lane past `count` loads nothing: its mask is empty.
    const Prepared& b = *lane[l < count ? l : 0];
    const float* const of[columns + 1] = {b.areas, b.heights, b.displacements, b.accelerations,
                                          b.weights};
    for (int c = 0; c <= columns; ++c) from[c][l] = of[c];
  }
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f);
  float(*const into[columns])[group] = {to.areas, to.heights, to.displacements, to.accelerations};
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t at = v * float_lanes;
    const __m256i storeys = _mm256_load_si256(reinterpret_cast<const __m256i*>(n + at));
    for (int first = 0; first < most; first += 8) {
      __m256i masks[8];
      for (int k = 0; k < 8; ++k) {
        masks[k] = _mm256_cmpgt_epi32(_mm256_set1_epi32(n[at + k] - first), iota);
      }
      const int rows = std::min(8, most - first);
      for (int c = 0; c < columns; ++c) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm256_maskload_ps(from[c][at + k] + first, masks[k]);
        transpose8(r);
        for (int s = 0; s < rows; ++s) {
          const int i = first + s;
          // Past a lane's last storey the load left +0.0.
          const __m256 past =
              _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(i + 1), storeys));
          __m256 x = r[s];
          if (c == 0) x = _mm256_or_ps(x, _mm256_and_ps(past, sign));
          if (c == 1) x = _mm256_blendv_ps(x, one, past);
          _mm256_store_ps(&into[c][i][at], x);
        }
      }
    }
    // Weights: the first eight transposed, the ninth lane by lane.
    static_assert(components == 9);
    __m256 r[8];
    for (int k = 0; k < 8; ++k) {
      r[k] = at + k < count ? _mm256_loadu_ps(from[columns][at + k]) : _mm256_setzero_ps();
    }
    transpose8(r);
    for (int J = 0; J < 8; ++J) _mm256_store_ps(&to.weights[J][at], r[J]);
    for (int k = 0; k < 8; ++k) {
      to.weights[8][at + k] = at + k < count ? from[columns][at + k][8] : 0.0f;
    }
  }
}
#endif

// Each lane's values in storey order: by SIMD shuffles where the target
// has them cheaply, else lane by lane.
void lanes_of(const Prepared* const* lane, const std::int32_t* n, std::size_t count, int most,
              const Lanes& to) {
#if HWY_TARGET == HWY_AVX2
  transpose_lanes(lane, n, count, most, to);
#else
  copy_lanes(lane, n, count, most, to);
#endif
}

// Buildings order[0..count), count at most `group`, in lanes 0..count.
void assess_group(const KernelTables& t, const Prepared* buildings, Assessed* outs,
                  const std::uint32_t* order, std::size_t count) {
  const DF df;
  const DD dd;
  const Prepared* lane[group];
  Assessed* out[group];
  HWY_ALIGN std::int32_t n[group] = {};
  HWY_ALIGN float storeys_of[group];
  bool storeys = false;
  for (std::size_t l = 0; l < count; ++l) {
    lane[l] = &buildings[order[l]];
    out[l] = &outs[order[l]];
    n[l] = lane[l]->n;
    storeys = storeys || wants_storeys(*out[l]);
  }
  for (std::size_t l = 0; l < group; ++l) storeys_of[l] = static_cast<float>(n[l]);
  const int most = *std::max_element(n, n + group);
  const int least = *std::min_element(n, n + group);

  // Each lane's values, storey by storey; past a building's last storey,
  // values that rate as no damage and areas that add nothing.
  HWY_ALIGN float areas[max_elements][group];
  HWY_ALIGN float heights[max_elements][group];
  HWY_ALIGN float displacements[max_elements][group];
  HWY_ALIGN float accelerations[max_elements][group];
  HWY_ALIGN float weights[components][group];
  Lanes lanes{areas, heights, displacements, accelerations, weights};
  lanes_of(lane, n, count, most, lanes);
  // The area ratios' totals: single precision, rounded at every addition,
  // in storey order.
  VF total[vectors];
  for (std::size_t v = 0; v < vectors; ++v) total[v] = hn::Zero(df);
  for (int i = 0; i < most; ++i) {
    for (std::size_t v = 0; v < vectors; ++v) {
      total[v] = hn::Add(total[v], hn::Load(df, &areas[i][v * float_lanes]));
    }
  }

  VD sum[vectors][parts];
  for (auto& s : sum) std::fill(std::begin(s), std::end(s), hn::Zero(dd));
  // Bit l of collapsed[i]: lane l collapses at storey i.
  static_assert(group <= 64);
  std::uint64_t collapsed[max_elements];
  HWY_ALIGN float drifts[group], area_ratios[group];
  HWY_ALIGN float ranks[3][group], ratios[components][group];
  HWY_ALIGN double terms[components][vectors][parts][part_lanes];
  for (int i = 0; i < most; ++i) {
    const bool tail = i >= least;
    const VF storey = hn::Set(df, static_cast<float>(i));
    for (std::size_t v = 0; v < vectors; ++v) {
      const std::size_t at = v * float_lanes;
      const VF area_ratio = hn::Div(hn::Load(df, &areas[i][at]), total[v]);
      const VF drift =
          hn::Abs(hn::Div(hn::Load(df, &displacements[i][at]), hn::Load(df, &heights[i][at])));
      const VF acceleration = hn::Abs(hn::Load(df, &accelerations[i][at]));
      VF ratio[components];
      MF collapses;
      VF rank[3];
      rate(t, drift, acceleration, ratio, collapses, storeys ? rank : nullptr);
      const MF active = hn::Lt(storey, hn::Load(df, storeys_of + at));
      // Only a lane's own storeys, so that a lane's bits tell whether its
      // building collapses at all.
      std::uint8_t bits[8] = {};
      hn::StoreMaskBits(df, hn::And(collapses, active), bits);
      std::uint64_t word = 0;
      std::memcpy(&word, bits, sizeof word);
      collapsed[i] = (v == 0 ? 0 : collapsed[i]) | word << at;
      if (storeys) {
        hn::Store(drift, df, drifts + at);
        hn::Store(area_ratio, df, area_ratios + at);
        for (int s = 0; s < 3; ++s) hn::Store(rank[s], df, &ranks[s][at]);
        for (int J = 0; J < components; ++J) hn::Store(ratio[J], df, &ratios[J][at]);
      }
      for (int J = 0; J < components; ++J) {
        VF weighted = hn::Mul(area_ratio, hn::Load(df, &weights[J][at]));
        VF r = ratio[J];
        if (tail) {
          weighted = hn::IfThenElse(active, weighted, hn::Set(df, idle));
          r = hn::IfThenElseZero(active, r);
        }
        VD term[parts];
        terms_of(weighted, r, term);
        for (std::size_t p = 0; p < parts; ++p) hn::Store(term[p], dd, terms[J][v][p]);
      }
    }
    for (int J = 0; J < components; ++J) {
      for (std::size_t v = 0; v < vectors; ++v) {
        for (std::size_t p = 0; p < parts; ++p) {
          sum[v][p] = add_terms(sum[v][p], hn::Load(dd, terms[J][v][p]));
        }
      }
    }
    for (std::size_t l = 0; storeys && l < count; ++l) {
      if (i >= n[l]) continue;
      Assessed& a = *out[l];
      if (a.drift_ratios != nullptr) a.drift_ratios[i] = drifts[l];
      if (a.area_ratios != nullptr) a.area_ratios[i] = area_ratios[l];
      const std::size_t first = static_cast<std::size_t>(components) * i;
      for (int J = 0; J < components; ++J) {
        const auto source = static_cast<int>(component_sources[J]);
        if (a.ranks != nullptr) a.ranks[first + J] = static_cast<std::int8_t>(ranks[source][l]);
        if (a.ratios != nullptr) a.ratios[first + J] = ratios[J][l];
      }
    }
  }
  HWY_ALIGN float sums[group];
  for (std::size_t v = 0; v < vectors; ++v) {
    hn::Store(sums_of(sum[v]), df, sums + v * float_lanes);
  }
  std::uint64_t any = 0;
  for (int i = 0; i < most; ++i) any |= collapsed[i];
  for (std::size_t l = 0; l < count; ++l) {
    out[l]->ratio = sums[l];
    std::uint8_t* const flags = out[l]->collapsed;
    out[l]->collapses = ((any >> l) & 1) != 0;
    if (!out[l]->collapses) {
      std::memset(flags, 0, static_cast<std::size_t>(n[l]));
      continue;
    }
    for (int i = 0; i < n[l]; ++i) flags[i] = static_cast<std::uint8_t>((collapsed[i] >> l) & 1);
  }
}

}  // namespace

void assess_groups(const KernelTables& t, const Prepared* buildings, Assessed* out,
                   const std::uint32_t* order, std::size_t count) {
  for (std::size_t first = 0; first < count; first += group) {
    assess_group(t, buildings, out, order + first, std::min(group, count - first));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace dmg::engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dmg::engine {

void assess_prepared(const Prepared* buildings, Assessed* out, std::size_t count) {
  assess_prepared_on(0, buildings, out, count);
}

void assess_prepared_on(std::int64_t target, const Prepared* buildings, Assessed* out,
                        std::size_t count) {
  const KernelTables t = kernel_tables();
  if (!t.shared_limits) {
    for (std::size_t k = 0; k < count; ++k) assess_reference(buildings[k], out[k]);
    return;
  }
  // Buildings of like n share a group, so that few lanes idle: a counting
  // sort by n, stable.
  // A piece's worth of buildings is ordered on the stack, not in memory
  // allocated call by call.
  constexpr std::size_t on_stack = 256;
  std::uint32_t ordered[on_stack];
  std::vector<std::uint32_t> more(count > on_stack ? count : 0);
  std::uint32_t* const order = count > on_stack ? more.data() : ordered;
  std::size_t at[max_elements + 2] = {};
  for (std::size_t k = 0; k < count; ++k) ++at[buildings[k].n + 1];
  if (count > 0 && at[buildings[0].n + 1] == count) {
    // All of one n, as a table's buildings often are: in their own order.
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
  } else {
    for (int n = 1; n <= max_elements + 1; ++n) at[n] += at[n - 1];
    for (std::size_t k = 0; k < count; ++k) {
      order[at[buildings[k].n]++] = static_cast<std::uint32_t>(k);
    }
  }
  using Groups = decltype(&HWY_STATIC_DISPATCH(assess_groups));
  static constexpr Version<Groups> versions[] = DMG_KERNEL_VERSIONS(assess_groups);
  version_for(target, versions)(t, buildings, out, order, count);
}

}  // namespace dmg::engine
#endif
