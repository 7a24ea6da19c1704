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

// Fewer values than this are selected among directly.
constexpr std::size_t fewest_for_buckets = 64;
// Values a bucket holds on average.
constexpr std::size_t values_a_bucket = 4;

// Each value's bucket: (x - least) * scale, rounded down, at most last. A
// monotone function of x, as each of its steps is, so that every value of a
// bucket is at most every value of the next.
struct Buckets {
  double least;
  double scale;
  std::size_t last;
  std::size_t of(double x) const {
    return std::min(last, static_cast<std::size_t>((x - least) * scale));
  }
};

}  // namespace

void order_statistics_by_selection(const double* values, std::size_t n,
                                   const std::vector<std::size_t>& positions,
                                   SelectionScratch& scratch, double* at) {
  std::vector<double>& copy = scratch.kept;
  copy.assign(values, values + n);
  select(copy.data(), 0, n, positions.data(), positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) at[k] = copy[positions[k]];
}

// The values counted by bucket; only those of the buckets that hold a wanted
// position are kept, in their order, and selected among: a few passes with
// no branch a value, where a selection over all of them mispredicts about
// every other comparison.
void order_statistics(const double* values, std::size_t n,
                      const std::vector<std::size_t>& positions, SelectionScratch& scratch,
                      double* at) {
  double least = values[0];
  double greatest = values[0];
  for (std::size_t k = 0; k < n; ++k) {
    least = std::min(least, values[k]);
    greatest = std::max(greatest, values[k]);
  }
  const std::size_t count = n / values_a_bucket;
  const double scale = static_cast<double>(count) / (greatest - least);
  if (n < fewest_for_buckets || !std::isfinite(scale) || !std::isfinite(least)) {
    // Too few to pay, all equal, or beyond what buckets of equal width hold.
    order_statistics_by_selection(values, n, positions, scratch, at);
    return;
  }
  const Buckets buckets{least, scale, count - 1};
  std::vector<std::uint32_t>& counts = scratch.counts;
  counts.assign(count, 0);
  for (std::size_t k = 0; k < n; ++k) ++counts[buckets.of(values[k])];
  // Each wanted bucket marked; each wanted position as a position among the
  // kept values.
  std::vector<std::uint8_t>& wanted = scratch.wanted;
  wanted.assign(count, 0);
  std::vector<std::size_t>& kept_positions = scratch.kept_positions;
  kept_positions.clear();
  std::size_t below = 0;       // values in the buckets before b
  std::size_t kept_below = 0;  // of which in wanted buckets
  std::size_t next = 0;
  for (std::size_t b = 0; b < count && next < positions.size(); ++b) {
    const std::size_t end = below + counts[b];
    if (positions[next] < end) {
      wanted[b] = 1;
      for (; next < positions.size() && positions[next] < end; ++next) {
        kept_positions.push_back(positions[next] - below + kept_below);
      }
      kept_below += counts[b];
    }
    below = end;
  }
  std::vector<double>& kept = scratch.kept;
  kept.resize(kept_below + 1);
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    kept[m] = values[k];
    m += wanted[buckets.of(values[k])];
  }
  select(kept.data(), 0, m, kept_positions.data(), kept_positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) at[k] = kept[kept_positions[k]];
}

double quantile_of_sorted(const double* sorted, std::size_t n, double q) {
  const double at = static_cast<double>(n - 1) * q;
  const double below = std::floor(at);
  const auto lo = static_cast<std::size_t>(below);
  return quantile_between(sorted[lo], sorted[above_of(n, lo)], at - below);
}

double quantile_between(double a, double b, double t) {
  const double step = b - a;
  return t >= 0.5 ? b - step * (1.0 - t) : a + step * t;
}

void select_quantiles(const double* values, std::size_t n, const std::vector<double>& q,
                      SelectionScratch& scratch, double* out) {
  std::vector<std::size_t>& positions = scratch.positions;
  positions.clear();
  for (const double x : q) {
    const std::size_t below = below_of(n, x);
    positions.push_back(below);
    positions.push_back(above_of(n, below));
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<double>& at = scratch.at;
  at.resize(positions.size());
  order_statistics(values, n, positions, scratch, at.data());
  // The value at a position, from the wanted ones.
  const auto value_at = [&](std::size_t p) {
    return at[static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), p) -
                                       positions.begin())];
  };
  for (std::size_t k = 0; k < q.size(); ++k) {
    const double virtual_index = static_cast<double>(n - 1) * q[k];
    const double below = std::floor(virtual_index);
    const auto lo = static_cast<std::size_t>(below);
    out[k] = quantile_between(value_at(lo), value_at(above_of(n, lo)), virtual_index - below);
  }
}

void statistics_of_values(const std::vector<double>& values, std::int64_t collapsed,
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
  select_quantiles(values.data(), n, q, out.selection, out.quantiles.data());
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
