// The result tables' schema, stated once: the columns of the building table
// and of the storeys table, and the CSV text of every cell, so that every
// front end writes the same bytes for the same buildings.
//
//   key                the first column: "file" for data files, "building"
//                      for tables; written as given, but a data file's path
//                      is written as encoded_name() (dmgratio/names.h)
//                      gives it, and so is every message
//   status             "ok" or "error"
//   result             the 16-character result field without its leading
//                      blanks; empty on an error row
//   ratio              std::to_chars' shortest text ("nan", "-nan", "inf",
//                      "-inf" as assessed); empty on an error row
//   collapsed_storeys  the storeys beyond every structural rank, "7 8 9"
//   code, message      the diagnostic's; empty on an ok row
//   statements         its statement numbers innermost first, "73 39"
//   hints              the hints' texts joined by "; "
//
// A field is quoted only when it holds a comma, a quote, CR or LF, with its
// quotes doubled; every row ends with LF.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"

namespace dmgratio {

// The key column's name for a table of data files, and for a table of buildings.
inline constexpr std::string_view file_key = "file";
inline constexpr std::string_view building_key = "building";

// The building table's columns after the key.
inline constexpr std::array<std::string_view, 8> building_columns = {
    "status", "result", "ratio", "collapsed_storeys", "code", "statements", "message", "hints"};

// The storeys table's columns after the key: ranks and repair ratios of the
// nine components; a rank is empty where none holds.
inline constexpr std::array<std::string_view, 3 + 2 * components> storey_columns = {
    "storey", "drift_ratio", "area_ratio", "rank1",  "rank2",  "rank3",  "rank4",
    "rank5",  "rank6",       "rank7",      "rank8",  "rank9",  "ratio1", "ratio2",
    "ratio3", "ratio4",      "ratio5",     "ratio6", "ratio7", "ratio8", "ratio9"};

// The header lines, LF ended, for the key column `key`.
std::string building_header(std::string_view key);
std::string storeys_header(std::string_view key);

// Appends `field` as a CSV field: quoted only when it holds a comma, a
// quote, CR or LF, with quotes doubled.
void append_csv_field(std::string& out, std::string_view field);

// Appends a float as std::to_chars writes it by default: the shortest text
// that reads back.
void append_csv_float(std::string& out, float value);

// Building `b`'s row of `columns`, keyed by `key`.
void append_building_row(std::string& out, std::string_view key, const BuildingColumns& columns,
                         std::size_t b);

// One building's row from its parts: `failure` null for an ok row;
// `assessment` null for a building that was not assessed, else its
// collapses stand on the row even when it failed afterwards.
void append_building_row(std::string& out, std::string_view key, const Assessment* assessment,
                         const Diagnostic* failure, const std::vector<std::string>& hints);

// A data file's row, keyed by its path as listed, encoded. An error row shows the
// collapses of its assessment, which are none for a file never assessed.
void append_file_row(std::string& out, const FileRow& row);

// The storey rows of one assessment, storeys 1 to N, keyed by `key`.
void append_storey_rows(std::string& out, std::string_view key, const Assessment& assessment);

// Row `row` of `storeys`, keyed by `key`.
void append_storey_row(std::string& out, std::string_view key, const StoreyColumns& storeys,
                       std::size_t row);

}  // namespace dmgratio
