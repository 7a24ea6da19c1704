// The realisation kernel, one thread: B buildings of R realisations of n
// storeys, on each SIMD target this CPU runs, beside the plain paths (each
// realisation through assess_reference, and each as a prepared building
// through assess_prepared) on a slice of the buildings; in turns, round after
// round; the median of the rounds with their least and greatest, in ns per
// storey-realisation, on the thread's CPU and on the wall. The demands come from a pool of distinct
// blocks that the buildings take in turn, so that memory stays modest while the blocks still stream
// from beyond the caches. Beside the kernel, in the same turns, the engine on one thread over every
// building with the statistics included (Engine::assess_realisations, the default quantiles): the
// values' checks, the kernel on the best target, the statistics.
//
//   realisations [buildings] [realisations] [rounds] [slice] [targets]
//
// `targets` (all by default) limits the kernel's targets to the widest few.
#include "dmgratio/realisations.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/kernel_targets.h"
#include "engine/realisation_kernel.h"

namespace {

using dmg::engine::Assessed;
using dmg::engine::Prepared;
using dmg::engine::Realisations;
using dmg::engine::RealisationsAssessed;

constexpr std::size_t pool = 64;

// The time a call took: on the wall, and on this thread's CPU, which leaves
// out the time a busy host gives to others.
struct Took {
  double wall, cpu;
};

class Timer {
 public:
  Timer() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_now()) {}
  Took took() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            cpu_now() - cpu_};
  }

 private:
  static double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

struct Portfolio {
  int n = 0;
  std::size_t count = 0;  // R
  std::vector<float> heights, areas, weights;
  std::vector<std::vector<float>> displacements, accelerations;  // the pool
  std::size_t buildings = 0;

  // The same buildings as the engine takes them.
  std::vector<dmgratio::RealisationBuilding> engine_buildings() const {
    std::vector<dmgratio::RealisationBuilding> out(buildings);
    for (std::size_t b = 0; b < buildings; ++b) {
      const Realisations r = building(b);
      dmgratio::RealisationBuilding& e = out[b];
      e.n = n;
      e.heights.f32 = r.building.heights;
      e.areas.f32 = r.building.areas;
      e.weights.f32 = r.building.weights;
      e.realisations = count;
      e.displacements.f32 = r.displacements;
      e.accelerations.f32 = r.accelerations;
    }
    return out;
  }

  Realisations building(std::size_t b) const {
    const std::size_t at = b * static_cast<std::size_t>(n);
    const Prepared p{n, &heights[at], nullptr, nullptr, &areas[at], &weights[9 * b]};
    return {p, count, displacements[b % pool].data(), accelerations[b % pool].data()};
  }
};

// Demands spread over every rank, a collapse now and then.
Portfolio make(std::size_t buildings, std::size_t count, int n) {
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Portfolio p;
  p.n = n;
  p.count = count;
  p.buildings = buildings;
  for (std::size_t k = 0; k < buildings * n; ++k) {
    p.heights.push_back(2.5f + unit(rng));
    p.areas.push_back(50.0f + 500.0f * unit(rng));
  }
  for (std::size_t k = 0; k < 9 * buildings; ++k) p.weights.push_back(unit(rng));
  p.displacements.resize(pool);
  p.accelerations.resize(pool);
  for (std::size_t b = 0; b < pool; ++b) {
    for (std::size_t k = 0; k < count * n; ++k) {
      p.displacements[b].push_back(0.06f * unit(rng) - 0.03f);
      p.accelerations[b].push_back(2500.0f * unit(rng));
    }
  }
  return p;
}

struct Out {
  std::vector<float> ratios;
  std::vector<std::uint8_t> collapsed;
  std::vector<Prepared> prepared;
  std::vector<Assessed> assessed;
};

Took on_target(const Portfolio& p, std::int64_t target, Out& o, std::size_t buildings) {
  const Timer timer;
  for (std::size_t b = 0; b < buildings; ++b) {
    dmg::engine::assess_realisations(p.building(b), {o.ratios.data(), o.collapsed.data()}, target);
  }
  return timer.took();
}

