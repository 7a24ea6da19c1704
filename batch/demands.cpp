/*
 * Reads a portfolio's demand, storey, class and weight tables into flat arrays, then has the
 * engine assess a range of its buildings and turns the results into output rows. A building's
 * code, given at its first demand row, is its index throughout; offset arrays one longer than the
 * building count say where its storeys, labels and demands start. Rows are first gathered as read
 * and laid out afterwards, since their places depend on totals known only at the end of a table.
 * read_demands() must succeed before run_demands() is given the result.
 */
#include "batch/demands.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include "batch/csv.h"
#include "batch/keys.h"
#include "batch/table.h"
#include "dmgratio/engine.h"
#include "dmgratio/realisations.h"

namespace batch {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

// The text columns first: the reader hands them on as texts.
constexpr std::array<std::string_view, 5> demand_names = {"building", "realisation", "storey",
                                                          "displacement", "acceleration"};
// The order here fixes the indices the row callbacks use: values[1] is the storey, values[2] the
// height, values[3] the area. Slot 0 belongs to the key.
constexpr std::array<std::string_view, 4> storey_names = {"building", "storey", "height", "area"};
constexpr std::array<std::string_view, 2> class_names = {"building", "class"};
constexpr std::array<std::string_view, 1 + dmgratio::components> weight_names = {
    "building", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};
constexpr std::array<std::string_view, 1 + dmgratio::components> class_weight_names = {
    "class", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};

using Codes = TextCodes;

// Held until the storeys are counted, as a cell's place depends on its building's storey count.
// The line is kept for errors found only then.
struct DemandRow {
  std::int64_t building;
  std::int64_t realisation;  // within its building, from 0
  double storey, displacement, acceleration;
  long long line;
};

struct StoreyRow {
  std::int64_t building;
  double storey, height, area;
  long long line;
};

std::string at_line(const std::string& path, long long line) {
  return path + ": line " + std::to_string(line) + ": ";
}

// Storey `storey`'s index among a building's n, or false.
bool storey_index(double storey, std::int64_t n, std::size_t& at) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused. The range is
  // checked before the cast, which would be undefined for a huge value. With n = 3, storey 3 gives
  // index 2, while 0, 4 and 2.5 are refused.
  if (!(storey >= 1 && storey <= static_cast<double>(n)) || storey != std::floor(storey)) {
    return false;
  }
  at = static_cast<std::size_t>(storey) - 1;
  return true;
}

std::string storey_text(double storey) {
  if (std::isnan(storey)) return "(none)";
  char text[32];
  // 17 significant digits show a value just off a whole number as it was read, where fewer would
  // round it to a storey that looks valid.
  std::snprintf(text, sizeof text, "%.17g", storey);
  return text;
}

// The weights of each row whose key `codes` knows, 9 a code, marking `has`.
bool read_weights(const std::string& path, std::span<const std::string_view> names,
                  const Codes& codes, std::vector<double>& into, std::vector<std::uint8_t>& has,
                  std::string& error) {
  // Where each code's weights were read, for the message about a second row.
  std::vector<long long> lines(has.size(), 0);
  CsvFile file(path, names, [&](const CsvRow& row, std::string& why) {
    const auto at = codes.find(row.key);
    // A key nobody asked about is passed over, so one weights table may serve a larger portfolio.
    if (at == codes.end()) return true;
    const auto b = static_cast<std::size_t>(at->second);
    if (has[b] != 0) {
      why = "\"" + std::string(row.key) + "\" has weights on line " + std::to_string(lines[b]) +
            " already";
      return false;
    }
    has[b] = 1;
    lines[b] = row.line;
    // Value slot 0 is the key's, so the weights start at 1. Code 2 fills into[18] to into[26]; a
    // missing cell arrives as NaN and is stored so.
    for (std::size_t k = 0; k < dmgratio::components; ++k) into[9 * b + k] = row.values[1 + k];
    return true;
  });
  return file.read(error);
}

// Carries the codes and gathered rows from one step to the next and writes the result into the
// caller's Demands, which it holds by reference.
class Reader {
 public:
  Reader(const DemandFiles& files, Demands& d) : files_(files), d_(d) {}

  bool read(std::string& error) {
    // The order matters: storey rows look up buildings the demand rows named, demands are laid out
    // by the storey counts, and weights are sized by the keys. The first step to fail stops the
    // rest, its error kept.
    return read_demand_rows(error) && read_storey_rows(error) && lay_out_storeys(error) &&
           lay_out_demands(error) && read_all_weights(error);
  }

