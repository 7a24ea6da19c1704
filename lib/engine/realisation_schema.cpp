/*
 * Turns realisation results into CSV text for three tables, each with a header function and a row
 * function that must put the same columns in the same order. Nothing checks the two against each
 * other, so a column added or moved in one has to change in the other. The quantile names and the
 * storey_collapse flag given for a header must likewise match the result and the flag used for its
 * rows. Rows are appended to the caller's string, and each ends its own line.
 */
#include <algorithm>
#include <charconv>
#include <iterator>
#include <span>

#include "dmgratio/names.h"
#include "dmgratio/realisations.h"
#include "dmgratio/schema.h"

namespace dmgratio {

namespace {

// The longest long long takes 20 characters with its sign, so 24 are enough and the error code of
// to_chars is not looked at.
void append_int(std::string& out, long long value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Without a precision, to_chars gives the shortest text that reads back as the same double, which
// fits in 32 characters.
void append_double(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string header_of(std::string_view key, const std::vector<std::string>& names) {
  std::string h(key);
  for (const std::string& name : names) {
    h += ',';
    h += name;
  }
  h += '\n';
  return h;
}

// The figures of row `b`, from mean on: mean, std, min, max, the
// quantiles, the collapse fraction.
void append_figures(std::string& out, const RealisationStatistics& s, std::size_t b) {
  for (const double x : {s.mean[b], s.std_dev[b], s.min[b], s.max[b]}) {
    out += ',';
    append_double(out, x);
  }
  // The quantiles of a row are counted from the sizes: 6 values over 3 rows give q = 2, and row 1
  // reads entries 2 and 3.
  const std::size_t q = s.mean.empty() ? 0 : s.quantiles.size() / s.mean.size();
  for (std::size_t k = 0; k < q; ++k) {
    out += ',';
    append_double(out, s.quantiles[b * q + k]);
  }
  out += ',';
  append_double(out, s.collapse_fraction[b]);
}

void add_names(std::vector<std::string>& names, std::span<const std::string_view> columns) {
  names.insert(names.end(), columns.begin(), columns.end());
}

void add_quantiles(std::vector<std::string>& names, const std::vector<std::string>& quantiles) {
  std::transform(quantiles.begin(), quantiles.end(), std::back_inserter(names),
                 [](const std::string& q) { return "q" + q; });
}

}  // namespace

std::vector<std::string> statistics_names(const std::vector<std::string>& quantiles,
                                          bool storey_collapse) {
  std::vector<std::string> names;
  // The three counts and mean to max come first; the eighth column, the collapse fraction, waits
  // until the quantiles are in, as in append_figures.
  add_names(names, std::span(statistics_columns).first(7));
  add_quantiles(names, quantiles);
  names.emplace_back(statistics_columns[7]);
  if (storey_collapse) names.emplace_back(storey_collapse_column);
  return names;
}

std::vector<std::string> class_names(const std::vector<std::string>& quantiles) {
  std::vector<std::string> names{std::string(class_extra_columns[0])};
  // The statistics columns are split after the three counts, because append_class_row puts the
  // mean of means between them and the mean.
  add_names(names, std::span(statistics_columns).first(3));
  names.emplace_back(class_extra_columns[1]);
  add_names(names, std::span(statistics_columns).subspan(3, 4));
  add_quantiles(names, quantiles);
  names.emplace_back(statistics_columns[7]);
  return names;
}

std::string statistics_header(std::string_view key, const std::vector<std::string>& quantiles,
                              bool storey_collapse) {
  return header_of(key, statistics_names(quantiles, storey_collapse));
}

std::string realisations_header(std::string_view key) {
  return header_of(key, std::vector<std::string>(std::begin(realisation_columns),
                                                 std::end(realisation_columns)));
}

std::string classes_header(const std::vector<std::string>& quantiles) {
  return header_of(class_key, class_names(quantiles));
}

void append_statistics_row(std::string& out, std::string_view key, const RealisationStatistics& s,
                           std::size_t b, bool storey_collapse) {
  append_csv_field(out, key);
  for (const std::int64_t count : {s.realisations[b], s.failed[b], s.nan[b]}) {
    out += ',';
    append_int(out, count);
  }
  append_figures(out, s, b);
  if (storey_collapse) {
    out += ',';
    // All storeys share one field, parted by spaces. storey_at is filled only by a run with
    // storey_collapse set, and a building with equal offsets leaves the field empty.
    for (std::int64_t k = s.storey_at[b]; k < s.storey_at[b + 1]; ++k) {
      if (k > s.storey_at[b]) out += ' ';
      append_double(out, s.storey_collapse[static_cast<std::size_t>(k)]);
    }
  }
  out += '\n';
}

void append_realisation_row(std::string& out, std::string_view key, std::string_view label,
                            const RealisationRows& rows, std::size_t row,
                            const Diagnostic* failure) {
  append_csv_field(out, key);
  out += ',';
  append_csv_field(out, label);
  if (failure == nullptr) {
    out += ",ok,";
    append_csv_float(out, rows.ratio[row]);
  } else {
    out += ",error,";
  }
  out += ',';
  // The offsets must already be running totals, as they are once the run has finished; before that
  // they hold counts per row.
  for (std::int64_t k = rows.collapsed_at[row]; k < rows.collapsed_at[row + 1]; ++k) {
    if (k > rows.collapsed_at[row]) out += ' ';
    append_int(out, rows.collapsed[static_cast<std::size_t>(k)]);
  }
  out += ',';
  if (failure != nullptr) {
    append_csv_field(out, failure->code());
    out += ',';
    for (std::size_t k = 0; k < failure->statements.size(); ++k) {
      if (k > 0) out += ' ';
      append_int(out, failure->statements[k].number);
    }
    out += ',';
    append_csv_field(out, encoded_name(failure->message));
  } else {
    // With the comma already written, these two leave code, statements and message empty, so that
    // both kinds of row have eight fields.
    out += ",,";
  }
  out += '\n';
}

void append_class_row(std::string& out, std::string_view name, const RealisationResult& result,
                      std::size_t k) {
  const RealisationStatistics& s = result.classes;
  append_csv_field(out, name);
  for (const std::int64_t count :
       {result.class_buildings[k], s.realisations[k], s.failed[k], s.nan[k]}) {
    out += ',';
    append_int(out, count);
  }
  out += ',';
  // Each building's mean weighs the same here, whereas the mean that follows pools the ratios:
  // means 1 from one ratio and 0 from three give 0.5 here and 0.25 there.
  append_double(out, result.class_mean_of_means[k]);
  append_figures(out, s, k);
  out += '\n';
}

}  // namespace dmgratio
