#include "batch/table.h"

#include <csv.h>
#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "batch/logs.h"
#include "batch/sink.h"
#include "dmgratio/engine.h"
#include "dmgratio/schema.h"

namespace batch {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_word(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[k]) return false;
  }
  return true;
}

bool starts_a_decimal(std::string_view text) {
  return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.');
}

// The keys, looked up by their text without making a string of it.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using KeyCodes = std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>>;

// One data row as a table's reader hands it on: the key cell's text and the
// value cells, NaN where missing.
struct CsvRow {
  std::string_view key;
  const double* values = nullptr;
  long long line = 0;
};

// A CSV file read for the columns it names: the first a key, the others
// values. The columns are found by the header's names; other columns are
// passed over, a UTF-8 BOM is dropped, and LF, CR LF and CR end a line.
class CsvFile {
 public:
  CsvFile(const std::string& path, std::span<const std::string_view> columns,
          std::function<bool(const CsvRow&, std::string& error)> take)
      : path_(path), columns_(columns), take_(std::move(take)), values_(columns.size()) {}

  // False with `error` set when the file cannot be read or a row is refused.
  bool read(std::string& error);

 private:
  static void on_field(void* field, std::size_t size, void* self) {
    static_cast<CsvFile*>(self)->field(std::string_view(static_cast<const char*>(field), size));
  }
  static void on_row_end(int c, void* self) { static_cast<CsvFile*>(self)->row_end(c); }
  static int no_blanks(unsigned char) { return 0; }

  void field(std::string_view text);
  void row_end(int c);
  void header_end();
  // `where` follows the line: ": " or a column's ", column 4 (height): ".
  void fail(long long line, const std::string& why, const std::string& where = ": ") {
    if (!failed_) error_ = path_ + ": line " + std::to_string(line) + where + why;
    failed_ = true;
  }

  std::string path_;
  std::span<const std::string_view> columns_;
  std::function<bool(const CsvRow&, std::string&)> take_;
  csv_parser parser_{};
  bool header_done_ = false;
  std::vector<std::string> names_;
  std::vector<int> slot_of_;  // each field's column, or -1
  std::vector<double> values_;
  std::string key_;
  std::size_t fields_ = 0;  // of the row being read
  long long line_ = 1;      // where the row being read starts
  long long newlines_ = 0;  // inside its quoted fields
  bool after_cr_ = false;
  bool failed_ = false;
  std::string error_;
};

void CsvFile::field(std::string_view text) {
  if (failed_) return;
  const std::size_t at = fields_++;
  // Only a quoted field holds a line end.
  if (std::memchr(text.data(), '\n', text.size()) != nullptr ||
      std::memchr(text.data(), '\r', text.size()) != nullptr) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) {
        ++newlines_;
      }
    }
  }
  if (!header_done_) {
    names_.emplace_back(text);
    return;
  }
  if (at >= slot_of_.size()) {
    fail(line_, std::to_string(at + 1) + " fields, where the header has " +
                    std::to_string(slot_of_.size()));
    return;
  }
  const int slot = slot_of_[at];
  if (slot < 0) return;
  if (slot == 0) {
    key_.assign(text);
    return;
  }
  double& value = values_[static_cast<std::size_t>(slot)];
  if (parse_cell(text, value) == Cell::invalid) {
    fail(line_, "\"" + std::string(text) + "\" is not a number, nor NA",
         ", column " + std::to_string(at + 1) + " (" + std::string(columns_[slot]) + "): ");
  }
}

void CsvFile::header_end() {
  slot_of_.assign(names_.size(), -1);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // A name given twice is found where it stands first.
    std::size_t at = 0;
    while (at < names_.size() && names_[at] != columns_[c]) ++at;
    if (at == names_.size()) {
      fail(line_, "the header has no column \"" + std::string(columns_[c]) + "\"");
      return;
    }
    slot_of_[at] = static_cast<int>(c);
  }
  header_done_ = true;
}

