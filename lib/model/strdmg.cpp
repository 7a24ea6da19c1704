#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/drift.h"
#include "model/gathered.h"
#include "model/model.h"
#include "model/rank.h"
#include "model/shapes.h"

namespace dmg {

void STRDMG(Statements& run, RealArray he, RealArray delt, RealArray fhkutai, RealArray fkrat,
            const int& N, RealArray fkrb, RankTable& ranks, CollapseSink& sink) {
  Routine frame(run, "STRDMG", 197);
  const int n = N;
  const Real1 HE(he, n);
  const Real1 DELT(delt, n);
  const Real2 FHKUTAI(fhkutai, 2, structural_ranks);
  const Real2 FKRAT(fkrat, structural_ranks, components);
  const Real2 FKRB(fkrb, components, n);

  Band bands[structural_ranks];
  for (int K = 1; K <= structural_ranks; ++K) bands[K - 1] = {FHKUTAI(1, K), FHKUTAI(2, K)};

  // Rank K's ratio, and the routine's own for no rank.
  float ratios[structural_ranks + 1];
  ratios[no_rank] = collapse_ratio;
  for (int K = 1; K <= structural_ranks; ++K) ratios[K] = FKRAT(K, 1);

  // The loop is statement 203 throughout, except while a warning is given.
  // The storeys are rated first and warned of after, in order: whether a
  // storey collapses is not foreseeable, and a branch on it in the rating
  // loop was often mispredicted.
  frame.at(203);
  Gathered collapsed;  // n is at most max_elements, as FKRB's view has checked
  for (int I = 1; I <= n; ++I) {
    const int K = rank_of(drift_ratio(DELT(I), HE(I)), bands, structural_ranks);
    // I lies in 1..N, the extent FKRB's view has checked.
    rank_row(ranks, I)[0] = static_cast<std::int8_t>(K);
    FKRB(1, I) = ratios[K];
    collapsed.offer(I, K == no_rank);
  }
  for (int c = 0; c < collapsed.count; ++c) {
    frame.at(209);
    sink.collapsed(collapsed.at[c]);
    frame.at(203);
  }
}

}  // namespace dmg
