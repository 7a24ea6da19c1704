#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/components.h"
#include "model/model.h"

namespace dmg {

namespace {

// Every table value lives here and nowhere else. Each is the single-precision
// number nearest to it: decimal literals convert correctly rounded, and 1/60
// and 1/900 are one correctly rounded division of exact operands.
//
// Rank limits, highest first: rank K spans [limits[K], limits[K-1]), so the
// lower limit of one rank is, bit for bit, the upper limit of the next.
constexpr float structural_limits[structural_ranks + 1] = {1.0f / 60, 0.01f,      0.005f,
                                                           0.0025f,   1.0f / 900, 0.0f};
constexpr float drift_limits[threshold_ranks + 1] = {999.0f, 0.01f, 0.005f, 0.0025f};
constexpr float acceleration_limits[threshold_ranks + 1] = {9999.0f, 1500.0f, 1000.0f, 600.0f};

// Repair ratio by rank (row) and component (column).
constexpr float repair_ratios[ratio_ranks][components] = {
    {0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
    {0.2f, 0.2f, 0.2f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
    {0.05f, 0.05f, 0.05f, 0.025f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f},
    {0.0f, 0.01f, 0.0f, 0.01f, 0.0f, 0.0f, 0.01f, 0.01f, 0.01f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

void fill_threshold_columns(const Real3& FHNGS, const ThresholdComponent (&group)[threshold_group],
                            const float (&limits)[threshold_ranks + 1]) {
  for (const ThresholdComponent& c : group) {
    for (int K = 1; K <= threshold_ranks; ++K) {
      FHNGS(1, K, c.T) = limits[K - 1];
      FHNGS(2, K, c.T) = limits[K];
    }
  }
}

}  // namespace

void SETTBL(Statements& run, RealArray fhkutai, RealArray fhngs, RealArray fkrat) {
  Routine frame(run, "SETTBL", 190);
  const Real2 FHKUTAI(fhkutai, 2, structural_ranks);
  const Real3 FHNGS(fhngs, 2, threshold_ranks, threshold_columns);
  const Real2 FKRAT(fkrat, ratio_ranks, components);

  for (int K = 1; K <= structural_ranks; ++K) {
    FHKUTAI(1, K) = structural_limits[K - 1];
    FHKUTAI(2, K) = structural_limits[K];
  }
  fill_threshold_columns(FHNGS, drift_components, drift_limits);
  fill_threshold_columns(FHNGS, acceleration_components, acceleration_limits);
  for (int K = 1; K <= ratio_ranks; ++K) {
    for (int J = 1; J <= components; ++J) FKRAT(K, J) = repair_ratios[K - 1][J - 1];
  }
}

}  // namespace dmg
