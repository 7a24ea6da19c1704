#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/model.h"
#include "model/shapes.h"
#include "model/terms.h"

namespace dmg {

// Out of line, so that the compiler forms the nine side by side in vector
// registers; inlined into the loop it forms them one by one. The batch's
// 3,000 files: 157.4M instructions with them inline, 155.8M so.
[[gnu::noinline]] void element_terms(float area_ratio, const float* weights, const float* ratios,
                                     double* terms) {
  for (int J = 0; J < components; ++J) {
    const float t = area_ratio * weights[J];
    terms[J] = static_cast<double>(t) * static_cast<double>(ratios[J]);
  }
}

// Each term is (ARRAT(I) * CRAT(J)) rounded to single, times FKRB(J,I) in
// double (exact there), added to the running sum in double and rounded back
// to single. Element by element, components inner: the last bits of the
// printed result depend on exactly this order and grouping.
void TOTDMG(Statements& run, RealArray arrat, RealArray crat, RealArray fkrb, const int& N,
            float& RESULT) {
  Routine frame(run, "TOTDMG", 305);
  const int n = N;
  const Real1 ARRAT(arrat, n);
  const Real2 FKRB(fkrb, components, n);
  const Real1 CRAT(crat, components);

  // The weights and each element's column are fetched once, checked, and
  // then read in place: the same values in the same order.
  float weights[components];
  for (int J = 1; J <= components; ++J) weights[J - 1] = CRAT(J);
  float sum = 0.0f;
  for (int I = 1; I <= n; ++I) {
    double terms[components];
    element_terms(ARRAT(I), weights, FKRB.column(I), terms);
#pragma GCC unroll 9
    for (int J = 1; J <= components; ++J) {
      sum = static_cast<float>(terms[J - 1] + static_cast<double>(sum));
    }
  }
  RESULT = sum;
}

}  // namespace dmg
