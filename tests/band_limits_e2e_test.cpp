// 99 storeys with every drift ratio and acceleration exactly on a band limit,
// run as a user runs it (bench/scale.sh times the same input). The expected
// warning records, result and log follow from the rank tables by hand: which
// rank each limit falls in is written out below, not computed by the model.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e.h"
#include "tests/reference_fields.h"

namespace dmg::e2e {
namespace {

constexpr int storeys = 99;

// Drift ratio limits 1/60, 0.01, 0.005, 0.0025, 1/900 and 0: a height of
// m * base over a displacement of m is exactly 1/base before rounding.
constexpr float bases[6] = {60, 100, 200, 400, 900, 100};
constexpr std::uint32_t drift_bits[6] = {0x3C888889, 0x3C23D70A, 0x3BA3D70A,
                                         0x3B23D70A, 0x3A91A2B4, 0};
// On the upper limit of rank 1 the structural component falls in no rank
// (0.5 and a warning record); on each other limit, in the rank below it.
constexpr float structural[6] = {0.5f, 0.5f, 0.2f, 0.05f, 0.0f, 0.0f};
// Components 2, 3, 5, 6: 1/60 and 0.01 lie in rank 1 (0.01 up to 999),
// 1/900 and 0 below rank 3.
constexpr float drift_ratio[6] = {0.5f, 0.5f, 0.2f, 0.05f, 0.0f, 0.0f};
// |AC| on 600, 1000, 1500: ranks 3, 2, 1; on 9999, above rank 1.
constexpr float accelerations[4] = {600, 1000, 1500, 9999};
constexpr float component4[4] = {0.025f, 0.1f, 0.25f, 0.0f};
constexpr float components789[4] = {0.05f, 0.2f, 0.5f, 0.0f};
constexpr float crat[9] = {0.1f, 0.2f, 0.05f, 0.1f, 0.15f, 0.1f, 0.1f, 0.1f, 0.1f};

struct Storey {
  float he, delt, ac, area;
  int drift_limit;  // index into the drift tables
  int ac_limit;     // index into the acceleration tables
};

Storey storey(int i) {
  Storey s;
  s.drift_limit = (i - 1) % 6;
  s.ac_limit = (i - 1) % 4;
  const float m = 1 + (i - 1) / 6 % 5 * 0.5f;
  s.he = bases[s.drift_limit] * m * (i % 5 == 0 ? -1 : 1);
  s.delt = s.drift_limit == 5 ? 0 : m * (i % 4 == 0 ? -1 : 1);
  s.ac = accelerations[s.ac_limit] * (i % 3 == 0 ? -1 : 1);
  s.area = static_cast<float>(10 + (i - 1) % 7);
  return s;
}

std::string data_file() {
  std::string text = std::to_string(storeys) + "\n";
  char value[32];
  for (float Storey::*field : {&Storey::he, &Storey::delt, &Storey::ac, &Storey::area}) {
    for (int i = 1; i <= storeys; ++i) {
      std::snprintf(value, sizeof value, "%g%s", storey(i).*field,
                    i % 10 == 0 || i == storeys ? "\n" : " ");
      text += value;
    }
  }
  return text + "0.1 0.2 0.05 0.1 0.15 0.1 0.1 0.1 0.1\n";
}

// Row J of an element's rank ratios, J = 1..9.
std::vector<float> ratios(const Storey& s) {
  const float d = drift_ratio[s.drift_limit];
  const float a = components789[s.ac_limit];
  return {structural[s.drift_limit], d, d, component4[s.ac_limit], d, d, a, a, a};
}

// Log lines of one value group: a blank, then five fields a line.
void add_group(std::vector<std::string>& lines, const std::vector<float>& values) {
  for (std::size_t first = 0; first < values.size(); first += 5) {
    std::string line = " ";
    for (std::size_t k = first; k < values.size() && k < first + 5; ++k) {
      const auto field = reference::logfld(values[k]);
      line.append(field.data(), field.size());
    }
    lines.push_back(line);
  }
}

TEST(BandLimits, NinetyNineStoreysOnEveryLimit) {
  std::vector<Storey> all;
  for (int i = 1; i <= storeys; ++i) all.push_back(storey(i));
  for (const Storey& s : all) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::fabs(s.delt / s.he)), drift_bits[s.drift_limit]);
  }

  // Area ratios with a single-precision running sum; the total adds
  // (ARRAT * CRAT) * FKRB in double and rounds the sum at every term.
  float sum = 0.0f;
  for (const Storey& s : all) sum += s.area;
  std::vector<float> arrat;
  for (const Storey& s : all) arrat.push_back(s.area / sum);
  float result = 0.0f;
  for (int i = 0; i < storeys; ++i) {
    const std::vector<float> fkrb = ratios(all[i]);
    for (int j = 0; j < 9; ++j) {
      const float t = arrat[i] * crat[j];
      result = static_cast<float>(static_cast<double>(t) * fkrb[j] + result);
    }
  }

  std::vector<std::string> out;
  for (int i = 1; i <= storeys; ++i) {
    char record[32];
    std::snprintf(record, sizeof record, "**HOUKAI**%12d", i);
    if (all[i - 1].drift_limit == 0) out.push_back(record);
  }
  const auto field = reference::frreal(result);
  out.emplace_back(field.data(), field.size());

  const std::vector<float> weights(crat, crat + 9);
  std::vector<std::string> log;
  for (int dump = 0; dump < 4; ++dump) add_group(log, weights);
  add_group(log, arrat);
  add_group(log, weights);
  for (const Storey& s : all) add_group(log, ratios(s));

  Sandbox box;
  box.write("limits99.dat", data_file());
  const Outcome run = box.run("'limits99.dat'\n");
  EXPECT_EQ(run.out, crlf(out));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(log.size(), 228u);
  EXPECT_EQ(box.read("LOG08"), crlf(log));
}

}  // namespace
}  // namespace dmg::e2e
