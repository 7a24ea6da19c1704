/*
 * Rates the four components that follow acceleration. Their limits and ratios are fetched once,
 * then each storey's value selects the ranks whose ratios go into its column of FKRB.
 */
#include <cmath>

#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/components.h"
#include "model/model.h"
#include "model/shapes.h"

namespace dmg {

// Rows 4, 7, 8 and 9 of FKRB, columns 1..N; nothing else is written.
void ACCDMG(Statements& run, RealArray ac, RealArray fhngs, RealArray fkrat, const int& N,
            RealArray fkrb, RankTable& ranks) {
  Routine frame(run, "ACCDMG", 260);
  const int n = N;
  const Real1 AC(ac, n);
  const Real2 FKRB(fkrb, components, n);
  const Real3 FHNGS(fhngs, 2, threshold_ranks, threshold_columns);
  const Real2 FKRAT(fkrat, ratio_ranks, components);

  const GroupRating rating = group_rating(acceleration_components, FHNGS, FKRAT);
  for (int I = 1; I <= n; ++I) {
    // Limits apply to magnitude, so -2.5 ranks exactly as 2.5 does.
    rate_components(acceleration_components, rating, std::fabs(AC(I)), I, FKRB, ranks);
  }
}

}  // namespace dmg
