// The statistics of a building's realisations, the same for any thread count,
// shard or partitioning: they depend only on the realisations' outcomes in
// their given order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dmg::engine {

// One realisation's outcome, as the statistics read it.
struct Outcome {
  float ratio = 0.0f;
  bool failed = false;     // it has a diagnostic
  bool collapsed = false;  // at least one storey beyond every structural rank
};

// The selection's buffers, kept from call to call.
struct SelectionScratch {
  std::vector<std::size_t> positions, kept_positions;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> wanted;
  std::vector<double> kept, at;
};

// Over the realisations that were assessed and whose ratio is a number (the
// "counted" ones): mean and population std from sums in double in realisation
// order; quantiles by the linear method (virtual index (n - 1) q); NaN for
// each figure when none is counted.
struct Statistics {
  std::int64_t realisations = 0;
  std::int64_t failed = 0;
  std::int64_t nan = 0;  // assessed, but the ratio is NaN: not counted
  double mean = 0.0;
  double std_dev = 0.0;  // the `std` column
  double min = 0.0;
  double max = 0.0;
  std::vector<double> quantiles;   // one per requested q, in their order
  double collapse_fraction = 0.0;  // share of the counted ones with a collapse
  SelectionScratch selection;
};

// The figures over `count` outcomes; `scratch` is reused between calls.
void statistics_of(const Outcome* outcomes, std::size_t count, const std::vector<double>& q,
                   std::vector<double>& scratch, Statistics& out);

// The figures over values already gathered, in order: the counted ratios as
// doubles, how many of them collapsed.
void statistics_of_values(const std::vector<double>& values, std::int64_t collapsed,
                          const std::vector<double>& q, Statistics& out);

// The linear-method quantiles of `values` (n >= 1), each as
// quantile_of_sorted gives it over the values sorted; only the order
// statistics the quantiles read are found, and `values` is left as it is.
void select_quantiles(const double* values, std::size_t n, const std::vector<double>& q,
                      SelectionScratch& scratch, double* out);

// The order statistics at `positions` (increasing, below n) into `at`, each
// the value that position holds once the values are sorted: by counting the
// values into buckets by value and selecting among those of the few buckets
// that hold a wanted position, or where that cannot pay (few values, all
// equal, infinities) by order_statistics_by_selection, the plain path.
void order_statistics(const double* values, std::size_t n,
                      const std::vector<std::size_t>& positions, SelectionScratch& scratch,
                      double* at);
// The same by selection among a copy of all the values.
void order_statistics_by_selection(const double* values, std::size_t n,
                                   const std::vector<std::size_t>& positions,
                                   SelectionScratch& scratch, double* at);

// The linear-method quantile of sorted values, as numpy computes it: the
// interpolation is taken from the lower neighbour below the midpoint and
// from the upper one at and above it. It reads the values at the two
// positions around the virtual index, and no others.
double quantile_of_sorted(const double* sorted, std::size_t n, double q);
// The interpolation between a and b at t (0 <= t < 1) that it takes.
double quantile_between(double a, double b, double t);

}  // namespace dmg::engine
