// The result tables' CSV text: each cell as the schema words it, and the
// same bytes whether a building comes as columns or as a data file's row.
#include "dmgratio/schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using dmgratio::BuildingColumns;
using dmgratio::Diagnostic;
using dmgratio::FailureKind;

// One building's outcome and the CSV text expected for it. `result` is copied by its fixed length
// of 16, so shorter text has to be padded with blanks on the left.
struct Case {
  const char* name;
  bool ok;
  float ratio;
  const char* result;  // 16 characters
  std::vector<std::int32_t> collapsed;
  std::vector<std::string> hints;
  const char* row;  // after the key
};

// The message holds quotes and a comma so that its cell must be quoted, with each inner quote
// doubled. The statements appear in the row in this order, as "73 39".
Diagnostic diagnostic() {
  Diagnostic d;
  d.kind = FailureKind::invalid_input;
  d.message = "a \"b\", c";
  d.statements = {{73, "ARATIO"}, {39, "DMGRATIO"}};
  return d;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The result cell is the 16 characters without their padding, while the ratio cell is worded from
// the float itself: 0.50000000E+00 beside 0.5, or NaN beside nan. Several hints share one cell,
// joined by "; ". An error row leaves both cells empty although the columns hold a NaN and blanks,
// but keeps the storeys that collapsed before the failure.
const std::vector<Case> cases = {
    {"plain", true, 0.125f, "        0.125000", {}, {}, ",ok,0.125000,0.125,,,,,\n"},
    {"collapses",
     true,
     0.5f,
     "  0.50000000E+00",
     {7, 8, 9},
     {},
     ",ok,0.50000000E+00,0.5,7 8 9,,,,\n"},
    {"nan", true, nan, "             NaN", {}, {"h1"}, ",ok,NaN,nan,,,,,h1\n"},
    {"negative nan", true, -nan, "            -NaN", {}, {}, ",ok,-NaN,-nan,,,,,\n"},
    {"infinities", true, -inf, "       -Infinity", {}, {}, ",ok,-Infinity,-inf,,,,,\n"},
    {"hints quoted",
     true,
     inf,
     "        Infinity",
     {},
     {"a, b", "c \"d\""},
     ",ok,Infinity,inf,,,,,\"a, b; c \"\"d\"\"\"\n"},
    {"error",
     false,
     nan,
     "                ",
     {},
     {},
     ",error,,,,INPUT,73 39,\"a \"\"b\"\", c\",\n"},
    {"error after collapses",
     false,
     nan,
     "                ",
     {3},
     {"h"},
     ",error,,,3,INPUT,73 39,\"a \"\"b\"\", c\",h\n"},
};

TEST(Schema, HeadersNameTheKey) {
  EXPECT_EQ(dmgratio::building_header("building"),
            "building,status,result,ratio,collapsed_storeys,code,statements,message,hints\n");
  EXPECT_EQ(dmgratio::storeys_header("file"),
            "file,storey,drift_ratio,area_ratio,rank1,rank2,rank3,rank4,rank5,rank6,rank7,rank8,"
            "rank9,ratio1,ratio2,ratio3,ratio4,ratio5,ratio6,ratio7,ratio8,ratio9\n");
}

// Every case as one building of a table, and as a data file's row: the same bytes.
TEST(Schema, BuildingRowsFromColumnsAndFromFiles) {
  BuildingColumns columns;
  // Offsets into `collapsed`, one more than there are buildings: building b owns the entries from
  // collapsed_at[b] up to collapsed_at[b + 1]. These cases give 0, 0, 3, 3, 3, 3, 3, 3, 4, so
  // building 1 owns entries 0 to 2.
  columns.collapsed_at.push_back(0);
  for (std::size_t b = 0; b < cases.size(); ++b) {
    const Case& c = cases[b];
    columns.ok.push_back(c.ok ? 1 : 0);
    columns.ratio.push_back(c.ratio);
    // The texts lie end to end without terminators, so building b's starts at 16 * b.
    columns.result.insert(columns.result.end(), c.result, c.result + 16);
    columns.collapsed.insert(columns.collapsed.end(), c.collapsed.begin(), c.collapsed.end());
    columns.collapsed_at.push_back(static_cast<std::int64_t>(columns.collapsed.size()));
    if (!c.ok) {
      // Failures and hints are kept only for buildings that have them, with the building's index
      // at the same position in a parallel list. Here `failed` becomes 6, 7 and `hinted` 2, 5, 7.
      columns.failed.push_back(static_cast<std::int64_t>(b));
      columns.failures.push_back(diagnostic());
    }
    if (!c.hints.empty()) {
      columns.hinted.push_back(static_cast<std::int64_t>(b));
      columns.hints.push_back(c.hints);
    }
  }
  for (std::size_t b = 0; b < cases.size(); ++b) {
    const Case& c = cases[b];
    SCOPED_TRACE(c.name);
    std::string out;
    // The comma in the key forces quotes around it.
    dmgratio::append_building_row(out, "k,1", columns, b);
    EXPECT_EQ(out, std::string("\"k,1\"") + c.row);

    dmgratio::FileRow row;
    row.path = "k,1";
    row.assessment.ratio = c.ratio;
    std::memcpy(row.assessment.result, c.result, 16);
    row.assessment.collapsed_count = static_cast<int>(c.collapsed.size());
    std::copy(c.collapsed.begin(), c.collapsed.end(), row.assessment.collapsed_storeys);
    if (!c.ok) row.failure = diagnostic();
    row.hints = c.hints;
    std::string file;
    dmgratio::append_file_row(file, row);
    EXPECT_EQ(file, out);
  }
}

TEST(Schema, StoreyRowsFromColumnsAndFromAnAssessment) {
  dmgratio::Assessment a;
  a.n = 2;
  a.drift_ratios[0] = 0.01f;
  a.drift_ratios[1] = nan;
  a.area_ratios[0] = 0.25f;
  a.area_ratios[1] = 0.75f;
  // Both arrays hold nine entries per storey, storey after storey, so `components + k` reaches the
  // second storey. The ranks run 0, 1, 2, 0 and so on; a rank of 0 is written as an empty cell, as
  // are the second storey's ranks, which are not set here.
  for (int k = 0; k < dmgratio::components; ++k) {
    a.ranks[k] = static_cast<std::int8_t>(k % 3);
    a.ratios[k] = 0.5f;
    a.ratios[dmgratio::components + k] = -inf;
  }
  std::string out;
  dmgratio::append_storey_rows(out, "b", a);
  EXPECT_EQ(out,
            "b,1,0.01,0.25,,1,2,,1,2,,1,2,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5\n"
            "b,2,nan,0.75,,,,,,,,,,-inf,-inf,-inf,-inf,-inf,-inf,-inf,-inf,-inf\n");

  dmgratio::StoreyColumns s;
  for (int i = 0; i < 2; ++i) {
    s.building.push_back(0);
    // Storeys are numbered from 1 in the table, while the arrays and the row index passed below
    // start at 0.
    s.storey.push_back(i + 1);
    s.drift_ratio.push_back(a.drift_ratios[i]);
    s.area_ratio.push_back(a.area_ratios[i]);
    for (int k = 0; k < dmgratio::components; ++k) {
      s.ranks.push_back(a.ranks[i * dmgratio::components + k]);
      s.ratios.push_back(a.ratios[i * dmgratio::components + k]);
    }
  }
  std::string rows;
  dmgratio::append_storey_row(rows, "b", s, 0);
  dmgratio::append_storey_row(rows, "b", s, 1);
  EXPECT_EQ(rows, out);
}

}  // namespace
