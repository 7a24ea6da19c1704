/*
 * Has SETTBL fill local arrays, then rearranges them by rank and component for the kernels. The
 * structure's bands and ratios are read directly, while the drift and acceleration groups pass
 * through group_rating, which also tells whether a group's limits agree.
 */
#include "engine/kernel_tables.h"

#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/model.h"

namespace dmg::engine {

KernelTables kernel_tables() {
  float fhkutai[fhkutai_size] = {};
  float fhngs[fhngs_size] = {};
  float fkrat[fkrat_size] = {};
  const RealArray FHKUTAI_storage{"FHKUTAI", fhkutai, fhkutai_size};
  const RealArray FHNGS_storage{"FHNGS", fhngs, fhngs_size};
  const RealArray FKRAT_storage{"FKRAT", fkrat, fkrat_size};
  Statements run;
  SETTBL(run, FHKUTAI_storage, FHNGS_storage, FKRAT_storage);
  const Real2 FHKUTAI(FHKUTAI_storage, 2, structural_ranks);
  const Real3 FHNGS(FHNGS_storage, 2, threshold_ranks, threshold_columns);
  const Real2 FKRAT(FKRAT_storage, ratio_ranks, components);

  KernelTables t{};
  t.ratio[0][no_rank] = collapse_ratio;
  for (int K = 1; K <= structural_ranks; ++K) {
    t.structural[K - 1] = {FHKUTAI(1, K), FHKUTAI(2, K)};
    t.ratio[0][K] = FKRAT(K, 1);
  }
  const GroupRating drift = group_rating(drift_components, FHNGS, FKRAT);
  const GroupRating acceleration = group_rating(acceleration_components, FHNGS, FKRAT);
  for (int K = 0; K < threshold_ranks; ++K) {
    // Column 0 stands for its whole group, which is right only while shared_limits is true.
    t.drift[K] = drift.bands[0][K];
    t.acceleration[K] = acceleration.bands[0][K];
  }
  for (int c = 0; c < threshold_group; ++c) {
    // Starts at 0, the entry for no rank, so ratio K belongs to band K - 1 above. J counts from 1,
    // hence the row J - 1.
    for (int K = 0; K <= threshold_ranks; ++K) {
      t.ratio[drift_components[c].J - 1][K] = drift.ratios[c][K];
      t.ratio[acceleration_components[c].J - 1][K] = acceleration.ratios[c][K];
    }
  }
  t.shared_limits = drift.same_limits && acceleration.same_limits;
  return t;
}

}  // namespace dmg::engine
