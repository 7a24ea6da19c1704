/*
 * Checks the text LOGARR puts in the log for real arrays of various extents, and how it stops when
 * an extent or the log is unusable. The fixture opens a log in a fresh directory, log_array dumps
 * into it, and log_lines reads the lines back while the log is still open, so a dump has to reach
 * the file by the time it returns. The arrays at file scope are shared and not reset between
 * tests, so a test sets the values it checks. Failures are caught through dump_failure, which also
 * supplies the calling routine.
 */
#include "output/logarr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/failure.h"
#include "diagnostics/statements.h"
#include "numtext/fields.h"
#include "output/logfile.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

// The log's lines without their CR LF; a line end of any other kind fails.
std::vector<std::string> log_lines(const fs::path& path) {
  std::string text = file_contents(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // The search stops at the first CR LF pair, so a lone CR or LF before it stays inside the line
    // and is caught here.
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "stray line end";
    start = end + 2;
  }
  return lines;
}

// Field of a whole number 1..9999999: "  0.<digits, zero-filled to 7>E+0<digit count>".
std::string whole_field(int value) {
  // For 42 the parts are "  0.", "42", five zeros, "E+0" and "2", giving "  0.4200000E+02", 15
  // columns wide.
  std::string digits = std::to_string(value);
  std::string field = "  0.";
  field += digits;
  // With more than seven digits this unsigned count would wrap round to a huge number, hence the
  // upper limit on value.
  field.append(7 - digits.size(), '0');
  field += "E+0";
  field += std::to_string(digits.size());
  return field;
}

float crat[9];
float arrat[99];
float fkrb[9 * 99];

RealArray CRAT{"CRAT", crat, 9};
RealArray ARRAT{"ARRAT", arrat, 99};
RealArray FKRB{"FKRB", fkrb, 9 * 99};

class Logarr : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/logarr_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    log = dir / "LOG08";
  }
  void TearDown() override {
    // A test may end with the log still open, on a failed assertion for instance, so it is closed
    // before its directory goes.
    out.close_quietly();
    fs::remove_all(dir);
  }

  void open() { out.open(log.c_str()); }
  void log_array(RealArray a, int ni, int nj, int nk) { LOGARR(statements, out, a, ni, nj, nk); }
  Failure dump_failure(RealArray a, int ni, int nj, int nk) {
    // Stands in for the calling program at statement 35, so a failure's chain holds LOGARR first
    // and this caller second.
    Routine driver(statements, "DMGRATIO", 35);
    return testing::failure_of(statements, [&] { log_array(a, ni, nj, nk); });
  }

  fs::path dir;
  fs::path log;
  Statements statements;
  Log out;
};

TEST_F(Logarr, CratDumpIsAFullLineAndAFourFieldLine) {
  const float weights[9] = {0.1f, 0.2f, 0.05f, 0.1f, 0.15f, 0.1f, 0.1f, 0.1f, 0.1f};
  std::memcpy(crat, weights, sizeof crat);
  open();
  log_array(CRAT, 9, 1, 1);
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "   0.1000000E+00  0.2000000E+00  0.5000000E-01  0.1000000E+00  0.1500000E+00");
  EXPECT_EQ(lines[1], "   0.1000000E+00  0.1000000E+00  0.1000000E+00  0.1000000E+00");
  // A blank and 15 columns a field: 1 + 5 * 15 = 76 for a full line, 1 + 4 * 15 = 61 for the four
  // values left over.
  EXPECT_EQ(lines[0].size(), 76u);
  EXPECT_EQ(lines[1].size(), 61u);
}

TEST_F(Logarr, WorkedExampleAreaRatios) {
  const float area[3] = {120.0f, 100.0f, 80.0f};
  for (int i = 0; i < 3; ++i) arrat[i] = area[i] / 300.0f;
  open();
  log_array(ARRAT, 3, 1, 1);
  EXPECT_EQ(log_lines(log),
            std::vector<std::string>{"   0.4000000E+00  0.3333333E+00  0.2666667E+00"});
}