void CsvFile::row_end(int c) {
  if (failed_) return;
  const bool crlf = c == '\n' && after_cr_ && fields_ == 0;
  after_cr_ = c == '\r';
  if (fields_ > 0) {
    if (!header_done_) {
      header_end();
    } else {
      const CsvRow row{key_, values_.data(), line_};
      std::string why;
      if (!take_(row, why)) fail(line_, why);
    }
    key_.clear();
    std::fill(values_.begin(), values_.end(), missing_value);
  }
  fields_ = 0;
  // The LF of a CR LF ends no line of its own.
  if (c >= 0 && !crlf) ++line_;
  line_ += newlines_;
  newlines_ = 0;
}

bool CsvFile::read(std::string& error) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path_ + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  // Strict: a stray quote would otherwise run a field on over the lines after it.
  csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
  // Blanks belong to the cells: a key is text as given, and a number's
  // blanks are judged as pandas judges them.
  csv_set_space_func(&parser_, no_blanks);
  std::fill(values_.begin(), values_.end(), missing_value);
  constexpr std::size_t chunk = std::size_t{1} << 20;
  auto bytes = std::make_unique<char[]>(chunk);
  bool first = true;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, bytes.get(), chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path_ + ": cannot be read: " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    std::string_view text(bytes.get(), static_cast<std::size_t>(got));
    // The BOM a spreadsheet writes before the first name.
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    first = false;
    if (csv_parse(&parser_, text.data(), text.size(), on_field, on_row_end, this) != text.size()) {
      if (csv_error(&parser_) == CSV_EPARSE) {
        fail(line_, "a quote stands inside a field or after its closing quote");
      } else {
        error = path_ + ": " + csv_strerror(csv_error(&parser_));
        ok = false;
      }
      break;
    }
    if (failed_) break;
  }
  ::close(fd);
  if (ok && !failed_ && csv_fini(&parser_, on_field, on_row_end, this) != 0) {
    fail(line_, "a quoted field is not closed");
  }
  csv_free(&parser_);
  if (!ok) return false;
  if (!failed_ && !header_done_) fail(line_, "no header");
  if (failed_) error = error_;
  return !failed_;
}

constexpr std::array<std::string_view, 6> storey_names = {"building",     "storey",       "height",
                                                          "displacement", "acceleration", "area"};
constexpr std::array<std::string_view, 1 + dmgratio::components> weight_names = {
    "building", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};

}  // namespace

Cell parse_cell(std::string_view text, double& value) {
  value = missing_value;
  if (text.empty() || text == "NA" || text == "NaN" || text == "nan") return Cell::missing;
  // An infinity is read only as it stands, without blanks.
  std::string_view word = text;
  const bool negative = word[0] == '-';
  if (word[0] == '+' || word[0] == '-') word.remove_prefix(1);
  if (is_word(word, "inf") || is_word(word, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return Cell::number;
  }
  // A decimal may stand between blanks.
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // fast_float takes a '-' but no '+'.
  std::string_view digits = text;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    digits = text;
  } else if (text.starts_with('-')) {
    digits = text.substr(1);
  }
  if (!starts_a_decimal(digits)) return Cell::invalid;
  double read = 0.0;
  const char* end = text.data() + text.size();
  const fast_float::from_chars_result r = fast_float::from_chars(text.data(), end, read);
  if (r.ec != std::errc() || r.ptr != end) return Cell::invalid;
  // A decimal beyond the doubles is still finite: beyond a float, as one
  // just below the largest double is.
  value = std::isinf(read) ? std::copysign(std::numeric_limits<double>::max(), read) : read;
  return Cell::number;
}

