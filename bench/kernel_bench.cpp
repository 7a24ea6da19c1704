// The engine's kernel on prepared buildings, one thread: assess_prepared on
// each SIMD target this CPU runs beside assess_reference over the same
// buildings, in turns, round after round; the median of the rounds with
// their least and greatest, in ns a storey, on the thread's CPU (which
// leaves out the time a busy host gives to others) and on the wall. Chunks
// of `chunk` buildings, as the engine hands them out.
//
//   kernel_bench [buildings] [rounds] [chunk] [kernel]
//
// With a fourth argument the reference is left out, for a profiler's run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/kernel.h"
#include "engine/kernel_targets.h"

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

Took fast(Portfolio& p, std::int64_t target, std::size_t chunk) {
  const Timer timer;
  for (std::size_t first = 0; first < p.buildings.size(); first += chunk) {
    const std::size_t count = std::min(chunk, p.buildings.size() - first);
    dmg::engine::assess_prepared_on(target, &p.buildings[first], &p.out[first], count);
  }
  return timer.took();
}

Took plain(Portfolio& p) {
  const Timer timer;
  for (std::size_t k = 0; k < p.buildings.size(); ++k) {
    dmg::engine::assess_reference(p.buildings[k], p.out[k]);
  }
  return timer.took();
}

struct Series {
  std::string name;
  std::vector<double> cpu, wall;  // ns a storey
  void add(Took t, double storeys) {
    cpu.push_back(1e9 * t.cpu / storeys);
    wall.push_back(1e9 * t.wall / storeys);
  }
};

void print(const Series& s) {
  std::vector<double> c = s.cpu, w = s.wall;
  std::sort(c.begin(), c.end());
  std::sort(w.begin(), w.end());
  std::printf("  %-12s cpu %7.2f [%7.2f, %7.2f]   wall %7.2f [%7.2f, %7.2f]\n", s.name.c_str(),
              c[c.size() / 2], c.front(), c.back(), w[w.size() / 2], w.front(), w.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::size_t chunk = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  const bool reference = argc <= 4;
  const std::vector<std::int64_t> targets = dmg::engine::kernel_targets();
  std::printf(
      "%zu buildings, %d rounds, chunks of %zu; ns a storey, on the thread's CPU and on "
      "the wall: median [least, greatest]\n",
      count, rounds, chunk);
  for (int n : {5, 20, 0}) {
    Portfolio p = make(count, n, 22);
    const auto storeys = static_cast<double>(p.storeys);
    std::vector<Series> series;
    for (std::int64_t t : targets) series.push_back({dmg::engine::kernel_target_name(t), {}, {}});
    series.push_back({"reference", {}, {}});
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < targets.size(); ++k) {
        series[k].add(fast(p, targets[k], chunk), storeys);
      }
      if (reference) series.back().add(plain(p), storeys);
    }
    if (!reference) series.pop_back();
    std::printf("n %s\n", n > 0 ? std::to_string(n).c_str() : "1 to 99");
    for (const Series& s : series) print(s);
  }
}
