// Reading the CSV tables a portfolio comes in: a maintained parser (libcsv)
// splits the fields, fast_float reads the numbers, and the columns are found
// by the header's names.
#pragma once

#include <csv.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// The bytes a table is read in at a time.
inline constexpr std::size_t csv_read_size = std::size_t{1} << 20;

// What a cell of a value column holds.
enum class Cell { number, missing, invalid };

// Empty, NA, NaN or nan is missing. Anything else is a number as pandas
// reads it: a decimal with an optional sign and exponent, blanks around it
// allowed, or inf or infinity in any case with an optional sign and no blanks;
// the nearest double, or for a decimal beyond the doubles the largest of its
// sign, which is beyond a float as the decimal is.
Cell parse_cell(std::string_view text, double& value);

// The same for a plain decimal of at most 15 digits, a '-' before it or not
// (`-?[0-9]*.?[0-9]*` with a digit), the common cell: its value exactly
// rounded, as such a decimal and its power of ten are exact doubles; false,
// and `value` unset, for any other text.
bool short_decimal(std::string_view text, double& value);

// The cell grammar and its conversion for any text, without that tier.
Cell read_cell(std::string_view text, double& value);

// One data row as a table's reader hands it on: the key cell's text and the
// value cells, NaN where missing; with more than one text column, texts[k]
// is column k's cell (texts[0] the key).
struct CsvRow {
  std::string_view key;
  bool same_key = false;  // as the data row before
  const double* values = nullptr;
  long long line = 0;
  const std::string* texts = nullptr;
};

// A CSV file read for the columns it names: the first `texts` of them texts
// (the first the key), the others values. The columns are found by the header's names; other
// columns are passed over, a UTF-8 BOM is dropped, and LF, CR LF and CR end a line.
class CsvFile {
 public:
  CsvFile(const std::string& path, std::span<const std::string_view> columns,
          std::function<bool(const CsvRow&, std::string& error)> take, std::size_t texts = 1)
      : path_(path),
        columns_(columns),
        take_(std::move(take)),
        values_(columns.size()),
        texts_(texts) {}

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
  // The rare turns of a field, apart from its common path.
  [[gnu::noinline]] void count_line_ends(std::string_view text);
  [[gnu::cold, gnu::noinline]] void too_many_fields(std::size_t at);
  [[gnu::cold, gnu::noinline]] void not_a_number(std::string_view text, std::size_t at,
                                                 std::size_t column);
  // `where` follows the line: ": " or a column's ", column 4 (height): ".
  [[gnu::cold, gnu::noinline]] void fail(long long line, const std::string& why,
                                         const std::string& where = ": ") {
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
  std::vector<std::string> texts_;  // the key kept from row to row
  bool key_seen_ = false;
  bool key_changed_ = false;
  long long data_rows_ = 0;
  std::size_t fields_ = 0;  // of the row being read
  long long line_ = 1;      // where the row being read starts
  long long newlines_ = 0;  // inside its quoted fields
  // Only a quoted field holds a line end, and its text is handed on while
  // the bytes of its closing quote, or the next, are parsed: without a
  // quote in those, no field needs looking into.
  bool quotes_near_ = false;
  bool after_cr_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace batch