// ARRAT(N,1,1) is one group of N values, FKRB(9,N,1) one group of nine per
// element: every group starts a new line, five fields a full line.
TEST_F(Logarr, GroupsByElementCount) {
  for (int i = 0; i < 99; ++i) arrat[i] = static_cast<float>(i + 1);
  for (int j = 1; j <= 99; ++j) {
    // The last digit is the row and the digits before it the element, so row 6 of element 42 holds
    // 426 and a misplaced value can be told from its field.
    for (int i = 1; i <= 9; ++i) fkrb[(i - 1) + 9 * (j - 1)] = static_cast<float>(10 * j + i);
  }
  for (int n : {1, 5, 6, 7, 99}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    open();
    log_array(ARRAT, n, 1, 1);
    log_array(FKRB, 9, n, 1);
    std::vector<std::string> lines = log_lines(log);
    // Rounds up to whole lines: 5 values give 9 / 5 = 1 line, 6 give 10 / 5 = 2.
    std::size_t arrat_lines = (n + 4) / 5;
    ASSERT_EQ(lines.size(), arrat_lines + 2 * n);

    std::string last_arrat = " ";
    // Starts at the first value of the last line: for N = 99 there are 20 lines, so it holds 5 *
    // 19 + 1 = 96 to 99.
    for (int v = 5 * static_cast<int>(arrat_lines - 1) + 1; v <= n; ++v)
      last_arrat += whole_field(v);
    EXPECT_EQ(lines[arrat_lines - 1], last_arrat);
    for (std::size_t l = 0; l + 1 < arrat_lines; ++l) EXPECT_EQ(lines[l].size(), 76u);

    std::string last_fkrb = " ";
    for (int i = 6; i <= 9; ++i) last_fkrb += whole_field(10 * n + i);
    EXPECT_EQ(lines.back(), last_fkrb);
    for (std::size_t l = arrat_lines; l < lines.size(); l += 2) {
      EXPECT_EQ(lines[l].size(), 76u);
      EXPECT_EQ(lines[l + 1].size(), 61u);
    }
    out.close();
  }
}

// Many distinct values, some bit patterns repeated and some sharing a sign or
// an exponent: every field is the value's own, whatever was dumped before it.
TEST_F(Logarr, EveryFieldIsItsValuesFieldAcrossDumps) {
  std::mt19937 random(7);
  // Powers of ten from the subnormal singles near 1e-44 up to 1e38, still below the largest finite
  // single.
  std::uniform_real_distribution<float> exponent(-44.0f, 38.0f);
  for (float& v : fkrb) v = std::pow(10.0f, exponent(random)) * (random() % 2 ? -1.0f : 1.0f);
  // Every seventh value becomes a copy of another, such as entry 7 of entry 217, so equal bit
  // patterns turn up at distant places.
  for (int i = 0; i < 9 * 99; i += 7) fkrb[i] = fkrb[(i * 31) % (9 * 99)];
  fkrb[0] = 0.0f;
  fkrb[1] = -0.0f;
  fkrb[2] = 1.0f / 0.0f;
  open();
  for (int dump = 0; dump < 2; ++dump) {
    std::reverse(fkrb, fkrb + 9 * 99);
    log_array(FKRB, 9, 99, 1);
  }
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 4u * 99);
  std::string fields;
  // Without each line's leading blank the fields join up, and value i of a dump starts at a
  // multiple of logfld_width.
  for (const std::string& line : lines) fields += line.substr(1);
  for (int dump = 0; dump < 2; ++dump) {
    // The two reversals made while dumping restored the first order, so reversing again before
    // each comparison passes through the same two orders.
    std::reverse(fkrb, fkrb + 9 * 99);
    for (int i = 0; i < 9 * 99; ++i) {
      const std::size_t at = static_cast<std::size_t>((dump * 9 * 99 + i) * logfld_width);
      const std::array<char, logfld_width> expected = LOGFLD(fkrb[i]);
      ASSERT_EQ(fields.substr(at, logfld_width), std::string(expected.data(), logfld_width))
          << "dump " << dump + 1 << ", value " << i + 1;
    }
  }
}