 private:
  bool read_demand_rows(std::string& error);
  bool read_storey_rows(std::string& error);
  bool lay_out_storeys(std::string& error);
  bool lay_out_demands(std::string& error);
  bool read_all_weights(std::string& error);

  const DemandFiles& files_;
  Demands& d_;
  Codes buildings_;
  std::vector<Codes> labels_;  // each building's realisations by label
  std::vector<std::vector<std::string>> label_list_;
  std::vector<DemandRow> demand_rows_;
  std::vector<StoreyRow> storey_rows_;
};

bool Reader::read_demand_rows(std::string& error) {
  CsvFile file(
      files_.demands, demand_names,
      [&](const CsvRow& row, std::string&) {
        // The size before insertion is the new code, so codes run from 0 without gaps. The three
        // lists below grow together with it, which keeps a code valid as an index into each of
        // them.
        auto [at, fresh] = buildings_.try_emplace(std::string(row.key), buildings_.size());
        if (fresh) {
          d_.keys.emplace_back(row.key);
          labels_.emplace_back();
          label_list_.emplace_back();
        }
        const auto b = static_cast<std::size_t>(at->second);
        // Realisations are numbered within their building in the order their labels first appear,
        // so rows of one realisation need not stand together.
        auto [r, new_label] = labels_[b].try_emplace(row.texts[1], labels_[b].size());
        if (new_label) label_list_[b].push_back(row.texts[1]);
        // Slots 0 and 1 are the two text columns, so the numbers start at values[2].
        demand_rows_.push_back(
            {at->second, r->second, row.values[2], row.values[3], row.values[4], row.line});
        return true;
      },
      2);
  return file.read(error);
}

bool Reader::read_storey_rows(std::string& error) {
  CsvFile file(files_.storeys, storey_names, [&](const CsvRow& row, std::string& why) {
    const auto at = buildings_.find(row.key);
    if (at == buildings_.end()) {
      why = "building \"" + std::string(row.key) + "\" has no demands";
      return false;
    }
    storey_rows_.push_back({at->second, row.values[1], row.values[2], row.values[3], row.line});
    return true;
  });
  return file.read(error);
}

bool Reader::lay_out_storeys(std::string& error) {
  const std::size_t count = d_.keys.size();
  d_.n.assign(count, 0);
  // A building's storey count is simply its number of storey rows; the numbering is checked
  // against it below.
  for (const StoreyRow& s : storey_rows_) ++d_.n[static_cast<std::size_t>(s.building)];
  d_.storey_at.assign(count + 1, 0);
  // Running totals: buildings of 3 and 2 storeys give 0, 3, 5, so building b has the cells from
  // storey_at[b] up to storey_at[b + 1].
  for (std::size_t b = 0; b < count; ++b) d_.storey_at[b + 1] = d_.storey_at[b] + d_.n[b];
  const auto storeys = static_cast<std::size_t>(d_.storey_at[count]);
  d_.heights.assign(storeys, missing_value);
  d_.areas.assign(storeys, missing_value);
  std::vector<std::uint8_t> seen(storeys, 0);
  for (const StoreyRow& s : storey_rows_) {
    const auto b = static_cast<std::size_t>(s.building);
    std::size_t i = 0;
    // n rows, each within 1 to n and none repeated, must fill all n places, so no separate check
    // for gaps is needed: storeys 1, 2, 4 give n = 3 and the 4 is refused. `i` is set only when
    // storey_index() succeeds, hence the order of the two tests.
    if (!storey_index(s.storey, d_.n[b], i) || seen[d_.storey_at[b] + i] != 0) {
      error = at_line(files_.storeys, s.line) + "storey " + storey_text(s.storey) +
              " of building \"" + d_.keys[b] + "\" is not one of 1 to " + std::to_string(d_.n[b]) +
              " once each";
      return false;
    }
    const std::size_t at = static_cast<std::size_t>(d_.storey_at[b]) + i;
    seen[at] = 1;
    d_.heights[at] = s.height;
    d_.areas[at] = s.area;
  }
  return true;
}

