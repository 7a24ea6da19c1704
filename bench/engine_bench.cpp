// The engine alone, columns to columns: a long table of float32 storey
// columns, grouped by building, assessed by Engine::assess_table. Prints the
// nanoseconds a storey of each round (the wall time of `--repeat` calls over
// the storeys they assess, after one call not timed) and their median,
// least and most; then the median of the process's CPU time a storey, which
// a busy host's other work does not lengthen (on many threads: the CPU time
// of all of them).
//
//   engine_bench [--threads T] [--rounds R] [--repeat K] [--scattered] [--storeys]
//                [--wait FIFO] BUILDINGS STOREYS
//
// --wait FIFO: the table made, wait for the FIFO's writer to close it before
// the first round, so that separate processes start their rounds together
// (bench/engine.sh).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dmgratio/engine.h"

namespace {

struct Table {
  std::vector<std::int64_t> building;
  std::vector<double> storey;
  std::vector<float> values[4];
  std::vector<float> weights[dmgratio::components];
};

// Values of the kind a portfolio holds: storeys of 2.5 to 4.5 m, drifts up
// to beyond every rank now and then, accelerations over every band.
Table make_table(std::size_t buildings, int storeys, bool scattered) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Table t;
  const std::size_t rows = buildings * static_cast<std::size_t>(storeys);
  t.building.reserve(rows);
  t.storey.reserve(rows);
  for (auto& column : t.values) column.reserve(rows);
  for (std::size_t b = 0; b < buildings; ++b) {
    for (int I = 1; I <= storeys; ++I) {
      const float height = 250.0f + 200.0f * unit(random);
      t.building.push_back(static_cast<std::int64_t>(b));
      t.storey.push_back(I);
      t.values[0].push_back(height);
      t.values[1].push_back(height * 0.03f * unit(random) * unit(random));
      t.values[2].push_back(2000.0f * unit(random));
      t.values[3].push_back(50.0f + 250.0f * unit(random));
    }
    float w[dmgratio::components], sum = 0.0f;
    for (float& x : w) sum += x = 0.05f + unit(random);
    for (int k = 0; k < dmgratio::components; ++k) t.weights[k].push_back(w[k] / sum);
  }
  if (scattered) {
    // Whole rows shuffled: the same buildings, their rows anywhere.
    std::vector<std::size_t> order(rows);
    for (std::size_t r = 0; r < rows; ++r) order[r] = r;
    std::shuffle(order.begin(), order.end(), random);
    Table s = t;
    for (std::size_t r = 0; r < rows; ++r) {
      s.building[r] = t.building[order[r]];
      s.storey[r] = t.storey[order[r]];
      for (int c = 0; c < 4; ++c) s.values[c][r] = t.values[c][order[r]];
    }
    t = std::move(s);
  }
  return t;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void usage(const char* name) {
  std::fprintf(stderr,
               "usage: %s [--threads T] [--rounds R] [--repeat K] [--scattered] [--storeys] "
               "[--wait FIFO] BUILDINGS STOREYS\n",
               name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1, rounds = 7, repeat = 1;
  bool scattered = false, per_storey = false;
  const char* wait = nullptr;
  std::vector<const char*> sizes;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if ((a == "--threads" || a == "--rounds" || a == "--repeat" || a == "--wait") && k + 1 < argc) {
      const char* v = argv[++k];
      if (a == "--threads") threads = std::atoi(v);
      if (a == "--rounds") rounds = std::atoi(v);
      if (a == "--repeat") repeat = std::atoi(v);
      if (a == "--wait") wait = v;
    } else if (a == "--scattered") {
      scattered = true;
    } else if (a == "--storeys") {
      per_storey = true;
    } else if (!a.empty() && a[0] != '-') {
      sizes.push_back(argv[k]);
    } else {
      usage(argv[0]);
    }
  }
  if (sizes.size() != 2 || rounds < 1 || repeat < 1) usage(argv[0]);
  const auto buildings = static_cast<std::size_t>(std::atoll(sizes[0]));
  const int storeys = std::atoi(sizes[1]);
  const Table t = make_table(buildings, storeys, scattered);

  dmgratio::StoreyTable table;
  table.rows = t.building.size();
  table.building = t.building.data();
  table.storey = t.storey.data();
  table.height.f32 = t.values[0].data();
  table.displacement.f32 = t.values[1].data();
  table.acceleration.f32 = t.values[2].data();
  table.area.f32 = t.values[3].data();
  dmgratio::WeightTable weights;
  weights.buildings = buildings;
  for (int k = 0; k < dmgratio::components; ++k) weights.w[k].f32 = t.weights[k].data();

  dmgratio::EngineOptions options;
  options.threads = threads;
  dmgratio::Engine engine(options);
  dmgratio::BuildingColumns out;
  dmgratio::StoreyColumns storey_columns;
  if (wait != nullptr) {
    const int fd = open(wait, O_RDONLY);
    char byte;
    while (fd >= 0 && read(fd, &byte, 1) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  // A first call, not timed: the engine's threads make their scratch and
  // the columns take their memory, as they do once in a long-lived caller.
  engine.assess_table(table, weights, out, per_storey ? &storey_columns : nullptr);
  std::vector<double> ns, cpu_ns;
  const double storeys_done = static_cast<double>(table.rows) * repeat;
  for (int round = 0; round < rounds; ++round) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeat; ++k) {
      engine.assess_table(table, weights, out, per_storey ? &storey_columns : nullptr);
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    ns.push_back(took.count() / storeys_done);
    cpu_ns.push_back((cpu_seconds() - cpu_start) * 1e9 / storeys_done);
  }
  std::size_t ok = 0;
  for (const std::uint8_t o : out.ok) ok += o;
  if (ok != buildings) {
    std::fprintf(stderr, "%zu of %zu buildings assessed\n", ok, buildings);
    return 1;
  }
  std::printf("threads %d buildings %zu storeys %d rounds", engine.threads(), buildings, storeys);
  for (const double x : ns) std::printf(" %.2f", x);
  std::sort(ns.begin(), ns.end());
  std::sort(cpu_ns.begin(), cpu_ns.end());
  std::printf(" median %.2f min %.2f max %.2f ns/storey cpu %.2f\n", ns[ns.size() / 2], ns.front(),
              ns.back(), cpu_ns[cpu_ns.size() / 2]);
  return 0;
}
