// dmgratio-batch against dmgratio run once per file, with the file's path
// given through its variable so that no name rule applies: the same result,
// ratio, warning storeys, diagnostic and log for every file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "numtext/fields.h"
#include "tests/batch/batch.h"
#include "tests/batch/generate.h"

namespace dmg::batchtest {
namespace {

// The records of a CSV text, RFC 4180 with LF line ends.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quoted) {
      // A doubled quote inside a quoted field is one quote of its text. The bounds check lets a
      // quote that ends the text close the field.
      if (c == '"' && k + 1 < text.size() && text[k + 1] == '"') {
        field += '"';
        ++k;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\n') {
      // Only a line end completes a record: text after the last one is dropped, so a table without
      // its final line end comes out one record short.
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
    } else {
      field += c;
    }
  }
  return records;
}

std::string trimmed(const std::string& s) {
  // Only leading blanks go. On an empty or all-blank string the search gives npos, which min turns
  // into the size, so that substr returns an empty string instead of throwing.
  return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

// What dmgratio gives for one file, in the table's terms.
struct Single {
  std::string result;
  std::string collapsed;
  std::string code;
  std::string statements;
  std::string log;
};

Single run_single(const std::string& path) {
  e2e::Sandbox box;
  const e2e::Outcome run = box.run("'d.dat'", {{"d.dat", path}});
  Single s;
  // Set by the first error line; from then on an ordinary line no longer replaces the result, and
  // statement lines begin to count.
  bool failed = false;
  for (const std::string& line : e2e::lines_of(run.out)) {
    auto append = [](std::string& to, const std::string& what) {
      to += (to.empty() ? "" : " ") + what;
    };
    // The marker is 10 characters long, so the text kept starts right after it; several such lines
    // are joined by single blanks, as the table's field has them.
    if (line.rfind("**HOUKAI**", 0) == 0) {
      append(s.collapsed, trimmed(line.substr(10)));
    } else if (line.rfind("*** ERROR ", 0) == 0) {
      failed = true;
      // The code ends at the next blank: a line starting "*** ERROR IO " gives "IO".
      s.code = line.substr(10, line.find(' ', 10) - 10);
    } else if (failed && line.rfind("    statement ", 0) == 0) {
      append(s.statements, line.substr(14, line.find(' ', 14) - 14));
    } else if (!failed) {
      s.result = trimmed(line);
    }
  }
  // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
  // value.
  EXPECT_EQ(run.status, failed ? 1 : 0) << path << run.out << run.err;
  s.log = box.read("LOG08");
  return s;
}

TEST(BatchDifferential, EveryFileAsDmgratioGivesItAlone) {
  BatchBox box;
  std::vector<std::string> names = {"worked.dat", "storeys99.dat", "worked.in"};
  for (const std::string& name : names) box.write(name, e2e::example(name));
  for (const Faulty& f : faulty_files()) {
    box.write(f.name, f.bytes);
    names.push_back(f.name);
  }
  std::mt19937_64 random(2024);
  std::uniform_int_distribution<int> storeys(1, 99);
  for (int k = 0; k < 150; ++k) {
    const std::string name = "random" + std::to_string(k) + ".dat";
    // The first 99 files take each size from 1 to 99 once, the other 51 a random one.
    box.write(name, building(random, k < 99 ? k + 1 : storeys(random)));
    names.push_back(name);
  }
  std::string list;
  for (const std::string& name : names) list += box.path(name) + "\n";
  box.write("list", list);
  const e2e::Outcome batch = box.batch({"-j", "4", "--files-from", "list", "--logs", "logs"});
  // A faulty file is a row of the table and not a failure of the run, so the status is 0 even with
  // these in the list.
  EXPECT_EQ(batch.status, 0) << batch.err;
  const auto records = parse_csv(batch.out);
  // The header is the extra record. This must be fatal, as the loop indexes the records by the
  // names' order.
  ASSERT_EQ(records.size(), names.size() + 1);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::vector<std::string>& row = records[k + 1];
    ASSERT_EQ(row.size(), 9u);
    const std::string& path = row[0];
    ASSERT_EQ(path, box.path(names[k]));
    const Single single = run_single(path);
    EXPECT_EQ(row[2], single.result) << path;
    EXPECT_EQ(row[4], single.collapsed) << path;
    EXPECT_EQ(row[5], single.code) << path;
    EXPECT_EQ(row[6], single.statements) << path;
    // The ratio is the value the result field shows.
    if (row[1] == "ok") {
      // The ratio's text is read back as a float and formatted anew, so it must carry enough
      // digits to give the same field.
      const auto field = FRREAL(std::strtof(row[3].c_str(), nullptr));
      EXPECT_EQ(trimmed(std::string(field.data(), field.size())), single.result) << path;
    }
    const std::string log = "logs/abs" + path + ".LOG08";
    // A log that was not made counts as an empty one.
    EXPECT_EQ(box.exists(log) ? box.read(log) : "", single.log) << path;
  }
  // Without logs, buildings are assessed two at a time: the same table.
  for (const char* jobs : {"1", "4"}) {
    // The comparison is of whole outputs, so the rows must keep the list's order whatever the
    // number of threads.
    const e2e::Outcome paired = box.batch({"-j", jobs, "--files-from", "list"});
    EXPECT_EQ(paired.status, 0) << jobs;
    EXPECT_EQ(paired.out, batch.out) << jobs;
  }
}

}  // namespace
}  // namespace dmg::batchtest
