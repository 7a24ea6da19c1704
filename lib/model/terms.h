// One element's weighted terms, formed apart from the running sum of the
// total: they do not depend on it, so the nine can be worked side by side.
#pragma once

#include "model/shapes.h"

namespace dmg {

// terms[J] = (area_ratio * weights[J]) rounded to single, times ratios[J] in
// double (exact there), for the components J = 0..8.
void element_terms(float area_ratio, const float* weights, const float* ratios, double* terms);

}  // namespace dmg
