#include "driver/arrays.h"
#include "driver/frline.h"
#include "driver/rundata.h"
#include "driver/statements.h"
#include "model/drift.h"
#include "model/model.h"
#include "model/rank.h"

namespace dmg {

namespace {

constexpr int structural_ranks = 5;

// A drift beyond every structural rank: the warning record and the ratio
// stored in its place, a constant of this routine rather than an FKRAT entry.
constexpr char collapse_text[] = "**HOUKAI**";
constexpr int collapse_length = sizeof collapse_text - 1;
constexpr float collapse_ratio = 0.5f;

void write_collapse_warning(int I) {
  const OutItem items[] = {text_item(collapse_text, collapse_length), integer_item(I)};
  FRLINE(items, 2);
}

}  // namespace

void STRDMG(RealArray he, RealArray delt, RealArray fhkutai, RealArray fkrat, const int& N,
            RealArray fkrb) {
  Routine frame("STRDMG", 197);
  const int n = N;
  const Real1 HE(he, n);
  const Real1 DELT(delt, n);
  const Real2 FHKUTAI(fhkutai, 2, structural_ranks);
  const Real2 FKRAT(fkrat, structural_ranks, components);
  const Real2 FKRB(fkrb, components, n);

  Band bands[structural_ranks];
  for (int K = 1; K <= structural_ranks; ++K) bands[K - 1] = {FHKUTAI(1, K), FHKUTAI(2, K)};

  // The loop is statement 203 throughout, except while a warning is written.
  frame.at(203);
  for (int I = 1; I <= n; ++I) {
    const int K = rank_of(drift_ratio(DELT(I), HE(I)), bands, structural_ranks);
    if (K != no_rank) {
      FKRB(1, I) = FKRAT(K, 1);
      continue;
    }
    frame.at(209);
    write_collapse_warning(I);
    FKRB(1, I) = collapse_ratio;
    frame.at(203);
  }
}

}  // namespace dmg
