/*
 * Reads a storeys table and a weights table into columns, and assesses a slice of their buildings
 * into rows. read_table() gives each building key a code, its index in `keys`, and that code ties
 * storey rows, weights and presence marks together. run_table() hands a slice to the engine with
 * codes counted from the slice's start, then walks the buildings in order, pairing each with its
 * storey rows and, when logs are wanted, a single-building assessment.
 */
#include "batch/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "batch/csv.h"
#include "batch/keys.h"
#include "batch/logs.h"
#include "batch/sink.h"
#include "dmgratio/engine.h"
#include "dmgratio/schema.h"

namespace batch {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

constexpr std::array<std::string_view, 6> storey_names = {"building",     "storey",       "height",
                                                          "displacement", "acceleration", "area"};
constexpr std::array<std::string_view, 1 + dmgratio::components> weight_names = {
    "building", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};

// Room for about the rows a table of this size holds, so that the columns
// are not copied as they grow.
void reserve_rows(const std::string& path, Table& table, KeyCodes& codes) {
  // The figures are only guesses for sizing: 3200 bytes reserve 100 rows and 6 buildings. A pipe,
  // or a file that cannot be examined, is skipped, since its size says nothing.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  constexpr std::size_t bytes_a_row = 32;
  const auto rows = static_cast<std::size_t>(st.st_size) / bytes_a_row;
  for (auto* column :
       {&table.storey, &table.height, &table.displacement, &table.acceleration, &table.area}) {
    column->reserve(rows);
  }
  table.building.reserve(rows);
  constexpr std::size_t storeys_a_building = 16;
  codes.reserve(rows / storeys_a_building);
}

}  // namespace

bool read_table(const std::string& storeys_path, const std::string& weights_path, Table& table,
                std::string& error) {
  table = Table{};
  KeyCodes codes(table.keys);
  std::int64_t last = -1;  // the code of the row before: a building's rows mostly stand together
  reserve_rows(storeys_path, table, codes);
  CsvFile storeys(storeys_path, storey_names, [&](const CsvRow& row, std::string&) {
    // The lookup is skipped while the key repeats, and the code found last is used again.
    if (!row.same_key) last = codes.code(row.key);
    table.building.push_back(last);
    table.storey.push_back(row.values[1]);
    table.height.push_back(row.values[2]);
    table.displacement.push_back(row.values[3]);
    table.acceleration.push_back(row.values[4]);
    table.area.push_back(row.values[5]);
    return true;
  });
  if (!storeys.read(error)) return false;

  // The storeys must be read first: they alone fix the number of buildings, and the weight columns
  // are sized by it.
  const std::size_t buildings = table.keys.size();
  // NaN stands in the weights of a building that gets no line, and `present` stays 0 for it.
  for (auto& w : table.weights) w.assign(buildings, missing_value);
  table.present.assign(buildings, 0);
  std::vector<long long> weight_lines(buildings, 0);
  CsvFile weights(weights_path, weight_names, [&](const CsvRow& row, std::string& why) {
    const std::int64_t code = codes.find(row.key);
    // Weights of a building with no storeys are not wanted.
    if (code < 0) return true;
    const auto b = static_cast<std::size_t>(code);
    // A second line for a building is refused, not merged, and the message names the first one,
    // which is why the line numbers are kept.
    if (table.present[b] != 0) {
      why = "building \"" + std::string(row.key) + "\" has weights on line " +
            std::to_string(weight_lines[b]) + " already";
      return false;
    }
    table.present[b] = 1;
    weight_lines[b] = row.line;
    for (int k = 0; k < dmgratio::components; ++k) table.weights[k][b] = row.values[1 + k];
    return true;
  });
  return weights.read(error);
}

std::uint64_t key_digest(const Table& table) { return key_digest(table.keys); }

std::uint64_t key_digest(const std::vector<std::string>& keys) {
  // FNV-1a over the keys, each ended by a NUL.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ULL;
  };
  for (const std::string& key : keys) {
    for (char c : key) mix(static_cast<unsigned char>(c));
    // The ending NUL keeps key boundaries in the digest: without it, ab then c would give the same
    // as a then bc.
    mix(0);
  }
  return h;
}

bool table_inputs(const std::string& storeys, const std::string& weights,
                  const std::vector<std::string>& paths, const std::string& files_from,
                  Table& table, std::vector<Input>& inputs, std::string& error) {
  if (!paths.empty() || !files_from.empty()) {
    error = "--table takes no PATH nor --files-from";
    return false;
  }
  if (weights.empty()) {
    error = "--table needs --weights FILE";
    return false;
  }
  if (!read_table(storeys, weights, table, error)) return false;
  // Filled last, so a failed call leaves `inputs` untouched.
  inputs = {{storeys, true}, {weights, true}};
  return true;
}

