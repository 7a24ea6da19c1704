// One building's rows: its line of the main table and its storeys' lines,
// made from what the engine reads and assesses.
#pragma once

#include <string>

#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"
#include "dmgratio/schema.h"

namespace batch {

inline const std::string table_header = dmgratio::building_header(dmgratio::file_key);
inline const std::string storeys_header = dmgratio::storeys_header(dmgratio::file_key);

struct Row {
  std::string table;    // its line of the main table
  std::string storeys;  // its storeys' lines, when they are asked for
  std::string log;      // its "LOG08", when logs are asked for
  bool ok = false;
  bool has_log = false;  // false for a building whose log is not written
};

// The row's lines for what the engine made of one file.
void write_row(const dmgratio::FileRow& file, bool storeys, Row& row);

}  // namespace batch
