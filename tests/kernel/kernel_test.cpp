// assess_prepared against assess_reference, building by building: the ratio,
// the collapses and every per-storey output, bit for bit.
#include "engine/kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/kernel/buildings.h"
#include "tests/kernel/targets.h"

namespace dmg::engine {
namespace {

using fixtures::every_target;
using fixtures::OwnedBuilding;
using fixtures::random_building;
using fixtures::Values;

// Room for one building's outcome.
struct Outcome {
  std::vector<std::uint8_t> collapsed;
  std::vector<float> drift_ratios, area_ratios, ratios;
  std::vector<std::int8_t> ranks;
  Assessed out;

  Outcome(int n, bool storeys) : collapsed(n, 0xAA) {
    out.collapsed = collapsed.data();
    if (!storeys) return;
    drift_ratios.assign(n, -1.0f);
    area_ratios.assign(n, -1.0f);
    ratios.assign(components * n, -1.0f);
    ranks.assign(components * n, -1);
    out.drift_ratios = drift_ratios.data();
    out.area_ratios = area_ratios.data();
    out.ratios = ratios.data();
    out.ranks = ranks.data();
  }
};

// Bit for bit; but where a building holds a NaN, a sum and a value may be
// NaNs of different bits, and which of the two an addition gives is the
// compiler's choice of operand order (x86 gives its first operand's), so a
// NaN then stands for any NaN. Without NaN in the data every NaN is the
// default one.
std::vector<std::uint32_t> bits(const std::vector<float>& values, bool nan_in_data = false) {
  std::vector<std::uint32_t> b;
  for (float v : values) {
    b.push_back(nan_in_data && std::isnan(v) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v));
  }
  return b;
}

// A total of -0.0: its one term is a negative product too small for single
// precision, and every other term is zero.
OwnedBuilding negative_zero_total(int n) {
  OwnedBuilding b;
  b.n = n;
  b.heights.assign(n, 3.0f);
  b.displacements.assign(n, 0.0f);
  b.accelerations.assign(n, 0.0f);
  b.accelerations.back() = 1500.0f;
  b.areas.assign(n, 1.0f);
  b.areas.back() = static_cast<float>(n);
  b.weights[components - 1] = -std::numeric_limits<float>::denorm_min();
  return b;
}

// A total beyond single precision: five terms of half the largest single
// each, which the last rounding turns into +inf.
OwnedBuilding overflowing_total(int n) {
  OwnedBuilding b = negative_zero_total(n);
  b.displacements.assign(n, 0.05f);  // over heights of 3: structural rank 1
  for (float& w : b.weights) w = std::numeric_limits<float>::max();
  return b;
}

// Every n from 1 to 99 a few times, and a few totals of -0.0 and of +inf,
// shuffled so that groups mix their n.
std::vector<OwnedBuilding> portfolio(Values& v, int rounds) {
  std::vector<OwnedBuilding> buildings;
  for (int r = 0; r < rounds; ++r) {
    for (int n = 1; n <= max_elements; ++n) buildings.push_back(random_building(v, n));
    buildings.push_back(negative_zero_total(1 + r));
    buildings.push_back(overflowing_total(1 + r));
  }
  for (std::size_t k = buildings.size(); k > 1; --k) {
    std::swap(buildings[k - 1], buildings[v.between(0, static_cast<int>(k) - 1)]);
  }
  return buildings;
}

void expect_same(std::int64_t target, const std::vector<OwnedBuilding>& buildings,
                 std::size_t chunk, bool storeys) {
  std::vector<Prepared> prepared;
  std::vector<Outcome> fast, plain;
  for (const OwnedBuilding& b : buildings) {
    prepared.push_back(b.view());
    fast.emplace_back(b.n, storeys);
    plain.emplace_back(b.n, storeys);
  }
  std::vector<Assessed> out;
  for (Outcome& o : fast) out.push_back(o.out);
  for (std::size_t first = 0; first < prepared.size(); first += chunk) {
    const std::size_t count = std::min(chunk, prepared.size() - first);
    assess_prepared_on(target, prepared.data() + first, out.data() + first, count);
  }
  for (std::size_t k = 0; k < buildings.size(); ++k) {
    assess_reference(prepared[k], plain[k].out);
    SCOPED_TRACE(::testing::Message() << "building " << k << ", n " << buildings[k].n);
    const bool nan_in_data = buildings[k].holds_nan();
    EXPECT_EQ(bits({out[k].ratio}, nan_in_data), bits({plain[k].out.ratio}, nan_in_data))
        << out[k].ratio << " against " << plain[k].out.ratio;
    EXPECT_EQ(fast[k].collapsed, plain[k].collapsed);
    EXPECT_EQ(out[k].collapses, plain[k].out.collapses);
    EXPECT_EQ(bits(fast[k].drift_ratios), bits(plain[k].drift_ratios));
    EXPECT_EQ(bits(fast[k].area_ratios, nan_in_data), bits(plain[k].area_ratios, nan_in_data));
    EXPECT_EQ(bits(fast[k].ratios), bits(plain[k].ratios));
    EXPECT_EQ(fast[k].ranks, plain[k].ranks);
  }
}

// On every target: chunks of one, of fewer buildings than a group holds and
// of a few more, and all at once; with and without the per-storey outputs.
TEST(Kernel, EqualsTheReferenceBitForBitOnEveryTarget) {
  Values v(19);
  const std::vector<OwnedBuilding> buildings = portfolio(v, 6);
  for (const std::int64_t target : every_target()) {
    SCOPED_TRACE(kernel_target_name(target));
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{33}, buildings.size()}) {
      SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
      expect_same(target, buildings, chunk, true);
      expect_same(target, buildings, chunk, false);
    }
  }
}

// A target the CPU cannot run, compiled or not (AVX3 on a CPU without
// AVX-512), is never run: the best is taken instead.
TEST(Kernel, TakesTheBestForATargetTheCpuCannotRun) {
  Values v(7);
  const std::vector<OwnedBuilding> buildings = portfolio(v, 1);
  for (int bit = 0; bit < 63; ++bit) {
    const std::int64_t target = std::int64_t{1} << bit;
    if (kernel_target_runs(target)) continue;
    SCOPED_TRACE(::testing::Message() << "target bit " << bit);
    expect_same(target, buildings, buildings.size(), false);
  }
}

}  // namespace
}  // namespace dmg::engine
