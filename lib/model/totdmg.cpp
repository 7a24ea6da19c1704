#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/model.h"
#include "model/shapes.h"
#include "model/terms.h"

namespace dmg {

// Out of line, so that the compiler forms the nine side by side in vector
// registers; inlined into the loop it forms them one by one.
[[gnu::noinline]] void element_terms(float area_ratio, const float* weights, const float* ratios,
                                     double* terms) {
  for (int J = 0; J < components; ++J) {
    const float t = area_ratio * weights[J];
    terms[J] = static_cast<double>(t) * static_cast<double>(ratios[J]);
  }
}

namespace {

// Terms [from, count) added to `sum`.
float add_terms(const TotalTerms& terms, int from, float sum) {
  for (int k = from; k < terms.count; ++k) sum = add_term(sum, terms.terms[k]);
  return sum;
}

}  // namespace

float running_total(const TotalTerms& terms) { return add_terms(terms, 0, 0.0f); }

void running_totals(const TotalTerms& first, const TotalTerms& second, float& first_total,
                    float& second_total) {
  const int both = first.count < second.count ? first.count : second.count;
  float a = 0.0f;
  float b = 0.0f;
  for (int k = 0; k < both; ++k) {
    a = add_term(a, first.terms[k]);
    b = add_term(b, second.terms[k]);
  }
  first_total = add_terms(first, both, a);
  second_total = add_terms(second, both, b);
}

// Each term is (ARRAT(I) * CRAT(J)) rounded to single, times FKRB(J,I) in
// double (exact there); running_total adds them.
void TOTDMG_terms(Statements& run, RealArray arrat, RealArray crat, RealArray fkrb, const int& N,
                  TotalTerms& terms) {
  Routine frame(run, "TOTDMG", 305);
  const int n = N;
  const Real1 ARRAT(arrat, n);
  const Real2 FKRB(fkrb, components, n);
  const Real1 CRAT(crat, components);

  // The weights and each element's column are fetched once, checked, and
  // then read in place: the same values in the same order.
  float weights[components];
  for (int J = 1; J <= components; ++J) weights[J - 1] = CRAT(J);
  terms.count = 0;
  for (int I = 1; I <= n; ++I) {
    element_terms(ARRAT(I), weights, FKRB.column(I), terms.terms + terms.count);
    terms.count += components;
  }
}

// The arrays come by value as every routine's do, and are handed on.
// cppcheck-suppress passedByValue
void TOTDMG(Statements& run, RealArray ARRAT, RealArray CRAT, RealArray FKRB, const int& N,
            float& RESULT) {
  TotalTerms terms;
  TOTDMG_terms(run, ARRAT, CRAT, FKRB, N, terms);
  RESULT = running_total(terms);
}

}  // namespace dmg