bool read_table(const std::string& storeys_path, const std::string& weights_path, Table& table,
                std::string& error) {
  table = Table{};
  KeyCodes codes;
  std::int64_t last = -1;  // the code of the row before: a building's rows mostly stand together
  CsvFile storeys(storeys_path, storey_names, [&](const CsvRow& row, std::string&) {
    if (last < 0 || table.keys[static_cast<std::size_t>(last)] != row.key) {
      auto [at, fresh] = codes.try_emplace(std::string(row.key), codes.size());
      if (fresh) table.keys.emplace_back(row.key);
      last = at->second;
    }
    table.building.push_back(last);
    table.storey.push_back(row.values[1]);
    table.height.push_back(row.values[2]);
    table.displacement.push_back(row.values[3]);
    table.acceleration.push_back(row.values[4]);
    table.area.push_back(row.values[5]);
    return true;
  });
  if (!storeys.read(error)) return false;

  const std::size_t buildings = table.keys.size();
  for (auto& w : table.weights) w.assign(buildings, missing_value);
  table.present.assign(buildings, 0);
  std::vector<long long> weight_lines(buildings, 0);
  CsvFile weights(weights_path, weight_names, [&](const CsvRow& row, std::string& why) {
    const auto at = codes.find(row.key);
    // Weights of a building with no storeys are not wanted.
    if (at == codes.end()) return true;
    const auto b = static_cast<std::size_t>(at->second);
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

std::uint64_t key_digest(const Table& table) {
  // FNV-1a over the keys, each ended by a NUL.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ULL;
  };
  for (const std::string& key : table.keys) {
    for (char c : key) mix(static_cast<unsigned char>(c));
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
  inputs = {{storeys, true}, {weights, true}};
  return true;
}

namespace {

// The slice's rows, its buildings coded from 0.
struct SliceRows {
  std::vector<std::int64_t> building;
  std::vector<double> storey, height, displacement, acceleration, area;
};

void slice_rows(const Table& table, std::size_t first, std::size_t count, SliceRows& s) {
  const auto low = static_cast<std::int64_t>(first);
  const auto high = static_cast<std::int64_t>(first + count);
  for (std::size_t r = 0; r < table.building.size(); ++r) {
    const std::int64_t b = table.building[r];
    if (b < low || b >= high) continue;
    s.building.push_back(b - low);
    s.storey.push_back(table.storey[r]);
    s.height.push_back(table.height[r]);
    s.displacement.push_back(table.displacement[r]);
    s.acceleration.push_back(table.acceleration[r]);
    s.area.push_back(table.area[r]);
  }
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
  bool seen[dmgratio::max_storeys] = {};
  auto to_float = [](double d, float& f) {
    f = static_cast<float>(d);
    return !std::isnan(d) && (std::isfinite(f) || std::isinf(d));
  };
  for (std::size_t r : rows) {
    const double storey = table.storey[r];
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
  SliceRows s;
  slice_rows(table, work.first, work.count, s);
  dmgratio::StoreyTable storeys;
  storeys.rows = s.building.size();
  storeys.building = s.building.data();
  storeys.storey = s.storey.data();
  storeys.height.f64 = s.height.data();
  storeys.displacement.f64 = s.displacement.data();
  storeys.acceleration.f64 = s.acceleration.data();
  storeys.area.f64 = s.area.data();
  dmgratio::WeightTable weights;
  weights.buildings = work.count;
  for (std::size_t k = 0; k < dmgratio::components; ++k) {
    weights.w[k].f64 = table.weights[k].data() + work.first;
  }
  weights.present = table.present.data() + work.first;

  dmgratio::EngineOptions options;
  options.threads = work.threads;
  dmgratio::Engine engine(options);
  dmgratio::BuildingColumns columns;
  dmgratio::StoreyColumns storey_rows;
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
      if (row.ok) dmgratio::append_storey_row(row.storeys, key, storey_rows, next_storey);
    }
    std::string failed;
    row.has_log = !work.logs.empty() && whole_building(table, rows_of[b], work.first + b, building);
    if (row.has_log) {
      assessor.assess(building, assessment, &row.log);
      write_file(log_path(work.logs, key), row.log, failed);
    }
    if (!take(work.first + b, row, failed)) return;
  }
}

}  // namespace batch