bool Reader::lay_out_demands(std::string& error) {
  const std::size_t count = d_.keys.size();
  d_.realisations.assign(count, 0);
  d_.label_at.assign(count + 1, 0);
  d_.demand_at.assign(count + 1, 0);
  for (std::size_t b = 0; b < count; ++b) {
    d_.realisations[b] = static_cast<std::int64_t>(label_list_[b].size());
    d_.label_at[b + 1] = d_.label_at[b] + d_.realisations[b];
    // A building takes realisations times storeys cells: 2 realisations of 3 storeys move the next
    // start on by 6.
    d_.demand_at[b + 1] = d_.demand_at[b] + d_.realisations[b] * d_.n[b];
    for (std::string& label : label_list_[b]) d_.labels.push_back(std::move(label));
  }
  const auto cells = static_cast<std::size_t>(d_.demand_at[count]);
  d_.displacements.assign(cells, missing_value);
  d_.accelerations.assign(cells, missing_value);
  std::vector<std::uint8_t> seen(cells, 0);
  for (const DemandRow& r : demand_rows_) {
    const auto b = static_cast<std::size_t>(r.building);
    std::size_t i = 0;
    // Cells go by realisation, then storey. For a building starting at 6 with n = 3, realisation 1
    // starts at 6 + 3 = 9 and its storey 2 is cell 10.
    const std::size_t at = static_cast<std::size_t>(d_.demand_at[b] + r.realisation * d_.n[b]);
    // A building without storey rows has n = 0, so its first demand row is refused here before
    // `seen` is touched. A storey left out of a realisation is not refused: its cells stay NaN.
    if (!storey_index(r.storey, d_.n[b], i) || seen[at + i] != 0) {
      error = at_line(files_.demands, r.line) + "storey " + storey_text(r.storey) +
              " of building \"" + d_.keys[b] + "\" is not one of 1 to " + std::to_string(d_.n[b]) +
              " once in each realisation";
      return false;
    }
    seen[at + i] = 1;
    d_.displacements[at + i] = r.displacement;
    d_.accelerations[at + i] = r.acceleration;
  }
  return true;
}

bool Reader::read_all_weights(std::string& error) {
  const std::size_t count = d_.keys.size();
  d_.weights.assign(9 * count, missing_value);
  d_.has_weights.assign(count, 0);
  d_.class_of.assign(count, -1);
  if (!files_.classes.empty()) {
    std::vector<std::string> named(count);
    CsvFile file(
        files_.classes, class_names,
        [&](const CsvRow& row, std::string&) {
          const auto at = buildings_.find(row.key);
          // A building on several rows keeps the class of the last; one without demands is passed
          // over.
          if (at != buildings_.end()) named[static_cast<std::size_t>(at->second)] = row.texts[1];
          return true;
        },
        2);
    if (!file.read(error)) return false;
    // Classes are numbered in the order the buildings first name them.
    Codes classes;
    for (std::size_t b = 0; b < count; ++b) {
      // No class, or an empty one, leaves the code at -1.
      if (named[b].empty()) continue;
      auto [at, fresh] = classes.try_emplace(named[b], classes.size());
      if (fresh) d_.class_names.push_back(named[b]);
      d_.class_of[b] = at->second;
    }
    if (!files_.class_weights.empty()) {
      const std::size_t kinds = d_.class_names.size();
      std::vector<double> by_class(9 * kinds, missing_value);
      std::vector<std::uint8_t> has(kinds, 0);
      if (!read_weights(files_.class_weights, class_weight_names, classes, by_class, has, error)) {
        return false;
      }
      for (std::size_t b = 0; b < count; ++b) {
        const std::int64_t c = d_.class_of[b];
        // A class without a row in the weights table leaves its buildings unmarked, and
        // run_demands() then passes no weights for them.
        if (c < 0 || has[static_cast<std::size_t>(c)] == 0) continue;
        std::copy_n(&by_class[9 * static_cast<std::size_t>(c)], 9, &d_.weights[9 * b]);
        d_.has_weights[b] = 1;
      }
    }
  }
  if (files_.weights.empty()) return true;
  // A building's own weights win over its class's.
  std::vector<double> own(9 * count, missing_value);
  // Separate from d_.has_weights, which class weights may have marked already: read_weights()
  // takes a mark as a second row for the same key and would refuse the building.
  std::vector<std::uint8_t> has(count, 0);
  if (!read_weights(files_.weights, weight_names, buildings_, own, has, error)) return false;
  for (std::size_t b = 0; b < count; ++b) {
    if (has[b] == 0) continue;
    // All nine are replaced together, so a cell missing from the building's own row becomes NaN
    // and is not filled from its class.
    std::copy_n(&own[9 * b], 9, &d_.weights[9 * b]);
    d_.has_weights[b] = 1;
  }
  return true;
}

}  // namespace

