// dmgratio-batch --table: a portfolio's storey rows and weights as CSV. Its
// cells read as pandas reads them; its buildings give the rows their data
// files give; what cannot be read is a usage error naming file, line and column.
#include "batch/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdio>
#include <map>
#include <random>

#include "batch/csv.h"
#include "batch/keys.h"
#include "batch/logs.h"
#include "tests/batch/batch.h"

namespace dmg::batchtest {
namespace {

// Tests the table input at two depths: the cell, decimal and key routines are called directly, and
// the built program is run in a box folder on tables written there. Where it can, a test takes its
// expected result from a second source: pandas, the general cell reading, a plain map, or the same
// buildings as data files. The texts below are the pieces from which the tests build their tables.
// Each ends its own line, so rows can be appended as they are.
const std::string table_header =
    "building,status,result,ratio,collapsed_storeys,code,statements,message,hints\n";
const std::string storeys_columns = "building,storey,height,displacement,acceleration,area\n";
const std::string weights_columns = "building,w1,w2,w3,w4,w5,w6,w7,w8,w9\n";
// Nine weights that add up to 1: 0.3, six times 0.1 and twice 0.05. The key and its comma are the
// caller's to write, as in "a," + weights_row.
const std::string weights_row = "0.3,0.1,0.1,0.1,0.1,0.1,0.1,0.05,0.05\n";

// A JSON string of `text`: the cells hold blanks and control characters.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte such as 0xEF is negative: it would pass for a control character
    // and print as ffffffef, too long for the escape. The cast keeps it at 239.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x80) {
      // Six characters and the terminating zero fit in the eight. Bytes from 0x80 are escaped one
      // by one, each as the code point of its own number, which keeps the JSON file plain ASCII.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each cell read by pandas as a value column of floats: "missing", "error",
// or the bits of the double.
std::vector<std::string> pandas_reads(const std::vector<std::string>& cells) {
  e2e::Sandbox python("/usr/bin/python3");
  std::string list = "[";
  for (const std::string& cell : cells) list += (list.size() > 1 ? "," : "") + json_string(cell);
  python.write("cells.json", list + "]");
  // The script prints one line for each cell, in the order of the list. A cell pandas can't read
  // leaves the column with a type other than float, which gives "error". With keep_default_na off,
  // just the four texts of na_values are missing, so that "N/A" and "null" are errors. The double
  // is printed as a signed 64-bit integer, the form batch_reads gives too.
  python.write("read.py", R"(import io, json, math, struct, sys
import pandas as pd
for cell in json.load(open("cells.json")):
    # A float beside it, so that the column is read as floats.
    frame = pd.read_csv(io.StringIO("k,v\na,1.5\nb," + cell + "\n"), float_precision="round_trip",
                        keep_default_na=False, na_values=["", "NA", "NaN", "nan"], dtype={"k": str})
    column = frame["v"]
    if column.dtype.kind != "f":
        print("error")
    elif math.isnan(column.iloc[1]):
        print("missing")
    else:
        print(struct.unpack("<q", struct.pack("<d", column.iloc[1]))[0])
)");
  const e2e::Outcome run = python.run("", {}, std::vector<std::string>{"read.py"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> reads;
  std::size_t at = 0;
  // Each line ends with a line end, so a piece after the last one would be dropped; a script that
  // fails midway gives fewer lines than cells, which the caller checks.
  for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    reads.push_back(run.out.substr(at, end - at));
  }
  return reads;
}

// Puts parse_cell's outcome into the words pandas_reads uses, so that the two compare as strings.
// Going by the bits tells 0 from -0: the first is "0", the second "-9223372036854775808", though
// the doubles compare equal.
std::string batch_reads(const std::string& cell) {
  double value = 0;
  switch (batch::parse_cell(cell, value)) {
    case batch::Cell::missing: return "missing";
    case batch::Cell::invalid: return "error";
    case batch::Cell::number: return std::to_string(std::bit_cast<std::int64_t>(value));
  }
  // Reached only by a value that is none of the enumerators. No line of the script reads "?", so
  // such a value fails the comparison.
  return "?";
}

TEST(TableCells, ReadAsPandasReadsThem) {
  // Several decimals stand at a rounding edge. 9007199254740993 is 2^53 + 1, halfway between two
  // doubles, and goes to the even one, 9007199254740992. 2.4703282292062327e-324 is just under
  // half the smallest subnormal and rounds to 0. 3.5e38 is beyond a float but an ordinary double.
  // The last cell is a full-width digit one in UTF-8, which looks like a number but isn't ASCII.
  const std::vector<std::string> cells = {
      // missing, and what only looks so
      "", "NA", "NaN", "nan", "NAN", "-nan", "+nan", " NA", "NA ", "nan(1)", "N/A", "null",
      // blanks and signs
      " 1", "1 ", "\t1", "1\t", "\f1.5", "\v1.5", " +1 ", "+1", "+-1", "-+1", "--1", "+", "-", "  ",
      "- 1", "+ 1",
      // infinities, as they stand only
      "inf", "-inf", "+inf", "Inf", "INF", "Infinity", "-Infinity", "+Infinity", "iNfInItY",
      "infin", "infinityx", " inf", "inf ", "-inf ",
      // decimals
      "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", ".5", "5.", ".", "-.5", "+.5e-3", "1.e5", ".e5",
      "0", "-0", "00012", "0.1", "123.456e-7", "12345678901234567890", "99999999999999999999999",
      "9007199254740993", "1.0e-45", "1e-400", "2.4703282292062327e-324", "3.4028235e38", "3.5e38",
      "1.7976931348623157e308",
      // other notations
      "0x10", "1_0", "1d5", "1D5", "1 2", "1 .5", "true", "1.5.2", "\xef\xbc\x91"};
  const std::vector<std::string> pandas = pandas_reads(cells);
  // The loop indexes both lists by the same k, so a short answer from the script must stop the
  // test here.
  ASSERT_EQ(pandas.size(), cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    EXPECT_EQ(batch_reads(cells[k]), pandas[k]) << json_string(cells[k]);
  }
}

// A decimal beyond the doubles is the largest double of its sign, so that it
// is refused as any finite value beyond a float is; pandas refuses a
// positive one and makes a negative one an infinity.
TEST(TableCells, BeyondTheDoublesIsTheLargestDouble) {
  // 1.7976931348623159e308 lies past the midpoint between DBL_MAX and 2^1024, so plain rounding
  // would make it an infinity. Its leading blank shows that the limit holds on the path that skips
  // blanks too.
  for (const auto& [cell, expected] : std::vector<std::pair<std::string, double>>{
           {"1e400", DBL_MAX}, {"-1e400", -DBL_MAX}, {" 1.7976931348623159e308", DBL_MAX}}) {
    double value = 0;
    EXPECT_EQ(batch::parse_cell(cell, value), batch::Cell::number) << cell;
    EXPECT_EQ(value, expected) << cell;
  }
}

// The tier for short plain decimals gives the general reading's double, bit
// for bit, and leaves every other text to it.
TEST(TableCells, ShortDecimalsReadAsTheGeneralReadingReadsThem) {
  // The longest of these have 15 digits, with the point absent, in front or inside. Zeros are kept
  // in the mix because they take up places as other digits do.
  std::vector<std::string> plain = {// signs, points and zeros
                                    "0", "-0", "00012", "5.", ".5", "-.5", "-0.0000", "0.1", "0.3",
                                    // the cells a spreadsheet writes, and the tier's longest
                                    "3.52", "-0.0123", "412.3", "999999999999999",
                                    "-999999999999999", ".000000000000001", "9007199.25474099"};
  // A refusal here doesn't mean the cell is bad: "+1" and "1e5" are numbers to the general
  // reading. Zeros count toward the length, so 0.0000000000000001 is refused although it has a
  // single nonzero digit.
  const std::vector<std::string> others = {
      // no digit, or a sign or blank the tier does not take
      "", "-", ".", "-.", "+1", "+.5", " 1", "1 ", "--1", "-+1",
      // other notations and words
      "1.5.2", "1e5", "1E5", "0x10", "1,5", "inf", "nan", "NA", "\xef\xbc\x91",
      // more digits than the tier takes
      "1234567890123456", "0.0000000000000001", "9007199254740993"};
  // Random decimals up to the tier's 15 digits, the point anywhere.
  std::mt19937_64 random(15);
  for (int k = 0; k < 100000; ++k) {
    std::string cell = random() % 2 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 15);
    // The remainder runs from 0 to digits + 1, so point runs from -1 to digits. With the three
    // digits 123, -1 gives "123", 0 gives ".123", 1 gives "1.23" and 3 gives "123.".
    const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
    for (int d = 0; d < digits; ++d) {
      if (d == point) cell += '.';
      cell += static_cast<char>('0' + random() % 10);
    }
    // A point after the last digit is beyond the loop's reach, as d stops at digits - 1.
    if (point == digits) cell += '.';
    plain.push_back(cell);
  }
  for (const std::string& cell : plain) {
    double fast = 0;
    double general = 0;
    ASSERT_TRUE(batch::short_decimal(cell, fast)) << cell;
    ASSERT_EQ(batch::read_cell(cell, general), batch::Cell::number) << cell;
    // Bits are compared because == would let 0.0 pass for -0.0, and "-0" and "-0.0000" are among
    // the cells.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(general)) << cell;
  }
  for (const std::string& cell : others) {
    double value = 0;
    EXPECT_FALSE(batch::short_decimal(cell, value)) << json_string(cell);
  }
}

// A table's buildings are coded as a plain map of first appearances codes
// them, whether their keys come in order, in order with repeats, or out of it
// from the first row or later; and a key is found, or not, as in that map.
TEST(TableKeys, CodesAreTheOrderOfFirstAppearance) {
  // Order is that of bytes, not of numbers: "B10" comes before "B9", so that sequence first falls
  // at "B1". The empty key and keys that are prefixes of others stand in for the edges of
  // comparison.
  std::vector<std::vector<std::string>> sequences = {{"a", "b", "c"},
                                                     {"a", "a", "b", "a", "c", "b"},
                                                     {"b", "a", "c", "a", "d"},
                                                     {"a", "b", "c", "b", "a", "e", "d", "e"},
                                                     {"", "a", ""},
                                                     {"B10", "B9", "B1", "B10"},
                                                     {"a", "ab", "a", "abc", "b", "aa"}};
  std::mt19937_64 random(22);
  for (const bool sorted_head : {false, true}) {
    std::vector<std::string> keys;
    for (int k = 0; k < 3000; ++k) keys.push_back("K" + std::to_string(random() % 700));
    // With 3000 draws from 700 names, keys repeat often. Sorting the first 2000 gives a long
    // ascending run with repeats, after which the order breaks; the other sequence is left
    // unsorted throughout.
    if (sorted_head) std::sort(keys.begin(), keys.begin() + 2000);
    sequences.push_back(keys);
  }
  for (const std::vector<std::string>& sequence : sequences) {
    // The codes object is built on this vector and appends each new key to it, so the vector is
    // declared first and outlives it. The code of a key is its index here.
    std::vector<std::string> keys;
    batch::KeyCodes codes(keys);
    // The long sequences hold far more than four distinct keys, so the codes must stay right past
    // the size reserved.
    codes.reserve(4);
    std::map<std::string, std::int64_t> plain;
    std::vector<std::string> plain_keys;
    for (const std::string& key : sequence) {
      // The map's size is taken before the insertion, so the first key gets 0 and each new one the
      // next number. A repeat inserts nothing and yields its old entry: a, a, b, a, c, b are coded
      // 0, 0, 1, 0, 2, 1.
      const auto [at, fresh] = plain.try_emplace(key, static_cast<std::int64_t>(plain.size()));
      if (fresh) plain_keys.push_back(key);
      ASSERT_EQ(codes.code(key), at->second) << key;
    }
    EXPECT_EQ(keys, plain_keys);
    // The known keys are looked up forwards, then backwards, with the absent ones strewn among
    // them, so that find is tried after a hit, after a miss and in both directions.
    std::vector<std::string> lookups = plain_keys;
    lookups.insert(lookups.end(), plain_keys.rbegin(), plain_keys.rend());
    // The empty key is absent from most sequences but present in one, so the expected answer is
    // asked of the map below and not taken to be -1. The list is never empty here, which the
    // remainder needs.
    for (const char* absent : {"", "0", "a0", "aaa", "B", "K", "K7000", "zz"}) {
      lookups.insert(lookups.begin() + static_cast<std::ptrdiff_t>(random() % lookups.size()),
                     absent);
    }
    for (const std::string& key : lookups) {
      const auto at = plain.find(key);
      EXPECT_EQ(codes.find(key), at == plain.end() ? -1 : at->second) << key;
    }
  }
}

// The row of a CSV line after its key, the key standing unquoted.
std::vector<std::string> after_keys(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::size_t end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = table.substr(at, end - at + 1);
    // The comma and the line end stay: "b0,ok,0.1\n" becomes ",ok,0.1\n", and the header is cut
    // the same way. Each line must hold a comma, and a key with a comma of its own would be cut
    // too early.
    rows.push_back(line.substr(line.find(',')));
  }
  return rows;
}

// A value's text in a form both a data file and a CSV cell read alike.
std::string number_text(std::mt19937_64& random, double value) {
  char text[48];
  const int digits = static_cast<int>(random() % 7);
  // With two digits, 2000 comes out as 2.00e+03, 2.00E+03, +2000.00, 2000 or 2000.00. Rounding
  // does no harm: the text, not the double, goes into both the data file and the table.
  switch (random() % 5) {
    case 0: std::snprintf(text, sizeof text, "%.*e", digits, value); break;
    case 1: std::snprintf(text, sizeof text, "%.*E", digits, value); break;
    case 2: std::snprintf(text, sizeof text, "%+.*f", digits, value); break;
    case 3: std::snprintf(text, sizeof text, "%.0f", value); break;
    default: std::snprintf(text, sizeof text, "%.*f", digits, value); break;
  }
  return text;
}

// One row of the storeys table. The storey counts from 1, and the values are texts in the order of
// the columns: height, displacement, acceleration, area.
struct Storey {
  std::string key;
  int storey;
  std::string values[4];
};

// The same random buildings as data files and as a table whose rows stand in
// a random order: the same rows, storeys and logs, the keys aside.
TEST(TableDifferential, BuildingsGiveTheRowsOfTheirDataFiles) {
  BatchBox box;
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Storey> rows;
  std::map<std::string, std::string> files;  // key: data file
  std::string weights = weights_columns;
  const int buildings = 60;
  for (int b = 0; b < buildings; ++b) {
    const std::string key = "b" + std::to_string(b);
    // The first building has 99 storeys, so one tall building is sure to be in the run; the others
    // have 1 to 25.
    const int n = b == 0 ? 99 : 1 + static_cast<int>(random() % 25);
    std::string file = std::to_string(n) + "\n";
    std::vector<Storey> storeys(static_cast<std::size_t>(n));
    // height, displacement, acceleration, area; zero heights and areas at times, for their hints
    const double low[4] = {250, -10, -2000, 50};
    const double high[4] = {450, 10, 2000, 500};
    // The quantity is the outer loop because a data file has one line for each quantity, across
    // the storeys, while the table has one row for each storey. Each text is put in the file at
    // once and kept in its storey for the table.
    for (int v = 0; v < 4; ++v) {
      for (int i = 0; i < n; ++i) {
        double value = low[v] + (high[v] - low[v]) * unit(random);
        if ((v == 0 || v == 3) && random() % 40 == 0) value = 0;
        const std::string text = number_text(random, value);
        file += (i > 0 ? " " : "") + text;
        storeys[static_cast<std::size_t>(i)].key = key;
        storeys[static_cast<std::size_t>(i)].storey = i + 1;
        storeys[static_cast<std::size_t>(i)].values[v] = text;
      }
      file += "\n";
    }
    std::string w[9] = {"0.3", "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.05", "0.05"};
    // Every fourth building, from b0 on, keeps the plain weights, which add up to 1. The others
    // get random ones below a quarter before rounding, whose sum may be anything up to that.
    if (b % 4 != 0) {
      for (std::string& weight : w) weight = number_text(random, unit(random) / 4);
    }
    weights += key;
    for (int k = 0; k < 9; ++k) {
      file += (k > 0 ? " " : "") + w[k];
      weights += "," + w[k];
    }
    file += "\n";
    weights += "\n";
    files[key] = file;
    rows.insert(rows.end(), storeys.begin(), storeys.end());
  }
  // Rows of one building are no longer adjacent nor in storey order, so the program has to gather
  // them by key and place them by storey number.
  std::shuffle(rows.begin(), rows.end(), random);
  std::string table = storeys_columns;
  // The table run gives its rows in this order, and the list for the file run is written in the
  // same order. That matters because the keys are cut off before the comparison, leaving position
  // alone to match the rows.
  std::vector<std::string> order;  // the keys in order of first appearance
  for (const Storey& s : rows) {
    if (std::find(order.begin(), order.end(), s.key) == order.end()) order.push_back(s.key);
    table += s.key + "," + std::to_string(s.storey);
    for (const std::string& v : s.values) table += "," + v;
    table += "\n";
  }
  box.write("storeys.csv", table);
  box.write("weights.csv", weights);
  std::string list;
  for (const std::string& key : order) {
    box.write(key, files[key]);
    list += key + "\n";
  }
  box.write("list", list);

  const e2e::Outcome of_files =
      box.batch({"--files-from", "list", "--storeys", "files.csv", "--logs", "file-logs"});
  // Three threads here and the default number above: the order of the rows must not hang on which
  // building is finished first.
  const e2e::Outcome of_table =
      box.batch({"-j", "3", "--table", "storeys.csv", "--weights", "weights.csv", "--storeys",
                 "table.csv", "--logs", "table-logs"});
  EXPECT_EQ(of_table.status, of_files.status) << of_table.err;
  int ok = 0;
  // The expected count comes from the file run, so the summary of the table run is checked against
  // an independent figure. The header's cut line starts with ",status," and isn't counted.
  for (const std::string& row : after_keys(of_files.out)) ok += row.starts_with(",ok,") ? 1 : 0;
  EXPECT_TRUE(summary_only(of_table.err, buildings, ok)) << of_table.err;
  EXPECT_EQ(of_table.out.substr(0, table_header.size()), table_header);
  EXPECT_EQ(after_keys(of_table.out), after_keys(of_files.out));
  EXPECT_EQ(after_keys(box.read("table.csv")), after_keys(box.read("files.csv")));
  int logs = 0;
  for (const std::string& key : order) {
    const std::string file_log = batch::log_path("file-logs", key);
    const std::string table_log = batch::log_path("table-logs", key);
    EXPECT_EQ(box.exists(table_log), box.exists(file_log)) << key;
    if (!box.exists(file_log)) continue;
    ++logs;
    EXPECT_EQ(box.read(table_log), box.read(file_log)) << key;
  }
  // Without this count the loop would also pass if neither run had written a log, since it skips
  // keys that have none.
  EXPECT_EQ(logs, buildings);
}

const std::string two_storeys =
    "a,1,300,1.5,200,100\n"
    "a,2,300,4.5,300,100\n";

// What a table's plain form gives, with a form of its own: the same bytes.
TEST(TableInput, ReadsTheFormsSpreadsheetsWrite) {
  BatchBox box;
  box.write("s.csv", storeys_columns + two_storeys + "b,1,3.0,0.001,1,1\n");
  box.write("w.csv", weights_columns + "a," + weights_row + "b," + weights_row);
  const e2e::Outcome plain = box.batch({"--table", "s.csv", "--weights", "w.csv"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  struct Form {
    const char* name;
    std::string storeys;
    std::string weights;
  };
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit
  // after it: \xBF followed directly by the b of "building" would be one escape. The third form
  // adds columns the program doesn't know, one with a quoted comma and quote. The fourth writes
  // storey numbers as " 1", 2.0 and +1. In the last, z and y have weights but no storeys and must
  // give no rows.
  const std::vector<Form> forms = {
      {"BOM and CR LF",
       "\xEF\xBB\xBF"
       "building,storey,height,displacement,acceleration,area\r\n"
       "a,1,300,1.5,200,100\r\na,2,300,4.5,300,100\r\nb,1,3.0,0.001,1,1\r\n",
       "\xEF\xBB\xBF"
       "building,w1,w2,w3,w4,w5,w6,w7,w8,w9\r\na," +
           weights_row + "b," + weights_row},
      {"CR alone, blank lines, no last line end",
       "building,storey,height,displacement,acceleration,area\r\r"
       "a,1,300,1.5,200,100\ra,2,300,4.5,300,100\n\nb,1,3.0,0.001,1,1",
       weights_columns + "\n" + "a," + weights_row + "b," + weights_row},
      {"columns of its own and in another order",
       "area,x,building,acceleration,storey,displacement,height,area\n"
       "100,,a,200,1,1.5,300,7\n100,\"q,\"\"\",a,300,2,4.5,300,7\n1,y,b,1,1,0.001,3.0,7\n",
       "w9,w8,w7,w6,w5,w4,w3,w2,w1,building,notes\n"
       "0.05,0.05,0.1,0.1,0.1,0.1,0.1,0.1,0.3,a,\n0.05,0.05,0.1,0.1,0.1,0.1,0.1,0.1,0.3,b,\n"},
      {"quoted cells, blanks around numbers, signs",
       storeys_columns + "\"a\",\" 1\",+300 ,1.5e0,\"200\",100.\na,2.0,300,4.5,300,1e2\n"
                         "b,1,3.0,.001,+1,1\n",
       weights_columns + "a," + weights_row + "\"b\"," + weights_row},
      {"weights of buildings with no storeys",
       storeys_columns + two_storeys + "b,1,3.0,0.001,1,1\n",
       weights_columns + "z," + weights_row + "a," + weights_row + "y," + weights_row + "b," +
           weights_row},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // Each form goes to files of its own names, written over the last form's; the whole output is
    // then held against that of the plain form.
    box.write("s2.csv", form.storeys);
    box.write("w2.csv", form.weights);
    const e2e::Outcome run = box.batch({"--table", "s2.csv", "--weights", "w2.csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, plain.out);
  }
}

// Keys are text, blanks and all; buildings come in order of first appearance.
TEST(TableInput, KeysAreTextInOrderOfFirstAppearance) {
  BatchBox box;
  // 10 and 010 are the same number but two buildings. The quoted key has a blank, a comma and
  // quotes, and comes back on the last row: it must join its first row there, not start a
  // building. The weights stand in another order, which must not affect the output.
  box.write("s.csv", storeys_columns +
                         "\" a,\"\"1\",1,300,1.5,200,100\n10,1,300,1.5,200,100\n"
                         "010,1,300,1.5,200,100\n\" a,\"\"1\",2,300,1.5,200,100\n");
  box.write("w.csv", weights_columns + "010," + weights_row + "\" a,\"\"1\"," + weights_row +
                         "10," + weights_row);
  const e2e::Outcome run = box.batch({"--table", "s.csv", "--weights", "w.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> keys;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = run.out.substr(at, end - at);
    // The first comma may belong to a quoted key, so a building's row is cut at ",ok," instead.
    // The header has no such text and is cut at its first comma. Keys are compared as written,
    // with their quotes.
    keys.push_back(line.substr(
        0, line.rfind(",ok,") == std::string::npos ? line.find(',') : line.rfind(",ok,")));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"building", "\" a,\"\"1\"", "10", "010"}));
}

// A building with a missing cell, or without weights, has a row of its own;
// the others are assessed.
TEST(TableInput, MissingCellsAndWeightsAreTheirBuildingsRows) {
  BatchBox box;
  // "NA" and "nan" are missing as cells, while "na", "nan" and "NaN" as keys are plain text. The
  // row of "short" ends after its height, and the cells it lacks count as missing; the first of
  // them, the displacement, is the one named.
  box.write("s.csv", storeys_columns + two_storeys + "na,1,300,NA,1,1\nnan,1,300,1,nan,1\n" +
                         "empty,1,,1,1,1\nNaN,1,300,1,1,NaN\nshort,1,300\nstorey,,300,1,1,1\n" +
                         "bare,1,300,1,1,1\nweight,1,300,1,1,1\nfloat,1,300,3.5e38,1,1\n" +
                         "double,1,300,1,-1e400,1\ninfinite,1,300,1,-Infinity,1\n");
  // "bare" is left out of this list and gets no weights at all; "weight" is added after the loop
  // with its third one missing.
  std::string weights = weights_columns;
  for (const char* key :
       {"a", "na", "nan", "empty", "NaN", "short", "storey", "float", "double", "infinite"}) {
    weights += std::string(key) + "," + weights_row;
  }
  weights += "weight,0.3,0.1,NA,0.1,0.1,0.1,0.1,0.05,0.05\n";
  box.write("w.csv", weights);
  const e2e::Outcome run = box.batch({"--table", "s.csv", "--weights", "w.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Twelve buildings, of which "a" and "infinite" are ok. The ten others are errors in their rows,
  // yet the table is complete, so the exit status is still 0.
  EXPECT_TRUE(summary_only(run.err, 12, 2)) << run.err;
  // 3.5e38 is a double but beyond the largest float, about 3.4028235e38. -1e400 is beyond the
  // doubles too and was read as the largest negative one, which is why the message shows
  // -1.7976931348623157e+308. An infinity written as such is let through and assessed. Messages
  // with quotes or commas are quoted themselves, their quotes doubled.
  EXPECT_EQ(run.out,
            table_header +
                "a,ok,0.2450000,0.24500003,,,,,\n"
                "na,error,,,,MISSING,,storey 1 has no displacement,\n"
                "nan,error,,,,MISSING,,storey 1 has no acceleration,\n"
                "empty,error,,,,MISSING,,storey 1 has no height,\n"
                "NaN,error,,,,MISSING,,storey 1 has no area,\n"
                "short,error,,,,MISSING,,storey 1 has no displacement,\n"
                "storey,error,,,,MISSING,,a storey number is missing,\n"
                "bare,error,,,,WEIGHTS,,the building has no row in the weights,\n"
                "weight,error,,,,MISSING,,weight w3 has no value,\n"
                "float,error,,,,REALOVF,31,\"\"\"3.5e+38\"\" is outside the range of a real "
                "number for the displacement of storey 1 (DELT(1))\",\n"
                "double,error,,,,REALOVF,32,\"\"\"-1.7976931348623157e+308\"\" is outside the "
                "range of a real number for the acceleration of storey 1 (AC(1))\",\n"
                "infinite,ok,0.0350000,0.035000004,,,,,\n");
}

// What cannot be read stops the run before any row: a usage error naming
// the file, its line and column.
TEST(TableInput, UnreadableTablesAreUsageErrors) {
  struct Case {
    const char* name;
    std::string storeys;
    std::string weights;
    std::string err;
  };
  // Good weights for building "a", used by the cases whose fault is in the storeys table, so that
  // nothing in the weights can be reported instead.
  const std::string w = weights_columns + "a," + weights_row;
  const std::vector<Case> cases = {
      {"not a number", storeys_columns + "a,1,300,1.5x,200,100\n", w,
       "s.csv: line 2, column 4 (displacement): \"1.5x\" is not a number, nor NA"},
      {"NA with a blank", storeys_columns + two_storeys + "a,3,300,1, NA,100\n", w,
       "s.csv: line 4, column 5 (acceleration): \" NA\" is not a number, nor NA"},
      {"an infinity with a blank", storeys_columns + "a,1,300,1,inf ,100\n", w,
       "s.csv: line 2, column 5 (acceleration): \"inf \" is not a number, nor NA"},
      {"lines counted over CR LF, blank lines and quoted line ends",
       storeys_columns + "\r\n\"a\r\nb\",1,300,1,1,1\r\n\n\ra,1,300,1,1,1\r\na,2,3OO,1,1,1\r\n", w,
       "s.csv: line 8, column 3 (height): \"3OO\" is not a number, nor NA"},
      {"a weight", storeys_columns + two_storeys, weights_columns + "a,0.3,0.1,0.1,0.1,one\n",
       "w.csv: line 2, column 6 (w5): \"one\" is not a number, nor NA"},
      {"a storey number", storeys_columns + "a,first,300,1,1,1\n", w,
       "s.csv: line 2, column 2 (storey): \"first\" is not a number, nor NA"},
      {"no such column", "building,storey,height,displacement,acceleration\na,1,300,1,1\n", w,
       "s.csv: line 1: the header has no column \"area\""},
      {"a name with blanks", "building,storey,height, displacement,acceleration,area\n", w,
       "s.csv: line 1: the header has no column \"displacement\""},
      {"no weights column", storeys_columns + two_storeys,
       "building,w1,w2,w3,w4,w5,w6,w7,w8\na,1,1,1,1,1,1,1,1\n",
       "w.csv: line 1: the header has no column \"w9\""},
      {"more cells than names", storeys_columns + "a,1,300,1,1,1,extra\n", w,
       "s.csv: line 2: 7 fields, where the header has 6"},
      {"an open quote", storeys_columns + "a,1,300,1,1,\"1\n", w,
       "s.csv: line 2: a quoted field is not closed"},
      {"text after a closing quote", storeys_columns + two_storeys + "a,3,300,1,1,\"1\"0\na,4\n", w,
       "s.csv: line 4: a quote stands inside a field or after its closing quote"},
      {"a quote inside a field", storeys_columns + "a\"1,1,300,1,1,1\n", w,
       "s.csv: line 2: a quote stands inside a field or after its closing quote"},
      {"no header", "", w, "s.csv: line 1: no header"},
      {"weights twice", storeys_columns + two_storeys,
       weights_columns + "a," + weights_row + "\n" + "a," + weights_row,
       "w.csv: line 4: building \"a\" has weights on line 2 already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh box for each case, so that a t.csv left by one can't be seen by the next.
    BatchBox box;
    box.write("s.csv", c.storeys);
    box.write("w.csv", c.weights);
    const e2e::Outcome run =
        box.batch({"--table", "s.csv", "--weights", "w.csv", "--out", "t.csv"});
    EXPECT_EQ(run.status, 2);
    // The whole of the error output is compared: one message, with neither a usage text nor a
    // summary line after it.
    EXPECT_EQ(run.err, "dmgratio-batch: " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(box.exists("t.csv"));
  }
}

// Line ends are looked for only in fields read near a quote: a quoted field
// whose closing quote ends one read and whose line end the next read hands
// on still counts its lines.
TEST(TableInput, LinesInAQuotedFieldAcrossTwoReads) {
  BatchBox box;
  // Rows of 14 bytes fill the table until fewer than 101 bytes of the first read remain, and at
  // least 87 do. The quoted key then takes exactly the rest: one byte for the opening quote, the
  // run of b, and three for the line end, c and the closing quote. That is the 4 subtracted, which
  // can't go below zero.
  std::string table = storeys_columns;
  while (table.size() < batch::csv_read_size - 100) table += "a,1,300,1,1,1\n";
  // "b\nc" closes at the last byte of the first read; the next holds no quote.
  table += std::string("\"") + std::string(batch::csv_read_size - table.size() - 4, 'b') + "\nc\"";
  // The case depends on the closing quote being the last byte of the read, so the sum is checked
  // before the table is used.
  ASSERT_EQ(table.size(), batch::csv_read_size);
  table += ",1,300,1,1,1\nd,1,300,x,1,1\n";
  box.write("s.csv", table);
  box.write("w.csv", weights_columns + "a," + weights_row);
  // The faulty row is the last line and ends in a line end, so the number of line ends is its line
  // number. The one inside the quoted key is among them: if the program lost it, its message would
  // be one line short.
  const long long line = std::count(table.begin(), table.end(), '\n');
  const e2e::Outcome run = box.batch({"--table", "s.csv", "--weights", "w.csv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "dmgratio-batch: s.csv: line " + std::to_string(line) +
                         ", column 4 (displacement): \"x\" is not a number, nor NA\n");
}

TEST(TableInput, OptionsThatDoNotGoWithATable) {
  BatchBox box;
  box.write("s.csv", storeys_columns + two_storeys);
  box.write("w.csv", weights_columns + "a," + weights_row);
  // The last two cases get past the options and fail on the file itself. A folder is reported as
  // such, in the system's own words, and not as an empty table.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--table", "s.csv"}, "--table needs --weights FILE"},
      {{"--table", "s.csv", "--weights", "w.csv", "s.csv"},
       "--table takes no PATH nor --files-from"},
      {{"--table", "gone.csv", "--weights", "w.csv"},
       "gone.csv: cannot be read: No such file or directory"},
      {{"--table", ".", "--weights", "w.csv"}, ".: cannot be read: Is a directory"},
  };
  for (const auto& [args, err] : cases) {
    const e2e::Outcome run = box.batch(args);
    EXPECT_EQ(run.status, 2) << err;
    EXPECT_EQ(run.err, "dmgratio-batch: " + err + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// Shards slice the buildings in order of first appearance; their parts
// merge into the whole run's tables.
TEST(TableInput, ShardsSliceTheBuildings) {
  BatchBox box;
  std::string table = storeys_columns;
  std::string weights = weights_columns;
  for (int b = 0; b < 7; ++b) {
    // Keys run from k7 down to k1, so order of first appearance is the reverse of sorted order and
    // slicing by sorted keys would show.
    const std::string key = "k" + std::to_string(7 - b);
    // The buildings have 1, 2, 3, 1, 2, 3 and 1 storeys, so slices of rows would differ from
    // slices of buildings.
    for (int i = 1; i <= 1 + b % 3; ++i) {
      table += key + "," + std::to_string(i) + ",300," + std::to_string(b) + ".5,10,100\n";
    }
    weights += key + "," + weights_row;
  }
  box.write("s.csv", table);
  box.write("w.csv", weights);
  const e2e::Outcome whole =
      box.batch({"--table", "s.csv", "--weights", "w.csv", "--storeys", "storeys.csv"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> parts;
  std::string rows;
  for (int k = 0; k < 3; ++k) {
    const std::string part = "part" + std::to_string(k) + ".csv";
    // Slice k starts at k * 7 / 3, rounded down: 0, 2 and 4. The parts hold k7 and k6, then k5 and
    // k4, then k3, k2 and k1. Each has a storeys table of its own, as merge refuses parts that
    // share one.
    const e2e::Outcome run =
        box.batch({"--table", "s.csv", "--weights", "w.csv", "--shard", std::to_string(k) + "/3",
                   "--out", part, "--storeys", "storeys" + part});
    EXPECT_EQ(run.status, 0) << run.err;
    // Each part repeats the header, which is cut off so that the rows joined in slice order can be
    // compared with the whole run. This checks the parts before merge has a hand in it.
    rows += box.read(part).substr(table_header.size());
    parts.push_back(part);
  }
  EXPECT_EQ(table_header + rows, whole.out);
  std::vector<std::string> merge = {"merge", "--out", "merged.csv", "--storeys", "ms.csv"};
  merge.insert(merge.end(), parts.begin(), parts.end());
  const e2e::Outcome merged = box.batch(merge);
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(box.read("merged.csv"), whole.out);
  // The storeys table is merged separately from the main one, so it is compared with that of the
  // whole run as well.
  EXPECT_EQ(box.read("ms.csv"), box.read("storeys.csv"));
}

}  // namespace
}  // namespace dmg::batchtest
