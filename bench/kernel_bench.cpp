// The engine's kernel on prepared buildings, one thread: assess_prepared
// beside assess_reference over the same buildings, in turns, round after
// round; the median of the rounds with their least and greatest, in ns a
// storey. Chunks of `chunk` buildings, as the engine hands them out.
//
//   kernel_bench [buildings] [rounds] [chunk] [kernel]
//
// With a fourth argument the reference is left out, for a profiler's run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/kernel.h"

namespace {

using dmg::engine::Assessed;
using dmg::engine::Prepared;

struct Portfolio {
  std::vector<float> heights, displacements, accelerations, areas, weights;
  std::vector<std::uint8_t> collapsed;
  std::vector<Prepared> buildings;
  std::vector<Assessed> out;
  std::size_t storeys = 0;
};

// n storeys a building, or 1 to 99 at random for n = 0; demands spread over
// every rank.
Portfolio make(std::size_t count, int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> storeys(1, 99);
  Portfolio p;
  std::vector<int> ns(count);
  for (int& k : ns) k = n > 0 ? n : storeys(rng);
  for (int k : ns) p.storeys += k;
  for (std::size_t s = 0; s < p.storeys; ++s) {
    p.heights.push_back(2.5f + unit(rng));
    p.displacements.push_back(0.06f * unit(rng) - 0.03f);
    p.accelerations.push_back(2500.0f * unit(rng));
    p.areas.push_back(50.0f + 500.0f * unit(rng));
  }
  for (std::size_t k = 0; k < 9 * count; ++k) p.weights.push_back(unit(rng));
  p.collapsed.resize(p.storeys);
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    p.buildings.push_back({ns[k], &p.heights[at], &p.displacements[at], &p.accelerations[at],
                           &p.areas[at], &p.weights[9 * k]});
    Assessed a;
    a.collapsed = &p.collapsed[at];
    p.out.push_back(a);
    at += ns[k];
  }
  return p;
}

double seconds_of(void (*run)(Portfolio&, std::size_t), Portfolio& p, std::size_t chunk) {
  const auto start = std::chrono::steady_clock::now();
  run(p, chunk);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fast(Portfolio& p, std::size_t chunk) {
  for (std::size_t first = 0; first < p.buildings.size(); first += chunk) {
    const std::size_t count = std::min(chunk, p.buildings.size() - first);
    dmg::engine::assess_prepared(&p.buildings[first], &p.out[first], count);
  }
}

void plain(Portfolio& p, std::size_t /*chunk*/) {
  for (std::size_t k = 0; k < p.buildings.size(); ++k) {
    dmg::engine::assess_reference(p.buildings[k], p.out[k]);
  }
}

struct Figures {
  double median, low, high;
};

Figures figures(std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns.front(), ns.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::size_t chunk = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  const bool reference = argc <= 4;
  std::printf("%zu buildings, %d rounds, chunks of %zu; ns a storey: median [least, greatest]\n",
              count, rounds, chunk);
  for (int n : {5, 20, 0}) {
    Portfolio p = make(count, n, 22);
    std::vector<double> f, r;
    for (int k = 0; k < rounds; ++k) {
      f.push_back(1e9 * seconds_of(fast, p, chunk) / static_cast<double>(p.storeys));
      if (reference)
        r.push_back(1e9 * seconds_of(plain, p, chunk) / static_cast<double>(p.storeys));
      if (!reference) r.push_back(0.0);
    }
    const Figures a = figures(f), b = figures(r);
    std::printf("n %-6s kernel %6.2f [%6.2f, %6.2f]   reference %6.2f [%6.2f, %6.2f]   x%.1f\n",
                n > 0 ? std::to_string(n).c_str() : "1..99", a.median, a.low, a.high, b.median,
                b.low, b.high, b.median / a.median);
  }
}
