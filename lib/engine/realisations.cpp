// Engine::assess_realisations: each building's realisations assessed side by
// side by the realisation kernel, a building at a time on the engine's
// threads, and their statistics formed from the outcomes in realisation
// order, so that no figure depends on how the work was spread.
#include "dmgratio/realisations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "engine/kernel.h"
#include "engine/realisation_kernel.h"
#include "engine/state.h"
#include "engine/statistics.h"
#include "engine/values.h"

namespace dmgratio {

namespace {

using dmg::engine::Statistics;

// Room for every building's rows of statistics.
void size_statistics(RealisationStatistics& s, std::size_t rows, std::size_t quantiles) {
  s.realisations.assign(rows, 0);
  s.failed.assign(rows, 0);
  s.nan.assign(rows, 0);
  s.mean.assign(rows, 0.0);
  s.std_dev.assign(rows, 0.0);
  s.min.assign(rows, 0.0);
  s.max.assign(rows, 0.0);
  s.quantiles.assign(rows * quantiles, 0.0);
  s.collapse_fraction.assign(rows, 0.0);
}

void store_statistics(const Statistics& from, std::size_t row, RealisationStatistics& s) {
  s.realisations[row] = from.realisations;
  s.failed[row] = from.failed;
  s.nan[row] = from.nan;
  s.mean[row] = from.mean;
  s.std_dev[row] = from.std_dev;
  s.min[row] = from.min;
  s.max[row] = from.max;
  std::copy(from.quantiles.begin(), from.quantiles.end(),
            s.quantiles.begin() + static_cast<std::ptrdiff_t>(row * from.quantiles.size()));
  s.collapse_fraction[row] = from.collapse_fraction;
}

// A thread's buffers, reused from building to building.
struct Scratch {
  dmg::engine::SharedValues shared;
  std::vector<float> displacements, accelerations;  // the valid realisations', dense
  std::vector<std::size_t> valid;                   // their realisation numbers
  std::vector<float> ratios;                        // the valid realisations'
  std::vector<std::uint8_t> collapsed;              // n a valid realisation
  std::vector<double> values;                       // the counted ratios
  std::vector<std::int64_t> storey_counts;
  Statistics stats;
};

class Run {
 public:
  Run(const RealisationBuilding* buildings, std::size_t count, const RealisationOptions& options,
      RealisationResult& out)
      : buildings_(buildings), count_(count), options_(options), out_(out) {}

  void prepare();
  void building(std::size_t b, Scratch& scratch);
  // What only the calling thread does, once every building is done: the
  // rows' collapses and failures laid out in row order, and the classes.
  void finish();

 private:
  // The demands of the realisations to assess, dense, and which those are.
  struct Valid {
    const float* displacements;
    const float* accelerations;
    bool all;      // every realisation, so s.valid is not filled
    bool checked;  // every value found fine, or the failing ones left out
  };
  Valid take_valid(std::size_t b, const dmg::engine::SharedFailures& shared, Scratch& s);
  // Each realisation checked as a run would read it, its failure kept.
  Valid take_each(std::size_t b, const dmg::engine::SharedFailures& shared, Scratch& s);
  // The valid realisations' ratios and collapses into s.ratios, s.collapsed;
  // false when a value was not checked and the kernel found a NaN.
  bool assess(const Valid& v, std::size_t valid, int n, Scratch& s);
  void lay_out_rows();
  void classes();
  void store_rows(std::size_t b, std::size_t valid, const Valid& v, const Scratch& s);
  void storey_collapse(std::size_t b, std::size_t valid, Scratch& s);

