/*
 * Rates the four components that follow drift, storey by storey, from one fetch of their limits
 * and ratios.
 */
#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/components.h"
#include "model/drift.h"
#include "model/model.h"
#include "model/shapes.h"

namespace dmg {

// Rows 2, 3, 5 and 6 of FKRB, columns 1..N; nothing else is written.
void DRFDMG(Statements& run, RealArray he, RealArray delt, RealArray fhngs, RealArray fkrat,
            const int& N, RealArray fkrb, RankTable& ranks) {
  Routine frame(run, "DRFDMG", 215);
  const int n = N;
  const Real1 HE(he, n);
  const Real1 DELT(delt, n);
  const Real2 FKRB(fkrb, components, n);
  const Real3 FHNGS(fhngs, 2, threshold_ranks, threshold_columns);
  const Real2 FKRAT(fkrat, ratio_ranks, components);

  const GroupRating rating = group_rating(drift_components, FHNGS, FKRAT);
  for (int I = 1; I <= n; ++I) {
    // A zero HE(I) gives infinity or NaN; neither compares below an upper limit, so no rank holds
    // and the ratio written is 0.0.
    rate_components(drift_components, rating, drift_ratio(DELT(I), HE(I)), I, FKRB, ranks);
  }
}

}  // namespace dmg
