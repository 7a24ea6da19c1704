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

// Buildings order[0..count), count at most `group`, in lanes 0..count.
void assess_group(const KernelTables& t, const Prepared* buildings, Assessed* outs,
                  const std::uint32_t* order, std::size_t count) {
  const DF df;
  const DD dd;
  const Prepared* lane[group] = {};
  Assessed* out[group] = {};
  int n[group] = {};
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
  for (std::size_t l = 0; l < group; ++l) {
    int i = 0;
    if (l < count) {
      const Prepared& b = *lane[l];
      for (; i < n[l]; ++i) {
        areas[i][l] = b.areas[i];
        heights[i][l] = b.heights[i];
        displacements[i][l] = b.displacements[i];
        accelerations[i][l] = b.accelerations[i];
      }
      for (int J = 0; J < components; ++J) weights[J][l] = b.weights[J];
    } else {
      for (int J = 0; J < components; ++J) weights[J][l] = 0.0f;
    }
    for (; i < most; ++i) {
      areas[i][l] = idle;
      heights[i][l] = 1.0f;
      displacements[i][l] = 0.0f;
      accelerations[i][l] = 0.0f;
    }
  }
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
  HWY_ALIGN float collapsed[max_elements][group];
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
      hn::Store(hn::VecFromMask(df, collapses), df, &collapsed[i][at]);
      if (storeys) {
        hn::Store(drift, df, drifts + at);
        hn::Store(area_ratio, df, area_ratios + at);
        for (int s = 0; s < 3; ++s) hn::Store(rank[s], df, &ranks[s][at]);
        for (int J = 0; J < components; ++J) hn::Store(ratio[J], df, &ratios[J][at]);
      }
      const MF active = hn::Lt(storey, hn::Load(df, storeys_of + at));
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
  for (std::size_t l = 0; l < count; ++l) {
    out[l]->ratio = sums[l];
    std::uint8_t* const flags = out[l]->collapsed;
    for (int i = 0; i < n[l]; ++i) {
      flags[i] = static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(collapsed[i][l]) != 0);
    }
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
  std::vector<std::uint32_t> order(count);
  std::size_t at[max_elements + 2] = {};
  for (std::size_t k = 0; k < count; ++k) ++at[buildings[k].n + 1];
  for (int n = 1; n <= max_elements + 1; ++n) at[n] += at[n - 1];
  for (std::size_t k = 0; k < count; ++k) {
    order[at[buildings[k].n]++] = static_cast<std::uint32_t>(k);
  }
  using Groups = decltype(&HWY_STATIC_DISPATCH(assess_groups));
  static constexpr Version<Groups> versions[] = DMG_KERNEL_VERSIONS(assess_groups);
  version_for(target, versions)(t, buildings, out, order.data(), count);
}

}  // namespace dmg::engine
#endif
