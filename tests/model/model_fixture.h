// A run's storage for the model tests: the tables filled by SETTBL, FKRB and
// ARRAT filled with a sentinel so that entries a routine must not write show,
// and a recorder of the storeys STRDMG reports collapsed.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "collapse_recorder.h"
#include "diagnostics/failure.h"
#include "diagnostics/statements.h"
#include "model/model.h"
#include "model/rundata.h"

namespace dmg::test {

inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
inline float below(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float sentinel = -77.0f;

// Equal bit for bit, or both NaN.
inline testing::AssertionResult same_value(float actual, float expected) {
  if (std::isnan(actual) && std::isnan(expected)) return testing::AssertionSuccess();
  if (bits(actual) == bits(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << std::hexfloat << actual << " (0x" << std::hex << bits(actual) << "), expected "
         << expected << " (0x" << bits(expected) << ")";
}

template <int size>
void fill(float (&a)[size], float value) {
  for (float& x : a) x = value;
}

class ModelTest : public testing::Test {
 protected:
  RunData d{};
  Statements statements;
  spy::CollapseRecorder sink{statements};

  void SetUp() override {
    fill(d.FKRB, sentinel);
    fill(d.ARRAT, sentinel);
    SETTBL(statements, DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT));
  }

  float& FKRB(int J, int I) { return d.FKRB[(J - 1) + components * (I - 1)]; }
  float& FKRAT(int K, int J) { return d.FKRAT[(K - 1) + 5 * (J - 1)]; }

  // Every FKRB entry outside the given rows of columns 1..n still holds the sentinel.
  void expect_only_written(std::initializer_list<int> rows, int n) {
    for (int I = 1; I <= max_elements; ++I) {
      for (int J = 1; J <= components; ++J) {
        bool written = false;
        for (int row : rows) written = written || (row == J && I <= n);
        if (!written) {
          EXPECT_EQ(bits(FKRB(J, I)), bits(sentinel)) << "FKRB(" << J << "," << I << ")";
        }
      }
    }
  }
};

}  // namespace dmg::test