  const RealisationBuilding* buildings_;
  std::size_t count_;
  const RealisationOptions& options_;
  RealisationResult& out_;
  std::vector<std::size_t> first_row_;  // each building's first realisation row
  // Each building's failing realisations' diagnostics, and with
  // per_realisation the storeys its realisations collapse in, in order.
  std::vector<std::vector<std::pair<std::size_t, Diagnostic>>> failures_;
  std::vector<std::vector<std::int32_t>> collapses_;
  // With classes: each building's counted ratios in realisation order, and
  // how many of those collapsed.
  std::vector<std::vector<double>> kept_;
  std::vector<std::int64_t> kept_collapsed_;
};

void Run::prepare() {
  const std::size_t q = options_.quantiles.size();
  size_statistics(out_.buildings, count_, q);
  first_row_.assign(count_ + 1, 0);
  for (std::size_t b = 0; b < count_; ++b) {
    first_row_[b + 1] = first_row_[b] + buildings_[b].realisations;
  }
  failures_.assign(count_, {});
  if (options_.per_realisation) collapses_.assign(count_, {});
  if (options_.classes > 0) {
    kept_.assign(count_, {});
    kept_collapsed_.assign(count_, 0);
  }
  if (options_.storey_collapse) {
    out_.buildings.storey_at.assign(count_ + 1, 0);
    for (std::size_t b = 0; b < count_; ++b) {
      const std::int32_t n = buildings_[b].n;
      const std::int64_t storeys = n >= 1 && n <= max_storeys ? n : 0;
      out_.buildings.storey_at[b + 1] = out_.buildings.storey_at[b] + storeys;
    }
    out_.buildings.storey_collapse.assign(
        static_cast<std::size_t>(out_.buildings.storey_at[count_]), 0.0);
  }
  if (options_.per_realisation) {
    const std::size_t rows = first_row_[count_];
    RealisationRows& r = out_.rows;
    r.building.resize(rows);
    r.realisation.resize(rows);
    r.ok.assign(rows, 0);
    r.ratio.assign(rows, 0.0f);
    // Collapses are counted per row first, then laid out.
    r.collapsed_at.assign(rows + 1, 0);
    for (std::size_t b = 0; b < count_; ++b) {
      for (std::size_t k = 0; k < buildings_[b].realisations; ++k) {
        r.building[first_row_[b] + k] = static_cast<std::int64_t>(b);
        r.realisation[first_row_[b] + k] = static_cast<std::int64_t>(k);
      }
    }
  }
}

// A building whose values are all fine, as nearly every one is, has its
// blocks taken whole: float32 ones unchecked, the kernel saying whether they
// hold a NaN, float64 ones checked in one pass each as they are rounded. Any
// other has each realisation checked as a run would read it, and its
// failures kept.
Run::Valid Run::take_valid(std::size_t b, const dmg::engine::SharedFailures& shared, Scratch& s) {
  const RealisationBuilding& given = buildings_[b];
  const std::size_t count = given.realisations;
  const int n = given.n;
  s.valid.clear();
  if (!shared.before_demands && !shared.after_demands) {
    // float32 blocks are read as given, and the kernel says whether they
    // hold a NaN.
    if (given.displacements.f32 != nullptr && given.accelerations.f32 != nullptr) {
      return {given.displacements.f32, given.accelerations.f32, true, false};
    }
    const std::size_t values = count * static_cast<std::size_t>(n);
    const float* d = dmg::engine::fine_block(given.displacements, values, s.displacements);
    const float* a = d != nullptr
                         ? dmg::engine::fine_block(given.accelerations, values, s.accelerations)
                         : nullptr;
    if (a != nullptr) return {d, a, true, true};
  }
  return take_each(b, shared, s);
}

Run::Valid Run::take_each(std::size_t b, const dmg::engine::SharedFailures& shared, Scratch& s) {
  const RealisationBuilding& given = buildings_[b];
  const std::size_t count = given.realisations;
  const int n = given.n;
  s.valid.clear();
  std::vector<std::pair<std::size_t, Diagnostic>>& failures = failures_[b];
  const auto storeys = static_cast<std::size_t>(shared.before_demands ? 0 : n);
  s.displacements.resize(count * storeys);
  s.accelerations.resize(count * storeys);
  for (std::size_t r = 0; r < count; ++r) {
    std::optional<Diagnostic> bad = shared.before_demands;
    if (!bad) {
      float* d = s.displacements.data() + s.valid.size() * storeys;
      float* a = s.accelerations.data() + s.valid.size() * storeys;
      bad = dmg::engine::take_demands(n, given.displacements, given.accelerations, r, d, a);
    }
    if (!bad) bad = shared.after_demands;
    if (bad) {
      failures.emplace_back(r, std::move(*bad));
    } else {
      s.valid.push_back(r);
    }
  }
  return {s.displacements.data(), s.accelerations.data(), false, true};
}

void Run::building(std::size_t b, Scratch& s) {
  const RealisationBuilding& building = buildings_[b];
  const std::size_t count = building.realisations;
  const int n = building.n;
  const dmg::engine::SharedFailures shared =
      dmg::engine::take_shared(n, building.heights, building.areas, building.weights, s.shared);
  Valid v = take_valid(b, shared, s);
  std::size_t valid = v.all ? count : s.valid.size();
  if (!assess(v, valid, n, s)) {
    v = take_each(b, shared, s);
    valid = s.valid.size();
    assess(v, valid, n, s);
  }
  const auto row = static_cast<std::size_t>(n);
  // The counted ratios in realisation order, and how many collapsed.
  s.values.clear();
  std::int64_t nan = 0;
  std::int64_t collapsed = 0;
  for (std::size_t k = 0; k < valid; ++k) {
    const float ratio = s.ratios[k];
    if (std::isnan(ratio)) {
      ++nan;
      continue;
    }
    s.values.push_back(static_cast<double>(ratio));
    const std::uint8_t* flags = s.collapsed.data() + k * row;
    std::uint8_t any = 0;
    for (std::size_t I = 0; I < row; ++I) any |= flags[I];
    collapsed += static_cast<std::int64_t>(any != 0);
  }
  if (options_.classes > 0) {
    kept_[b].assign(s.values.begin(), s.values.end());
    kept_collapsed_[b] = collapsed;
  }
  Statistics& stats = s.stats;
  dmg::engine::statistics_of_values(s.values, collapsed, options_.quantiles, stats);
  stats.realisations = static_cast<std::int64_t>(count);
  stats.failed = static_cast<std::int64_t>(count - valid);
  stats.nan = nan;
  store_statistics(stats, b, out_.buildings);
  if (options_.storey_collapse && !shared.before_demands) storey_collapse(b, valid, s);
  if (options_.per_realisation) store_rows(b, valid, v, s);
}

bool Run::assess(const Valid& v, std::size_t valid, int n, Scratch& s) {
  s.ratios.resize(valid);
  s.collapsed.resize(valid * static_cast<std::size_t>(n));
  if (valid == 0) return true;
  dmg::engine::Realisations in;
  in.building.n = n;
  in.building.heights = s.shared.heights;
  in.building.areas = s.shared.areas;
  in.building.weights = s.shared.weights;
  in.count = valid;
  in.displacements = v.displacements;
  in.accelerations = v.accelerations;
  return dmg::engine::assess_realisations(in, {s.ratios.data(), s.collapsed.data()}) || v.checked;
}

void Run::storey_collapse(std::size_t b, std::size_t valid, Scratch& s) {
  const auto n = static_cast<std::size_t>(buildings_[b].n);
  std::vector<std::int64_t>& counts = s.storey_counts;
  counts.assign(n, 0);
  std::int64_t counted = 0;
  for (std::size_t k = 0; k < valid; ++k) {
    if (std::isnan(s.ratios[k])) continue;
    ++counted;
    const std::uint8_t* collapsed = s.collapsed.data() + k * n;
    for (std::size_t I = 0; I < n; ++I) counts[I] += collapsed[I];
  }
  double* into = out_.buildings.storey_collapse.data() + out_.buildings.storey_at[b];
  for (std::size_t I = 0; I < n; ++I) {
    into[I] = counted > 0 ? static_cast<double>(counts[I]) / static_cast<double>(counted)
                          : std::numeric_limits<double>::quiet_NaN();
  }
}

void Run::store_rows(std::size_t b, std::size_t valid, const Valid& v, const Scratch& s) {
  const auto n = static_cast<std::size_t>(buildings_[b].n);
  RealisationRows& rows = out_.rows;
  const std::size_t first = first_row_[b];
  // A failed row's ratio is NaN; the others are set below.
  std::fill(rows.ratio.begin() + static_cast<std::ptrdiff_t>(first),
            rows.ratio.begin() + static_cast<std::ptrdiff_t>(first + buildings_[b].realisations),
            std::numeric_limits<float>::quiet_NaN());
  // Counted a row now; laid out once every building is done.
  std::vector<std::int32_t>& list = collapses_[b];
  list.clear();
  for (std::size_t k = 0; k < valid; ++k) {
    const std::size_t row = first + (v.all ? k : s.valid[k]);
    rows.ok[row] = 1;
    rows.ratio[row] = s.ratios[k];
    const std::uint8_t* collapsed = s.collapsed.data() + k * n;
    std::int64_t found = 0;
    for (std::size_t I = 0; I < n; ++I) {
      if (collapsed[I] == 0) continue;
      list.push_back(static_cast<std::int32_t>(I + 1));
      ++found;
    }
    rows.collapsed_at[row + 1] = found;
  }
}

void Run::lay_out_rows() {
  RealisationRows& rows = out_.rows;
  std::partial_sum(rows.collapsed_at.begin(), rows.collapsed_at.end(), rows.collapsed_at.begin());
  rows.collapsed.clear();
  rows.collapsed.reserve(static_cast<std::size_t>(rows.collapsed_at.back()));
  rows.failed.clear();
  rows.failures.clear();
  for (std::size_t b = 0; b < count_; ++b) {
    rows.collapsed.insert(rows.collapsed.end(), collapses_[b].begin(), collapses_[b].end());
    for (auto& [r, diagnostic] : failures_[b]) {
      rows.failed.push_back(static_cast<std::int64_t>(first_row_[b] + r));
      rows.failures.push_back(std::move(diagnostic));
    }
  }
}

void Run::classes() {
  const std::size_t classes = options_.classes;
  size_statistics(out_.classes, classes, options_.quantiles.size());
  out_.class_buildings.assign(classes, 0);
  out_.class_mean_of_means.assign(classes, 0.0);
  std::vector<std::vector<double>> values(classes);
  std::vector<std::int64_t> collapsed(classes, 0);
  std::vector<double> means(classes, 0.0);
  std::vector<std::int64_t> with_mean(classes, 0);
  for (std::size_t b = 0; b < count_; ++b) {
    const std::int64_t c = buildings_[b].class_code;
    if (c < 0 || static_cast<std::size_t>(c) >= classes) continue;
    const auto k = static_cast<std::size_t>(c);
    ++out_.class_buildings[k];
    out_.classes.realisations[k] += out_.buildings.realisations[b];
    out_.classes.failed[k] += out_.buildings.failed[b];
    out_.classes.nan[k] += out_.buildings.nan[b];
    if (!std::isnan(out_.buildings.mean[b])) {
      means[k] += out_.buildings.mean[b];
      ++with_mean[k];
    }
  }
  // The class's counted ratios, building by building in realisation order.
  for (std::size_t b = 0; b < count_; ++b) {
    const std::int64_t c = buildings_[b].class_code;
    if (c < 0 || static_cast<std::size_t>(c) >= classes) continue;
    const auto k = static_cast<std::size_t>(c);
    values[k].insert(values[k].end(), kept_[b].begin(), kept_[b].end());
    collapsed[k] += kept_collapsed_[b];
  }
  for (std::size_t k = 0; k < classes; ++k) {
    Statistics stats;
    dmg::engine::statistics_of_values(values[k], collapsed[k], options_.quantiles, stats);
    stats.realisations = out_.classes.realisations[k];
    stats.failed = out_.classes.failed[k];
    stats.nan = out_.classes.nan[k];
    store_statistics(stats, k, out_.classes);
    out_.class_mean_of_means[k] = with_mean[k] > 0 ? means[k] / static_cast<double>(with_mean[k])
                                                   : std::numeric_limits<double>::quiet_NaN();
  }
}

void Run::finish() {
  if (options_.per_realisation) lay_out_rows();
  if (options_.classes > 0) classes();
}

}  // namespace

Outcome Engine::assess_realisations(const RealisationBuilding* buildings, std::size_t count,
                                    const RealisationOptions& options, RealisationResult& out) {
  Run run(buildings, count, options, out);
  run.prepare();
  std::vector<Scratch> scratch(static_cast<std::size_t>(state_->pool.threads()));
  const bool done = state_->pool.for_each(
      count, [&](int thread, std::size_t b) { run.building(b, scratch[thread]); },
      state_->options.cancelled);
  if (!done) return Outcome::cancelled;
  run.finish();
  return Outcome::done;
}

}  // namespace dmgratio
