// LOG08 as a run leaves it: the worked example byte for byte, the shape of the
// log for other element counts, and a log that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

const std::string worked_name = "'worked.dat'\n";

// A log line: a blank, then each field right-aligned in 15 columns.
std::string log_line(const std::vector<std::string>& fields) {
  std::string line = " ";
  for (const std::string& field : fields) line += std::string(15 - field.size(), ' ') + field;
  return line;
}

const std::string zero = "0.0000000E+00";
const std::string half = "0.5000000E+00";
const std::string quarter = "0.2500000E+00";
const std::string fifth = "0.2000000E+00";
const std::string tenth = "0.1000000E+00";

// FKRB of a storey beyond every rank: drift 1/50, acceleration 1600.
const std::vector<std::string> fkrb_wrecked = {log_line({half, half, half, quarter, half}),
                                               log_line({half, half, half, half})};

TEST(Log, WorkedExampleHoldsSeventeenLines) {
  const std::string crat_1 = log_line({"0.3000000E+00", tenth, tenth, tenth, tenth});
  const std::string crat_2 = log_line({tenth, tenth, "0.5000000E-01", "0.5000000E-01"});
  const std::string expected = crlf({
      crat_1,
      crat_2,  // 35: the weights as read
      crat_1,
      crat_2,  // 40: after ARATIO
      crat_1,
      crat_2,  // 42: after SETTBL
      crat_1,
      crat_2,                                                         // 52: after the three ratings
      log_line({"0.4000000E+00", "0.3333333E+00", "0.2666667E+00"}),  // 57: ARRAT
      crat_1,
      crat_2,  // 58
      fkrb_wrecked[0],
      fkrb_wrecked[1],                                // 59: FKRB, storey 1
      log_line({fifth, fifth, fifth, tenth, fifth}),  //     storey 2
      log_line({fifth, fifth, fifth, fifth}),
      log_line({zero, zero, zero, zero, zero}),  // storey 3
      log_line({zero, zero, zero, zero}),
  });
  Sandbox box;
  box.write("worked.dat", example("worked.dat"));
  Outcome run = box.run(worked_name);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(box.read("LOG08"), expected);
}

// N storeys of equal area: the first N - 1 calm, the last beyond every rank.
std::string storeys(int n) {
  std::string he, delt, ac, area;
  for (int i = 1; i < n; ++i) {
    he += "400 ";
    delt += "0.3 ";
    ac += "500 ";
  }
  for (int i = 1; i <= n; ++i) area += "100 ";
  return std::to_string(n) + "\n" + he + "300\n" + delt + "6.0\n" + ac + "1600\n" + area +
         "\n0.3 6*0.1 2*0.05\n";
}

int line_length(int fields) { return 1 + 15 * fields; }

TEST(Log, ShapeFollowsTheElementCount) {
  struct Case {
    int n;
    std::string data;
    std::string last_arrat;              // last line of the ARRAT dump
    std::vector<std::string> last_fkrb;  // FKRB of the last storey
  };
  const std::string sixth = "0.1666667E+00";
  const Case cases[] = {
      {1, storeys(1), log_line({"0.1000000E+01"}), fkrb_wrecked},
      {5, storeys(5), log_line({fifth, fifth, fifth, fifth, fifth}), fkrb_wrecked},
      {6, storeys(6), log_line({sixth}), fkrb_wrecked},
      {99,
       example("storeys99.dat"),
       log_line({"0.9146012E-02", "0.4784219E-02", "0.6768638E-02", "0.4794043E-02"}),
       {log_line({half, half, half, tenth, half}), log_line({half, fifth, fifth, fifth})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.n));
    Sandbox box;
    box.write("s.dat", c.data);
    ASSERT_EQ(box.run("'s.dat'\n").status, 0);
    const std::vector<std::string> log = lines_of(box.read("LOG08"));
    const int arrat_lines = (c.n + 4) / 5;
    ASSERT_EQ(log.size(), static_cast<std::size_t>(10 + arrat_lines + 2 * c.n));

    // Four CRAT dumps, then ARRAT: full lines and a last one with the rest.
    const int arrat = 8;
    for (int k = 0; k < arrat_lines - 1; ++k) {
      EXPECT_EQ(log[arrat + k].size(), static_cast<std::size_t>(line_length(5))) << k;
    }
    const std::string& last = log[arrat + arrat_lines - 1];
    EXPECT_EQ(last.size(), static_cast<std::size_t>(line_length(c.n - 5 * (arrat_lines - 1))));
    EXPECT_EQ(last, c.last_arrat);

    // The next group starts on a line of its own: the same CRAT dump as before.
    EXPECT_EQ(log[arrat + arrat_lines], log[0]);
    EXPECT_EQ(log[arrat + arrat_lines + 1], log[1]);

    // FKRB: five and four fields per storey, in storey order.
    for (std::size_t k = arrat + arrat_lines + 2; k < log.size(); k += 2) {
      EXPECT_EQ(log[k].size(), static_cast<std::size_t>(line_length(5))) << k;
      EXPECT_EQ(log[k + 1].size(), static_cast<std::size_t>(line_length(4))) << k;
    }
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), c.last_fkrb);
  }
}

// The first dump stops the run; nothing reaches standard output but the
// diagnostic, which names the log.
void expect_log_refused(const Outcome& run, const std::string& path) {
  expect_diagnostic(run, "IO", {at(67, "LOGARR"), at_driver(35)});
  EXPECT_NE(run.out.find(path + ": the log "), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(Log, LogThatIsADirectoryStopsTheFirstDump) {
  Sandbox box;
  box.write("worked.dat", example("worked.dat"));
  std::filesystem::create_directory(box.path("LOG08"));
  expect_log_refused(box.run(worked_name), "LOG08");
  EXPECT_TRUE(std::filesystem::is_empty(box.path("LOG08")));
}

// A file that opens for reading but not for writing, even for root.
TEST(Log, LogThatMayNotBeWrittenStopsTheFirstDump) {
  const std::string path = "/proc/sys/kernel/osrelease";
  int probe = open(path.c_str(), O_RDWR);
  if (probe >= 0) close(probe);
  if (probe >= 0 || access(path.c_str(), R_OK) != 0) {
    GTEST_SKIP() << path << " is writable or unreadable here";
  }
  Sandbox box;
  box.write("worked.dat", example("worked.dat"));
  expect_log_refused(box.run(worked_name, {{"LOG08", path}}), path);
  EXPECT_FALSE(box.exists("LOG08"));
}

TEST(Log, ReadOnlyLogOfAnotherUserIsLeftUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  Sandbox box;
  box.write("worked.dat", example("worked.dat"));
  box.write("LOG08", "old log\r\n");
  chmod(box.path("LOG08").c_str(), 0444);
  box.run_as(65534);
  Outcome run = box.run(worked_name);
  if (run.status == 126) GTEST_SKIP() << "cannot run as user 65534 here: " << run.err;
  expect_log_refused(run, "LOG08");
  EXPECT_EQ(box.read("LOG08"), "old log\r\n");
}

}  // namespace
}  // namespace dmg::e2e
