#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/model.h"

namespace dmg {

// The running sum is one single-precision variable rounded at every addition,
// so the order of the areas decides the total. A zero total is not tested:
// the divisions give infinities or NaN and the run goes on.
void ARATIO(Statements& run, RealArray area, const int& N, RealArray arrat) {
  Routine frame(run, "ARATIO", 73);
  const int n = N;
  const Real1 AREA(area, n);
  const Real1 ARRAT(arrat, n);

  float sum = 0.0f;
  for (int I = 1; I <= n; ++I) sum = sum + AREA(I);
  for (int I = 1; I <= n; ++I) ARRAT(I) = AREA(I) / sum;
}

}  // namespace dmg
