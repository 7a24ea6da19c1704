// One building's rows: its line of the main table, its storeys' lines and
// its log, made from what the library reads and assesses.
#pragma once

#include <string>
#include <string_view>

#include "dmgratio/dmgratio.h"

namespace batch {

inline constexpr std::string_view table_header =
    "file,status,result,ratio,collapsed_storeys,code,statements,message,hints\n";
inline constexpr std::string_view storeys_header =
    "file,storey,drift_ratio,area_ratio,rank1,rank2,rank3,rank4,rank5,rank6,rank7,rank8,rank9,"
    "ratio1,ratio2,ratio3,ratio4,ratio5,ratio6,ratio7,ratio8,ratio9\n";

// Appends `field` to `out` as a CSV field: quoted only when it holds a comma,
// a quote, CR or LF, with quotes doubled.
void append_field(std::string& out, std::string_view field);

// A float as std::to_chars writes it by default: the shortest text that reads back.
void append_float(std::string& out, float value);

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
  // `regular`: the file is known to be a regular file (found by a walk), so
  // it need not be looked at before it is opened.
  void assess(const std::string& path, bool regular, bool storeys, bool logs, Row& row);

 private:
  dmgratio::Assessor assessor_;
  dmgratio::Building building_;
  dmgratio::Assessment assessment_;
  std::string hints_;
};

}  // namespace batch
