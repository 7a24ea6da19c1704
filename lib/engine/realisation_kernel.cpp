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

// What every realisation of the building shares.
struct Shared {
  int n;
  float heights[max_elements];
  // t = ARRAT(I) * CRAT(J) in single precision, held in double (exactly).
  double weighted[max_elements][components];
};

Shared shared_of(const Prepared& b) {
  Shared s{};
  s.n = b.n;
  float total = 0.0f;
  for (int i = 0; i < b.n; ++i) total = total + b.areas[i];
  for (int i = 0; i < b.n; ++i) {
    const float area_ratio = b.areas[i] / total;
    s.heights[i] = b.heights[i];
    for (int J = 0; J < components; ++J) {
      const float weighted = area_ratio * b.weights[J];
      s.weighted[i][J] = static_cast<double>(weighted);
    }
  }
  return s;
}

// Realisations first .. first + count of `in`, count at most `group`.
void assess_group(const KernelTables& t, const Shared& s, const Realisations& in,
                  const RealisationsAssessed& out, std::size_t first, std::size_t count) {
  const DF df;
  const DD dd;
  const int n = s.n;
  const auto row = static_cast<std::size_t>(n);
  // The group's demands, storey by storey; lanes past the last realisation
  // hold zeros and are never stored.
  HWY_ALIGN float displacements[max_elements][group];
  HWY_ALIGN float accelerations[max_elements][group];
  for (std::size_t l = 0; l < group; ++l) {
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

  VD sum[vectors][parts];
  for (auto& p : sum) std::fill(std::begin(p), std::end(p), hn::Zero(dd));
  HWY_ALIGN float collapsed[max_elements][group];
  MF any = hn::FirstN(df, 0);
  HWY_ALIGN double terms[components][vectors][parts][part_lanes];
  for (int i = 0; i < n; ++i) {
    const VF height = hn::Set(df, s.heights[i]);
    for (std::size_t v = 0; v < vectors; ++v) {
      const std::size_t at = v * float_lanes;
      const VF drift = hn::Abs(hn::Div(hn::Load(df, &displacements[i][at]), height));
      const VF acceleration = hn::Abs(hn::Load(df, &accelerations[i][at]));
      VF ratio[components];
      MF collapses;
      rate(t, drift, acceleration, ratio, collapses, nullptr);
      any = hn::Or(any, collapses);
      hn::Store(hn::VecFromMask(df, collapses), df, &collapsed[i][at]);
      for (int J = 0; J < components; ++J) {
        const VD weighted = hn::Set(dd, s.weighted[i][J]);
        for (std::size_t p = 0; p < parts; ++p) {
          hn::Store(hn::Mul(weighted, part(ratio[J], p)), dd, terms[J][v][p]);
        }
      }
    }
    for (int J = 0; J < components; ++J) {
      for (std::size_t v = 0; v < vectors; ++v) {
        for (std::size_t p = 0; p < parts; ++p) {
          sum[v][p] = add_terms(sum[v][p], hn::Load(dd, terms[J][v][p]));
        }
      }
    }
  }

  HWY_ALIGN float sums[group];
  for (std::size_t v = 0; v < vectors; ++v) {
    hn::Store(sums_of(sum[v]), df, sums + v * float_lanes);
  }
  std::copy(sums, sums + count, out.ratios + first);
  std::uint8_t* flags = out.collapsed + first * row;
  if (hn::AllFalse(df, any)) {
    std::memset(flags, 0, count * row);
    return;
  }
  for (std::size_t l = 0; l < count; ++l, flags += row) {
    for (int i = 0; i < n; ++i) {
      flags[i] = static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(collapsed[i][l]) != 0);
    }
  }
}

}  // namespace

void assess_realisation_groups(const KernelTables& t, const Realisations& in,
                               const RealisationsAssessed& out) {
  const Shared s = shared_of(in.building);
  for (std::size_t first = 0; first < in.count; first += group) {
    assess_group(t, s, in, out, first, std::min(group, in.count - first));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace dmg::engine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dmg::engine {

void assess_realisations(const Realisations& in, const RealisationsAssessed& out,
                         std::int64_t target) {
  const KernelTables t = kernel_tables();
  if (!t.shared_limits) {
    assess_realisations_reference(in, out);
    return;
  }
  using Groups = decltype(&HWY_STATIC_DISPATCH(assess_realisation_groups));
  static constexpr Version<Groups> versions[] = DMG_KERNEL_VERSIONS(assess_realisation_groups);
  version_for(target, versions)(t, in, out);
}

}  // namespace dmg::engine
#endif