Took reference(const Portfolio& p, Out& o, std::size_t buildings) {
  const Timer timer;
  for (std::size_t b = 0; b < buildings; ++b) {
    dmg::engine::assess_realisations_reference(p.building(b),
                                               {o.ratios.data(), o.collapsed.data()});
  }
  return timer.took();
}

Took prepared(const Portfolio& p, Out& o, std::size_t buildings) {
  const Timer timer;
  const auto n = static_cast<std::size_t>(p.n);
  for (std::size_t b = 0; b < buildings; ++b) {
    const Realisations r = p.building(b);
    for (std::size_t k = 0; k < r.count; ++k) {
      o.prepared[k] = r.building;
      o.prepared[k].displacements = r.displacements + k * n;
      o.prepared[k].accelerations = r.accelerations + k * n;
      o.assessed[k] = Assessed{};
      o.assessed[k].collapsed = o.collapsed.data() + k * n;
    }
    dmg::engine::assess_prepared(o.prepared.data(), o.assessed.data(), r.count);
  }
  return timer.took();
}

Took engine(dmgratio::Engine& e, const std::vector<dmgratio::RealisationBuilding>& buildings,
            dmgratio::RealisationResult& result) {
  const Timer timer;
  e.assess_realisations(buildings.data(), buildings.size(), dmgratio::RealisationOptions{}, result);
  return timer.took();
}

struct Series {
  const char* name;
  std::vector<double> cpu, wall;  // ns per storey-realisation
  void add(Took t, double storeys) {
    cpu.push_back(1e9 * t.cpu / storeys);
    wall.push_back(1e9 * t.wall / storeys);
  }
};

void print(const Series& s) {
  std::vector<double> c = s.cpu, w = s.wall;
  std::sort(c.begin(), c.end());
  std::sort(w.begin(), w.end());
  std::printf("  %-24s cpu %7.2f [%7.2f, %7.2f]   wall %7.2f [%7.2f, %7.2f]\n", s.name,
              c[c.size() / 2], c.front(), c.back(), w[w.size() / 2], w.front(), w.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t buildings = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const std::size_t slice = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : buildings / 100;
  std::vector<std::int64_t> targets = dmg::engine::kernel_targets();
  if (argc > 5)
    targets.resize(std::min<std::size_t>(targets.size(), std::strtoull(argv[5], nullptr, 10)));
  dmgratio::EngineOptions one;
  one.threads = 1;
  dmgratio::Engine e(one);
  dmgratio::RealisationResult result;
  std::printf(
      "%zu buildings x %zu realisations, %d rounds, plain paths on %zu buildings; "
      "ns per storey-realisation, on the thread's CPU and on the wall: median [least, greatest]\n",
      buildings, count, rounds, slice);
  for (int n : {10, 20}) {
    const Portfolio p = make(buildings, count, n);
    Out o;
    o.ratios.resize(count);
    o.collapsed.resize(count * n);
    o.prepared.resize(count);
    o.assessed.resize(count);
    const std::vector<dmgratio::RealisationBuilding> buildings_in = p.engine_buildings();
    std::vector<Series> series;
    for (std::int64_t t : targets) series.push_back({dmg::engine::kernel_target_name(t), {}, {}});
    series.push_back({"engine, with statistics", {}, {}});
    series.push_back({"plain: assess_reference", {}, {}});
    series.push_back({"plain: assess_prepared", {}, {}});
    const double all = static_cast<double>(buildings * count * n);
    const double part = static_cast<double>(slice * count * n);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < targets.size(); ++k) {
        series[k].add(on_target(p, targets[k], o, buildings), all);
      }
      series[targets.size()].add(engine(e, buildings_in, result), all);
      series[targets.size() + 1].add(reference(p, o, slice), part);
      series[targets.size() + 2].add(prepared(p, o, slice), part);
    }
    std::printf("n %d\n", n);
    for (const Series& s : series) print(s);
  }
}
