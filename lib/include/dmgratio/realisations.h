// Many realisations of each building's demands: a building's heights, areas
// and weights once, and R realisations of its displacements and
// accelerations. Each realisation comes out bit for bit as a single run over
// a data file holding that building with that realisation's values, and each
// building gets the statistics of its realisations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"

namespace dmgratio {

// One building and its realisations. Values are float32, or float64 rounded
// once to float32 (a finite float64 beyond the float32 range is REALOVF, as
// a data file's value would be); a NaN is missing (MISSING).
struct RealisationBuilding {
  std::int32_t n = 0;  // storeys; outside 1 to 99 every realisation fails as a run would
  // n values each, storey I at index I - 1.
  RealColumn heights, areas;
  // Nine weights, or none (both null): every realisation is then WEIGHTS.
  RealColumn weights;
  std::size_t realisations = 0;
  // Dense R x n blocks: realisation r's storey I at [r * n + I - 1].
  RealColumn displacements, accelerations;
  // A class (archetype) code from 0, or -1 for none; used only for the
  // aggregate by class.
  std::int64_t class_code = -1;
};

struct RealisationOptions {
  std::vector<double> quantiles{0.05, 0.5, 0.95};  // each in [0, 1]
  bool storey_collapse = false;                    // the collapse fraction of each storey
  bool per_realisation = false;                    // every realisation's row
  std::size_t classes = 0;  // the aggregate over class codes 0 to classes - 1
};

// Over a set of realisations: those that were assessed and whose ratio is a
// number are the counted ones. mean and std (population) come from sums in
// double in realisation order; quantiles by the linear method on the virtual
// index (n - 1) q; each figure NaN when none is counted.
struct RealisationStatistics {
  std::vector<std::int64_t> realisations;
  std::vector<std::int64_t> failed;  // with a diagnostic
  std::vector<std::int64_t> nan;     // assessed, but the ratio is NaN
  std::vector<double> mean, std_dev, min, max;
  std::vector<double> quantiles;          // options.quantiles.size() a row
  std::vector<double> collapse_fraction;  // share of the counted with a collapse
  // With storey_collapse: row b's storeys at storey_collapse[storey_at[b] ..
  // storey_at[b + 1]), storey 1 first.
  std::vector<std::int64_t> storey_at;
  std::vector<double> storey_collapse;
};

// Every realisation, building by building, in the order given.
struct RealisationRows {
  std::vector<std::int64_t> building;
  std::vector<std::int64_t> realisation;  // from 0 within its building
  std::vector<std::uint8_t> ok;
  std::vector<float> ratio;                // NaN on an error row
  std::vector<std::int64_t> collapsed_at;  // rows + 1 offsets into collapsed
  std::vector<std::int32_t> collapsed;
  std::vector<std::int64_t> failed;  // rows with a diagnostic, increasing
  std::vector<Diagnostic> failures;
};

struct RealisationResult {
  RealisationStatistics buildings;  // a row per building, in the order given
  RealisationRows rows;             // with per_realisation
  // With classes: a row per class code, and beside the statistics over all
  // the class's counted realisations, its buildings and the mean of their
  // means (over the buildings that have one).
  RealisationStatistics classes;
  std::vector<std::int64_t> class_buildings;
  std::vector<double> class_mean_of_means;
};

// The tables' schema, stated once for every front end. The statistics
// table: the key, then statistics_columns, with the quantiles' columns
// (named "q" and the quantile as written: "q0.05") after max, and with
// storey collapse the storeys' fractions joined by blanks. Figures by
// std::to_chars' shortest text, "nan" where none is counted. The rows of
// the realisations: the key, then realisation_columns, cells as the
// building table writes them. The classes: "class", then class_columns,
// the quantiles after max as above.
inline constexpr std::string_view realisation_key = "realisation";
inline constexpr std::string_view statistics_columns[] = {
    "realisations", "failed", "nan", "mean", "std", "min", "max", "collapse_fraction"};
inline constexpr std::string_view storey_collapse_column = "storey_collapse";
inline constexpr std::string_view realisation_columns[] = {
    "realisation", "status", "ratio", "collapsed_storeys", "code", "statements", "message"};
inline constexpr std::string_view class_key = "class";
inline constexpr std::string_view class_extra_columns[] = {"buildings", "mean_of_means"};

// The column names of a statistics table after its key, for quantiles
// written as `quantiles`; and of a class table after "class".
std::vector<std::string> statistics_names(const std::vector<std::string>& quantiles,
                                          bool storey_collapse);
std::vector<std::string> class_names(const std::vector<std::string>& quantiles);

// Header lines, LF ended.
std::string statistics_header(std::string_view key, const std::vector<std::string>& quantiles,
                              bool storey_collapse);
std::string realisations_header(std::string_view key);
std::string classes_header(const std::vector<std::string>& quantiles);

// Row `b` of `s`, keyed by `key`; with storey collapse, its storeys too.
void append_statistics_row(std::string& out, std::string_view key, const RealisationStatistics& s,
                           std::size_t b, bool storey_collapse);
// Row `row` of the realisations, keyed by `key` and its realisation's
// label; `failure` its diagnostic, null on an ok row.
void append_realisation_row(std::string& out, std::string_view key, std::string_view label,
                            const RealisationRows& rows, std::size_t row,
                            const Diagnostic* failure);
// Class `k`'s row of the result's classes, keyed by its name.
void append_class_row(std::string& out, std::string_view name, const RealisationResult& result,
                      std::size_t k);

}  // namespace dmgratio
