// assess_realisations against assess_realisations_reference, realisation by
// realisation, on every SIMD target this CPU runs: the ratio and the
// collapse flags, bit for bit.
#include "engine/realisation_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/kernel/buildings.h"
#include "tests/kernel/targets.h"

namespace dmg::engine {
namespace {

using fixtures::every_target;
using fixtures::OwnedBuilding;
using fixtures::random_building;
using fixtures::Values;

struct Case {
  OwnedBuilding building;
  std::size_t count = 0;
  std::vector<float> displacements, accelerations;

  Realisations view() const {
    return {building.view(), count, displacements.data(), accelerations.data()};
  }
  // Whether no storey's displacement plus acceleration is NaN.
  bool numbers() const {
    for (std::size_t i = 0; i < displacements.size(); ++i) {
      if (std::isnan(displacements[i] + accelerations[i])) return false;
    }
    return true;
  }
  bool holds_nan(std::size_t r) const {
    const auto n = static_cast<std::size_t>(building.n);
    for (std::size_t i = r * n; i < (r + 1) * n; ++i) {
      if (std::isnan(displacements[i]) || std::isnan(accelerations[i])) return true;
    }
    return building.holds_nan();
  }
};

// Demands over every rank, with band limits where a storey's height is 1,
// large drifts (collapses) and special values.
Case random_case(Values& v, int n, std::size_t count) {
  Case c;
  c.building = random_building(v, n);
  c.count = count;
  for (std::size_t r = 0; r < count; ++r) {
    for (int i = 0; i < n; ++i) {
      const bool limit = c.building.heights[i] == 1.0f && v.chance(0.5);
      c.displacements.push_back(limit ? v.drift_limit() : v.displacement());
      c.accelerations.push_back(v.acceleration());
    }
  }
  return c;
}

TEST(RealisationKernel, EqualsThePlainPathBitForBitOnEveryTarget) {
  Values v(22);
  std::vector<Case> cases;
  // Counts of one, of less than a group, of a group and either side of
  // it, and of a few groups; every n.
  const std::size_t counts[] = {1, 7, 31, 32, 33, 100};
  for (int n = 1; n <= max_elements; ++n) cases.push_back(random_case(v, n, counts[n % 6]));

  std::size_t ran = 0;
  for (const std::int64_t target : every_target()) {
    SCOPED_TRACE(kernel_target_name(target));
    ++ran;
    for (const Case& c : cases) {
      const auto cells = c.count * static_cast<std::size_t>(c.building.n);
      std::vector<float> fast(c.count, -1.0f), plain(c.count, -1.0f);
      std::vector<std::uint8_t> fast_flags(cells, 0xAA), plain_flags(cells, 0xAA);
      const bool fast_numbers =
          assess_realisations(c.view(), {fast.data(), fast_flags.data()}, target);
      const bool plain_numbers =
          assess_realisations_reference(c.view(), {plain.data(), plain_flags.data()});
      SCOPED_TRACE(::testing::Message()
                   << "n " << c.building.n << ", " << c.count << " realisations");
      EXPECT_EQ(fast_numbers, c.numbers());
      EXPECT_EQ(plain_numbers, c.numbers());
      EXPECT_EQ(fast_flags, plain_flags);
      for (std::size_t r = 0; r < c.count; ++r) {
        // Where the data hold a NaN, which of two NaNs an addition gives
        // is the compiler's choice of operand order.
        if (c.holds_nan(r) && std::isnan(fast[r]) && std::isnan(plain[r])) continue;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fast[r]), std::bit_cast<std::uint32_t>(plain[r]))
            << "realisation " << r << ": " << fast[r] << " against " << plain[r];
      }
    }
  }
  EXPECT_GE(ran, 2u) << "fewer than two SIMD targets ran";
}

}  // namespace
}  // namespace dmg::engine
