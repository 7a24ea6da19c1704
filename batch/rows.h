// One building's rows: its line of the main table, its storeys' lines and
// its log, made from what the library reads and assesses.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/closer.h"
#include "batch/inputs.h"
#include "dmgratio/dmgratio.h"
#include "dmgratio/schema.h"

namespace batch {

inline const std::string table_header = dmgratio::building_header(dmgratio::file_key);
inline const std::string storeys_header = dmgratio::storeys_header(dmgratio::file_key);

struct Row {
  std::string table;    // its line of the main table
  std::string storeys;  // its storeys' lines, when they are asked for
  std::string log;      // its "LOG08", when logs are asked for
  bool ok = false;
  bool has_log = false;  // false for a file that could not be opened
};

// What one thread keeps from building to building.
class Worker {
 public:
  Worker() = default;
  // `regular`: the file was a regular file when the list was made, so it is
  // read without another look, and not looked at for a FIFO again should it
  // be left to read_file.
  void assess(const Input& input, bool storeys, bool logs, Row& row);
  // Two buildings, each row what assess() makes of it without logs; faster,
  // as the library sums the two totals side by side.
  void assess_two(const Input& first, const Input& second, bool storeys, Row& first_row,
                  Row& second_row);

 private:
  // One building on its way from its file to its row.
  struct Case {
    dmgratio::Building building;
    dmgratio::Assessment assessment;
    std::optional<dmgratio::Diagnostic> failure;
    int reads = 6;          // how many of the six reads were complete
    bool assessed = false;  // the assessment ran, whether or not it failed
  };

  // Empties `row` and reads the file into `c`; `logs`: the row is to have
  // the log of a file that could be opened.
  void start(const Input& input, bool logs, Case& c, Row& row);
  // The row's lines for what `c` holds.
  void write_row(const std::string& path, bool storeys, const Case& c, Row& row);
  // Reads the file into `building`, opening it once; `opened` as read_file's.
  std::optional<dmgratio::Diagnostic> read(const std::string& path, bool regular, bool& opened,
                                           dmgratio::Building& building);
  // Reads a regular file's bytes into text_; false when a read fails.
  bool read_whole(int fd, long long size);

  dmgratio::Assessor assessor_;
  Case cases_[2];
  std::string label_;
  Folder folder_;
  Closer closer_;
  std::unique_ptr<char[]> text_;
  std::size_t text_room_ = 0;
  std::size_t text_size_ = 0;
};

}  // namespace batch