bool read_demands(const DemandFiles& files, Demands& d, std::string& error) {
  // Starts from an empty result, so nothing of an earlier read remains. After a failure `d` may be
  // partly filled.
  d = Demands{};
  Reader reader(files, d);
  return reader.read(error);
}

std::vector<Input> demand_inputs(const DemandFiles& files) {
  std::vector<Input> inputs;
  for (const std::string* path :
       {&files.demands, &files.storeys, &files.weights, &files.classes, &files.class_weights}) {
    if (!path->empty()) inputs.push_back({*path, true});
  }
  return inputs;
}

std::uint64_t demand_key_digest(const Demands& d) { return key_digest(d.keys); }

// Assesses buildings work.first to work.first + work.count - 1 in one engine call and hands their
// rows to `take` in order, with the index in the whole portfolio. The range must lie within `d`.
void run_demands(const Demands& d, const DemandWork& work,
                 const std::function<bool(std::size_t index, const Row& row)>& take,
                 std::string* classes) {
  std::vector<dmgratio::RealisationBuilding> buildings(work.count);
  for (std::size_t k = 0; k < work.count; ++k) {
    const std::size_t b = work.first + k;
    dmgratio::RealisationBuilding& r = buildings[k];
    r.n = d.n[b];
    // Pointers into d's arrays, not copies: `d` must stay unchanged while the engine works.
    r.heights.f64 = d.heights.data() + d.storey_at[b];
    r.areas.f64 = d.areas.data() + d.storey_at[b];
    if (d.has_weights[b] != 0) r.weights.f64 = d.weights.data() + 9 * b;
    r.realisations = static_cast<std::size_t>(d.realisations[b]);
    r.displacements.f64 = d.displacements.data() + d.demand_at[b];
    r.accelerations.f64 = d.accelerations.data() + d.demand_at[b];
    r.class_code = d.class_of[b];
  }
  dmgratio::RealisationOptions options;
  options.quantiles = work.quantiles;
  options.per_realisation = work.per_realisation;
  options.storey_collapse = work.storey_collapse;
  options.classes = work.by_class ? d.class_names.size() : 0;
  dmgratio::Engine& engine = *work.engine;
  dmgratio::RealisationResult result;
  engine.assess_realisations(buildings.data(), buildings.size(), options, result);

  // One Row is reused for all buildings, its text cleared each time, so `take` must copy or move
  // out what it wants to keep.
  Row row;
  // Both cursors run on across buildings: the engine's realisation rows are indexed over the whole
  // range, not from 0 for each building.
  std::size_t next_row = 0;
  std::size_t next_failure = 0;
  const dmgratio::RealisationRows& rows = result.rows;
  for (std::size_t k = 0; k < work.count; ++k) {
    const std::size_t b = work.first + k;
    const std::string& key = d.keys[b];
    row.table.clear();
    row.storeys.clear();
    row.ok = result.buildings.failed[k] == 0;
    dmgratio::append_statistics_row(row.table, key, result.buildings, k, work.storey_collapse);
    if (work.per_realisation) {
      for (std::int64_t r = 0; r < d.realisations[b]; ++r, ++next_row) {
        const dmgratio::Diagnostic* failure = nullptr;
        // The failed row numbers are walked once beside the rows, which relies on their being in
        // ascending order. With failed = {2, 5}, row 2 takes failures[0] and row 5 failures[1];
        // the others get a null pointer.
        if (next_failure < rows.failed.size() &&
            rows.failed[next_failure] == static_cast<std::int64_t>(next_row)) {
          failure = &rows.failures[next_failure++];
        }
        const std::string& label = d.labels[static_cast<std::size_t>(d.label_at[b] + r)];
        dmgratio::append_realisation_row(row.storeys, key, label, rows, next_row, failure);
      }
    }
    // A false from `take` ends the work at once, and the class rows below are not appended either.
    if (!take(b, row)) return;
  }
  if (classes != nullptr) {
    // Class rows are added to what `classes` already holds, in the order of the class codes.
    for (std::size_t c = 0; c < d.class_names.size(); ++c) {
      dmgratio::append_class_row(*classes, d.class_names[c], result, c);
    }
  }
}

}  // namespace batch
