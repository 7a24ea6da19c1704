// Files that fail in the middle of a run: the log and standard output when a
// write fails, input files that open but cannot be read. Each failure stops
// the run with its diagnostic and status 1, and never leaves what passes for
// a complete run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

const std::string worked_data = example("worked.dat");
const std::string worked_name = "'worked.dat'\n";
const std::string warning = crlf({"**HOUKAI**           1"});
const std::string worked_output = warning + crlf({"       0.2533333"});

// Logs that fail at the first dump: a device that takes no byte, and a path
// into a folder that does not exist (the open at 26 fails; the first dump
// tries again and reports it).
TEST(Faults, LogThatCannotTakeTheFirstDumpStopsAtStatement35) {
  struct Case {
    std::string path;
    const char* reason;
  };
  Sandbox box;
  box.write("worked.dat", worked_data);
  const Case cases[] = {
      {"/dev/full", "No space left on device"},
      {box.path("missing/LOG08"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome run = box.run(worked_name, {{"LOG08", c.path}});
    expect_diagnostic(run, "IO", {at(67, "LOGARR"), at_driver(35)});
    EXPECT_NE(run.out.find("\"" + c.path + "\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
  }
  EXPECT_EQ(box.files(), std::vector<std::string>{"worked.dat"});
}

// Standard output is written at the end of the run (61). A file that fills
// up takes part of the lines, never the whole result line; the diagnostic
// goes to standard output when variable 6 named the file, and to standard
// error when standard output itself failed.
TEST(Faults, OutputThatFillsUpStopsAtStatement61) {
  const long long limit = 30;
  const std::string partial = worked_output.substr(0, limit);
  {
    SCOPED_TRACE("file named by variable 6");
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(limit);
    Outcome run = box.run(worked_name, {{"6", box.path("out.txt")}, {"LOG08", "/dev/null"}});
    expect_diagnostic(run, "IO", {at_driver(61)});
    EXPECT_NE(run.out.find(box.path("out.txt")), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box.read("out.txt"), partial);
  }
  {
    SCOPED_TRACE("standard output");
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(limit);
    Outcome run = box.run(worked_name, {{"LOG08", "/dev/null"}}, {}, box.path("out.txt"));
    EXPECT_EQ(box.read("out.txt"), partial);
    Outcome reported = run;
    reported.out = run.err;
    expect_diagnostic(reported, "IO", {at_driver(61)});
  }
}

// Input files that exist and open but refuse reading, even for root: the
// write-only /proc/self/clear_refs. Standard input fails at 22, the data file
// at its first read (29).
TEST(Faults, InputThatCannotBeReadStopsItsRead) {
  const std::string refuses = "/proc/self/clear_refs";
  if (!std::filesystem::exists(refuses)) GTEST_SKIP() << refuses << " is missing";
  struct Case {
    const char* input;
    const char* variable;
    int statement;
  };
  const Case cases[] = {
      {"", "5", 22},
      {"'refs.dat'\n", "refs.dat", 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    Sandbox box;
    Outcome run = box.run(c.input, {{c.variable, refuses}});
    expect_diagnostic(run, "IO", {at_driver(c.statement)});
    EXPECT_NE(run.out.find(refuses), std::string::npos) << run.out;
    EXPECT_FALSE(box.exists("FOR007"));
  }
}

TEST(Faults, DataFileWithoutReadPermissionStopsAtStatement29) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  Sandbox box;
  box.write("secret.dat", worked_data);
  chmod(box.path("secret.dat").c_str(), 0);
  box.run_as(65534);
  Outcome run = box.run("'secret.dat'\n");
  if (run.status == 126) GTEST_SKIP() << "cannot change to user 65534 here";
  expect_diagnostic(run, "IO", {at_driver(29)});
  EXPECT_NE(run.out.find("Permission denied"), std::string::npos) << run.out;
  EXPECT_FALSE(box.exists("FOR007"));
}

}  // namespace
}  // namespace dmg::e2e
