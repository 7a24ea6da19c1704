#include "engine/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace dmg::engine {

double quantile_of_sorted(const double* sorted, std::size_t n, double q) {
  const double at = static_cast<double>(n - 1) * q;
  const double below = std::floor(at);
  const auto lo = static_cast<std::size_t>(below);
  const std::size_t hi = std::min(lo + 1, n - 1);
  const double t = at - below;
  const double a = sorted[lo];
  const double b = sorted[hi];
  const double step = b - a;
  return t >= 0.5 ? b - step * (1.0 - t) : a + step * t;
}

void statistics_of_values(std::vector<double>& values, std::int64_t collapsed,
                          const std::vector<double>& q, Statistics& out) {
  const std::size_t n = values.size();
  out.quantiles.assign(q.size(), std::numeric_limits<double>::quiet_NaN());
  if (n == 0) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    out.mean = out.std_dev = out.min = out.max = out.collapse_fraction = none;
    return;
  }
  // Left folds: the sums in realisation order.
  const double sum = std::accumulate(values.begin(), values.end(), 0.0);
  const double count = static_cast<double>(n);
  out.mean = sum / count;
  const double mean = out.mean;
  const double squares =
      std::accumulate(values.begin(), values.end(), 0.0,
                      [mean](double s, double x) { return s + (x - mean) * (x - mean); });
  out.std_dev = std::sqrt(squares / count);
  out.collapse_fraction = static_cast<double>(collapsed) / count;
  std::sort(values.begin(), values.end());
  out.min = values.front();
  out.max = values.back();
  for (std::size_t k = 0; k < q.size(); ++k) {
    out.quantiles[k] = quantile_of_sorted(values.data(), n, q[k]);
  }
}

void statistics_of(const Outcome* outcomes, std::size_t count, const std::vector<double>& q,
                   std::vector<double>& scratch, Statistics& out) {
  out.realisations = static_cast<std::int64_t>(count);
  out.failed = 0;
  out.nan = 0;
  std::int64_t collapsed = 0;
  scratch.clear();
  for (std::size_t r = 0; r < count; ++r) {
    const Outcome& o = outcomes[r];
    if (o.failed) {
      ++out.failed;
    } else if (std::isnan(o.ratio)) {
      ++out.nan;
    } else {
      scratch.push_back(static_cast<double>(o.ratio));
      collapsed += static_cast<std::int64_t>(o.collapsed);
    }
  }
  statistics_of_values(scratch, collapsed, q, out);
}

}  // namespace dmg::engine
