// A program of a C++ user's own, built against an installed dmgratio: it
// reads the worked example and assesses it through the public headers alone,
// once by the Assessor and once as a table by the engine on two threads, and
// checks the library's version and the ratio's bits.
//
//   consumer VERSION DATAFILE     exit status 0 when both agree
#include <dmgratio/dmgratio.h>
#include <dmgratio/engine.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer VERSION DATAFILE\n", stderr);
    return 2;
  }
  if (std::strcmp(dmgratio::version(), argv[1]) != 0) {
    std::fprintf(stderr, "consumer: the library is version %s, its package says %s\n",
                 dmgratio::version(), argv[1]);
    return 1;
  }
  dmgratio::Assessor assessor;
  dmgratio::Building building;
  dmgratio::Assessment assessment;
  auto failure = assessor.read_file(argv[2], building);
  if (!failure) failure = assessor.assess(building, assessment);
  if (failure) {
    std::fputs(failure->text().c_str(), stderr);
    return 1;
  }
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(assessment.ratio);
  std::printf("dmgratio %s: %s 0x%08X, %d collapse\n", dmgratio::version(), assessment.result,
              static_cast<unsigned>(bits), assessment.collapsed_count);

  // The same building as one building's rows of a storey table.
  const auto n = static_cast<std::size_t>(building.n);
  std::vector<std::int64_t> codes(n, 0);
  std::vector<double> storeys(n);
  for (std::size_t i = 0; i < n; ++i) storeys[i] = static_cast<double>(i + 1);
  dmgratio::StoreyTable table;
  table.rows = n;
  table.building = codes.data();
  table.storey = storeys.data();
  table.height.f32 = building.heights;
  table.displacement.f32 = building.displacements;
  table.acceleration.f32 = building.accelerations;
  table.area.f32 = building.areas;
  dmgratio::WeightTable weights;
  weights.buildings = 1;
  for (int k = 0; k < dmgratio::components; ++k) weights.w[k].f32 = &building.weights[k];
  dmgratio::Engine engine(dmgratio::EngineOptions{.threads = 2});
  dmgratio::BuildingColumns columns;
  if (engine.assess_table(table, weights, columns) != dmgratio::Outcome::done ||
      columns.ok.size() != 1 || columns.ok[0] != 1) {
    std::fputs("consumer: the engine did not assess the table\n", stderr);
    return 1;
  }
  const std::uint32_t engine_bits = std::bit_cast<std::uint32_t>(columns.ratio[0]);
  std::printf("engine: 0x%08X, %zu collapse\n", static_cast<unsigned>(engine_bits),
              columns.collapsed.size());
  return bits == 0x3E81B4E7u && engine_bits == bits ? 0 : 1;
}