// Zero is the one value whose field a run holds before converting anything.
TEST_F(Logarr, ZeroOfEitherSignHasTheUnsignedField) {
  arrat[0] = 0.0f;
  arrat[1] = -0.0f;
  open();
  log_array(ARRAT, 2, 1, 1);
  EXPECT_EQ(log_lines(log), std::vector<std::string>{"   0.0000000E+00  0.0000000E+00"});
}

TEST_F(Logarr, GroupsRunOverJWithinK) {
  for (int i = 0; i < 6; ++i) arrat[i] = static_cast<float>(i + 1);
  open();
  // Extents 1, 2, 3 make 2 * 3 = 6 groups of one value, each on its own line; 1 to 6 in storage
  // order show J running faster than K.
  log_array(ARRAT, 1, 2, 3);
  std::vector<std::string> expected;
  for (int v = 1; v <= 6; ++v) expected.push_back(std::string(1, ' ').append(whole_field(v)));
  EXPECT_EQ(log_lines(log), expected);
}

TEST_F(Logarr, EachDumpIsInTheFileWhenItReturnsAndOldLogIsCut) {
  // Far longer than a dump of 78 + 63 = 141 bytes, so any old content left behind would show up in
  // log_lines.
  std::ofstream(log, std::ios::binary) << std::string(20000, 'x');
  crat[8] = 9.0f;
  open();
  log_array(CRAT, 9, 1, 1);
  EXPECT_EQ(log_lines(log).size(), 2u);
  log_array(CRAT, 9, 1, 1);
  std::vector<std::string> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 4u);
  // The fourth field starts after the blank and three fields, at 1 + 3 * 15 = 46.
  EXPECT_EQ(lines[3].substr(46), whole_field(9));
}

TEST_F(Logarr, ExtentBelowOneStopsAtEntryWritingNothing) {
  std::ofstream(log, std::ios::binary) << "old log\r\n";
  const int extents[][3] = {{0, 1, 1}, {9, 0, 1}, {9, 1, -1}};
  for (const auto& e : extents) {
    open();
    Failure f = dump_failure(CRAT, e[0], e[1], e[2]);
    EXPECT_EQ(f.kind, FailureKind::invalid_extent);
    ASSERT_EQ(f.depth, 2);
    EXPECT_STREQ(f.chain[0].routine, "LOGARR");
    EXPECT_EQ(f.chain[0].statement, 63);
    EXPECT_EQ(f.chain[1].statement, 35);
    out.close_quietly();
    EXPECT_EQ(file_contents(log), "old log\r\n");
  }
}

// /proc/sys/kernel/osrelease exists but may not be written, even by root.
TEST_F(Logarr, LogThatCannotBeWrittenStopsTheFirstDumpAtTheWrite) {
  fs::create_directory(dir / "sub");
  for (std::string path : {(dir / "sub").string(), std::string("/proc/sys/kernel/osrelease")}) {
    SCOPED_TRACE(path);
    if (!fs::exists(path)) continue;
    // Opening an unusable path raises nothing here; the failure is expected only from the dump, at
    // statement 67 and not at the extent check's 63.
    out.open(path.c_str());
    Failure f = dump_failure(CRAT, 9, 1, 1);
    EXPECT_EQ(f.kind, FailureKind::input_output);
    EXPECT_NE(std::strstr(f.message, path.c_str()), nullptr) << f.message;
    ASSERT_EQ(f.depth, 2);
    EXPECT_STREQ(f.chain[0].routine, "LOGARR");
    EXPECT_EQ(f.chain[0].statement, 67);
    EXPECT_EQ(f.chain[1].statement, 35);
    out.close_quietly();
  }
}

}  // namespace
}  // namespace dmg
