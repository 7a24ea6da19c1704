// Drift ratio of an element. The quotient is rounded to single precision
// before its sign is dropped and before any comparison, so a quotient just
// below a limit can round onto it and rank with that limit.
#pragma once

#include <cmath>

namespace dmg {

inline float drift_ratio(float DELT, float HE) {
  const float quotient = DELT / HE;
  return std::fabs(quotient);
}

}  // namespace dmg
