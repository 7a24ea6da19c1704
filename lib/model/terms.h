// The total's terms, formed apart from its running sum: they do not depend
// on it, so they can be worked side by side; and the running sum itself, a
// chain of dependent steps that two buildings can take side by side.
#pragma once

#include "model/shapes.h"

namespace dmg {

// terms[J] = (area_ratio * weights[J]) rounded to single, times ratios[J] in
// double (exact there), for the components J = 0..8.
void element_terms(float area_ratio, const float* weights, const float* ratios, double* terms);

// A building's terms in the order the total adds them: element by element,
// components inner.
struct TotalTerms {
  int count = 0;
  double terms[fkrb_size];
};

// Each term added to the sum in double and the sum rounded back to single,
// from 0: the last bits of the result depend on exactly this order.
inline float add_term(float sum, double term) {
  return static_cast<float>(term + static_cast<double>(sum));
}

float running_total(const TotalTerms& terms);

// The running totals of two buildings, each what running_total gives it. A
// step waits for the one before it; with two chains in one loop, each step
// of one is taken while the other's waits.
void running_totals(const TotalTerms& first, const TotalTerms& second, float& first_total,
                    float& second_total);

}  // namespace dmg
