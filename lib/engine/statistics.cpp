#include "engine/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace dmg::engine {

namespace {

// The two positions of the sorted values that quantile q reads.
std::size_t below_of(std::size_t n, double q) {
  return static_cast<std::size_t>(std::floor(static_cast<double>(n - 1) * q));
}

std::size_t above_of(std::size_t n, std::size_t below) { return std::min(below + 1, n - 1); }

// Puts the order statistics at `positions` (increasing, within from .. to)
// in place, the middle one first so that each selection halves the range the
// next ones search.
void select(double* values, std::size_t from, std::size_t to, const std::size_t* positions,
            std::size_t count) {
  if (count == 0) return;
  const std::size_t m = count / 2;
  const std::size_t at = positions[m];
  if (at == from) {
    std::iter_swap(values + at, std::min_element(values + from, values + to));
  } else if (at + 1 == to) {
    std::iter_swap(values + at, std::max_element(values + from, values + to));
  } else {
    std::nth_element(values + from, values + at, values + to);
  }
  select(values, from, at, positions, m);
  select(values, at + 1, to, positions + m + 1, count - m - 1);
}

}  // namespace

double quantile_of_sorted(const double* sorted, std::size_t n, double q) {
  const double at = static_cast<double>(n - 1) * q;
  const double below = std::floor(at);
  const auto lo = static_cast<std::size_t>(below);
  const std::size_t hi = above_of(n, lo);
  const double t = at - below;
  const double a = sorted[lo];
  const double b = sorted[hi];
  const double step = b - a;
  return t >= 0.5 ? b - step * (1.0 - t) : a + step * t;
}

void select_quantiles(double* values, std::size_t n, const std::vector<double>& q,
                      std::vector<std::size_t>& positions, double* out) {
  positions.clear();
  for (const double x : q) {
    const std::size_t below = below_of(n, x);
    positions.push_back(below);
    positions.push_back(above_of(n, below));
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  select(values, 0, n, positions.data(), positions.size());
  for (std::size_t k = 0; k < q.size(); ++k) out[k] = quantile_of_sorted(values, n, q[k]);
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
  // A left fold, the sum in realisation order; the least and greatest on the
  // way.
  double sum = 0.0;
  double least = values[0];
  double greatest = values[0];
  for (const double x : values) {
    sum = sum + x;
    least = std::min(least, x);
    greatest = std::max(greatest, x);
  }
  const double count = static_cast<double>(n);
  out.mean = sum / count;
  const double mean = out.mean;
  const double squares =
      std::accumulate(values.begin(), values.end(), 0.0,
                      [mean](double s, double x) { return s + (x - mean) * (x - mean); });
  out.std_dev = std::sqrt(squares / count);
  out.collapse_fraction = static_cast<double>(collapsed) / count;
  out.min = least;
  out.max = greatest;
  select_quantiles(values.data(), n, q, out.positions, out.quantiles.data());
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