namespace {

// The slice's storey rows, its buildings coded from 0: the table's own
// columns for the whole table, else the slice's rows copied into `copy`.
dmgratio::StoreyTable slice_rows(const Table& table, std::size_t first, std::size_t count,
                                 Table& copy) {
  // The result holds bare pointers into `table` or `copy`, so both must outlive it and stay
  // unresized. With first 10 and count 5, building 12 becomes 2 and building 15 is left out.
  const Table* from = &table;
  if (first != 0 || count != table.keys.size()) {
    const auto low = static_cast<std::int64_t>(first);
    const auto high = static_cast<std::int64_t>(first + count);
    for (std::size_t r = 0; r < table.building.size(); ++r) {
      const std::int64_t b = table.building[r];
      if (b < low || b >= high) continue;
      copy.building.push_back(b - low);
      copy.storey.push_back(table.storey[r]);
      copy.height.push_back(table.height[r]);
      copy.displacement.push_back(table.displacement[r]);
      copy.acceleration.push_back(table.acceleration[r]);
      copy.area.push_back(table.area[r]);
    }
    from = &copy;
  }
  dmgratio::StoreyTable rows;
  rows.rows = from->building.size();
  rows.building = from->building.data();
  rows.storey = from->storey.data();
  rows.height.f64 = from->height.data();
  rows.displacement.f64 = from->displacement.data();
  rows.acceleration.f64 = from->acceleration.data();
  rows.area.f64 = from->area.data();
  return rows;
}

// Building `b`'s rows as the data file of a single run would hold them, for
// its log; false when they are not a whole building: no storeys 1 to N each
// once, a value missing or beyond a float, or no weights.
bool whole_building(const Table& table, const std::vector<std::size_t>& rows, std::size_t b,
                    dmgratio::Building& building) {
  building = dmgratio::Building{};
  const std::size_t n = rows.size();
  if (n < 1 || n > static_cast<std::size_t>(dmgratio::max_storeys) || table.present[b] == 0) {
    return false;
  }
  // n distinct whole numbers between 1 and n must be all of them, so a missing storey needs no
  // test of its own. Rows 1, 3, 2 pass; rows 1, 3 fail because 3 exceeds the 2 rows.
  bool seen[dmgratio::max_storeys] = {};
  auto to_float = [](double d, float& f) {
    f = static_cast<float>(d);
    // A finite value that turns infinite in a float is refused, such as 1e39, while an infinity
    // given as such passes; a NaN is a missing value.
    return !std::isnan(d) && (std::isfinite(f) || std::isinf(d));
  };
  for (std::size_t r : rows) {
    const double storey = table.storey[r];
    // Written as a negated range so that a NaN storey fails too; the index made from it below then
    // stays within the arrays.
    if (!(storey >= 1 && storey <= static_cast<double>(n)) || storey != std::floor(storey)) {
      return false;
    }
    const auto i = static_cast<std::size_t>(storey) - 1;
    if (seen[i]) return false;
    seen[i] = true;
    if (!to_float(table.height[r], building.heights[i]) ||
        !to_float(table.displacement[r], building.displacements[i]) ||
        !to_float(table.acceleration[r], building.accelerations[i]) ||
        !to_float(table.area[r], building.areas[i])) {
      return false;
    }
  }
  for (int k = 0; k < dmgratio::components; ++k) {
    if (!to_float(table.weights[k][b], building.weights[k])) return false;
  }
  building.n = static_cast<std::int32_t>(n);
  return true;
}

}  // namespace

void run_table(
    const Table& table, const TableWork& work,
    const std::function<bool(std::size_t index, const Row& row, const std::string& failed)>& take) {
  Table copy;
  const dmgratio::StoreyTable storeys = slice_rows(table, work.first, work.count, copy);
  dmgratio::WeightTable weights;
  weights.buildings = work.count;
  for (std::size_t k = 0; k < dmgratio::components; ++k) {
    // The weights are not copied: shifting the start by `first` lines them up with codes counted
    // from 0.
    weights.w[k].f64 = table.weights[k].data() + work.first;
  }
  weights.present = table.present.data() + work.first;

  dmgratio::Engine& engine = *work.engine;
  dmgratio::BuildingColumns columns;
  dmgratio::StoreyColumns storey_rows;
  // When no storeys are wanted, `storey_rows` stays empty and the storey loop below has nothing to
  // do.
  engine.assess_table(storeys, weights, columns, work.storeys ? &storey_rows : nullptr);

  // The rows of each building, for its log.
  std::vector<std::vector<std::size_t>> rows_of;
  if (!work.logs.empty()) {
    rows_of.resize(work.count);
    for (std::size_t r = 0; r < table.building.size(); ++r) {
      const auto b = static_cast<std::size_t>(table.building[r]);
      if (b >= work.first && b < work.first + work.count) rows_of[b - work.first].push_back(r);
    }
  }
  dmgratio::Assessor assessor;
  dmgratio::Building building;
  dmgratio::Assessment assessment;
  Row row;
  std::size_t next_storey = 0;
  for (std::size_t b = 0; b < work.count; ++b) {
    const std::string& key = table.keys[work.first + b];
    row.table.clear();
    row.storeys.clear();
    row.log.clear();
    row.ok = columns.ok[b] != 0;
    dmgratio::append_building_row(row.table, key, columns, b);
    // As for a data file, only an ok row has its storeys.
    for (; next_storey < storey_rows.building.size() &&
           storey_rows.building[next_storey] == static_cast<std::int64_t>(b);
         ++next_storey) {
      // The loop steps past the storey rows of a building that is not ok as well, or the next
      // building would stall on them. It needs the engine's storey rows in ascending building
      // order.
      if (row.ok) dmgratio::append_storey_row(row.storeys, key, storey_rows, next_storey);
    }
    std::string failed;
    // `rows_of` is empty when no logs are wanted, so the test on `work.logs` must come before it
    // is indexed.
    row.has_log = !work.logs.empty() && whole_building(table, rows_of[b], work.first + b, building);
    if (row.has_log) {
      assessor.assess(building, assessment, &row.log);
      // A log that cannot be written does not stop the run here: the reason goes to `take`, which
      // decides.
      write_file(log_path(work.logs, key), row.log, failed);
    }
    if (!take(work.first + b, row, failed)) return;
  }
}

}  // namespace batch
