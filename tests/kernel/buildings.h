// Random prepared buildings for the kernels' differential tests: ordinary
// values mixed with the special ones (NaN of either sign, infinities, signed
// zeros, subnormals, the extremes of single precision), values on each band
// limit and one ulp below it, zero heights, and areas whose total is zero or
// negative, so that area ratios are infinite or NaN.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/kernel.h"
#include "engine/kernel_tables.h"

namespace dmg::engine::fixtures {

struct OwnedBuilding {
  int n = 0;
  std::vector<float> heights, displacements, accelerations, areas;
  float weights[components] = {};

  bool holds_nan() const {
    for (const auto* values : {&heights, &displacements, &accelerations, &areas}) {
      for (float x : *values) {
        if (std::isnan(x)) return true;
      }
    }
    for (float w : weights) {
      if (std::isnan(w)) return true;
    }
    return false;
  }

  Prepared view() const {
    return {n, heights.data(), displacements.data(), accelerations.data(), areas.data(), weights};
  }
};

class Values {
 public:
  explicit Values(std::uint64_t seed) : rng_(seed) {
    const KernelTables t = kernel_tables();
    for (const Band& b : t.structural) add_limit(drift_limits_, b.upper);
    for (const Band& b : t.drift) add_limit(drift_limits_, b.upper);
    for (const Band& b : t.acceleration) {
      add_limit(acceleration_limits_, b.upper);
      add_limit(acceleration_limits_, b.lower);
    }
  }

  float uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  float sign() { return chance(0.5) ? 1.0f : -1.0f; }

  float special() {
    static constexpr float inf = std::numeric_limits<float>::infinity();
    static constexpr float max = std::numeric_limits<float>::max();
    static constexpr float tiny = std::numeric_limits<float>::denorm_min();
    const float pool[] = {std::bit_cast<float>(0x7FC00000u),
                          std::bit_cast<float>(0xFFC00000u),
                          std::bit_cast<float>(0x7FC12345u),
                          inf,
                          -inf,
                          0.0f,
                          -0.0f,
                          tiny,
                          -tiny,
                          1e-40f,
                          -3e-39f,
                          max,
                          -max,
                          1e30f,
                          -1e-30f};
    return pool[between(0, std::size(pool) - 1)];
  }
  // A drift limit or one ulp below it, as a displacement over a height of 1.
  float drift_limit() { return pick(drift_limits_) * sign(); }
  float acceleration_limit() { return pick(acceleration_limits_) * sign(); }

  // A value of the given kind: mostly ordinary, sometimes a limit or special.
  float height() { return chance(0.04) ? (chance(0.5) ? 0.0f : special()) : uniform(2.0f, 5.0f); }
  float displacement() { return chance(0.03) ? special() : uniform(-0.1f, 0.1f); }
  float acceleration() {
    if (chance(0.03)) return special();
    if (chance(0.15)) return acceleration_limit();
    return uniform(-12000.0f, 12000.0f);
  }
  float area() { return chance(0.03) ? special() : uniform(10.0f, 1000.0f); }
  float weight() { return chance(0.03) ? special() : uniform(0.0f, 1.0f); }

 private:
  static void add_limit(std::vector<float>& limits, float limit) {
    limits.push_back(limit);
    limits.push_back(std::nextafter(limit, 0.0f));
  }
  float pick(const std::vector<float>& from) { return from[between(0, from.size() - 1)]; }

  std::mt19937_64 rng_;
  std::vector<float> drift_limits_, acceleration_limits_;
};

// One building of n storeys.
inline OwnedBuilding random_building(Values& v, int n) {
  OwnedBuilding b;
  b.n = n;
  for (int i = 0; i < n; ++i) {
    if (v.chance(0.1)) {
      b.heights.push_back(1.0f);
      b.displacements.push_back(v.drift_limit());
    } else {
      b.heights.push_back(v.height());
      b.displacements.push_back(v.displacement());
    }
    b.accelerations.push_back(v.acceleration());
    b.areas.push_back(v.area());
  }
  // Totals of zero (every area zero, or areas that cancel) and negative ones.
  const int areas = v.between(0, 9);
  if (areas == 0) {
    for (float& a : b.areas) a = v.chance(0.5) ? 0.0f : -0.0f;
  } else if (areas == 1 && n % 2 == 0) {
    for (int i = 0; i < n; i += 2) b.areas[i + 1] = -b.areas[i];
  } else if (areas == 2) {
    for (float& a : b.areas) a = -a;
  }
  for (float& w : b.weights) w = v.weight();
  return b;
}

}  // namespace dmg::engine::fixtures
