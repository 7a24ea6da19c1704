// The library's calls on one reused Assessor, for the bundled examples:
// reading a data file (by path and from bytes) and assessing the building
// (without and with its log). Run from anywhere; the examples are found by
// their path in the source tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace {

std::string example_path(const char* name) {
  return std::string(DMGRATIO_EXAMPLES) + "/" + name + ".dat";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const char* example_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "worked" : "storeys99";
}

void read_file(benchmark::State& state) {
  dmgratio::Assessor assessor;
  const std::string path = example_path(example_of(state));
  dmgratio::Building building;
  for (auto _ : state) {
    if (assessor.read_file(path.c_str(), building)) std::abort();
    benchmark::DoNotOptimize(building);
  }
}

void read_bytes(benchmark::State& state) {
  dmgratio::Assessor assessor;
  const std::string bytes = slurp(example_path(example_of(state)));
  dmgratio::Building building;
  for (auto _ : state) {
    if (assessor.read_bytes(bytes, building)) std::abort();
    benchmark::DoNotOptimize(building);
  }
}

void assess(benchmark::State& state) {
  dmgratio::Assessor assessor;
  dmgratio::Building building;
  if (assessor.read_file(example_path(example_of(state)).c_str(), building)) std::abort();
  dmgratio::Assessment assessment;
  std::string log;
  const bool with_log = state.range(1) != 0;
  for (auto _ : state) {
    log.clear();
    if (assessor.assess(building, assessment, with_log ? &log : nullptr)) std::abort();
    benchmark::DoNotOptimize(assessment);
  }
}

// Buildings of `n` storeys with values spread as bench/python_bench.py's,
// taken in turn so that no one building's branches are learnt.
void assess_many(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> height(250, 450), drift(-0.03f, 0.03f),
      acceleration(-2500, 2500), area(10, 500);
  std::vector<dmgratio::Building> buildings(1024);
  for (dmgratio::Building& b : buildings) {
    b.n = n;
    for (int I = 0; I < n; ++I) {
      b.heights[I] = height(random);
      b.displacements[I] = b.heights[I] * drift(random);
      b.accelerations[I] = acceleration(random);
      b.areas[I] = area(random);
    }
    for (float& w : b.weights) w = 1.0f / 9;
  }
  dmgratio::Assessor assessor;
  dmgratio::Assessment assessment;
  std::size_t k = 0;
  for (auto _ : state) {
    if (assessor.assess(buildings[k++ % buildings.size()], assessment)) std::abort();
    benchmark::DoNotOptimize(assessment);
  }
  const double buildings_assessed = static_cast<double>(state.iterations());
  state.counters["buildings"] = benchmark::Counter(buildings_assessed, benchmark::Counter::kIsRate);
  state.counters["storeys"] =
      benchmark::Counter(buildings_assessed * n, benchmark::Counter::kIsRate);
}

}  // namespace

// Argument 0: the worked example (3 storeys), 1: the 99-storey example.
BENCHMARK(read_file)->Arg(0)->Arg(1);
BENCHMARK(read_bytes)->Arg(0)->Arg(1);
// Second argument: 1 to write the log text as well.
BENCHMARK(assess)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
// Storeys a building; many buildings at once are the engine's (bench/engine_bench).
BENCHMARK(assess_many)->Arg(5)->Arg(20)->Arg(50)->Arg(99);
