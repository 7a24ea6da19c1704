// Time per field: the log values a run dumps (short fractions, fast path),
// the result line, and magnitudes that need the wide arithmetic.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>

#include "numtext/fields.h"

namespace {

const float typical[] = {0.1f, 0.5f, 0.2f, 0.33333334f, 0.0f, 0.05f, 0.15f, 0.0101010101f};
const float extreme[] = {1.0e-40f,
                         1.0e-30f,
                         3.4e38f,
                         1.0e20f,
                         std::bit_cast<float>(0x00000001u),
                         std::bit_cast<float>(0x7f7fffffu),
                         2.5e-25f,
                         7.0e33f};

template <auto Field>
void run(benchmark::State& state, const float* values) {
  int i = 0;
  for (auto _ : state) {
    auto field = Field(values[i]);
    benchmark::DoNotOptimize(field);
    i = (i + 1) & 7;
  }
}

void BM_LOGFLD_typical(benchmark::State& s) { run<dmg::LOGFLD>(s, typical); }
void BM_LOGFLD_extreme(benchmark::State& s) { run<dmg::LOGFLD>(s, extreme); }
void BM_FRREAL_typical(benchmark::State& s) { run<dmg::FRREAL>(s, typical); }
void BM_FRREAL_extreme(benchmark::State& s) { run<dmg::FRREAL>(s, extreme); }

BENCHMARK(BM_LOGFLD_typical);
BENCHMARK(BM_LOGFLD_extreme);
BENCHMARK(BM_FRREAL_typical);
BENCHMARK(BM_FRREAL_extreme);

}  // namespace
