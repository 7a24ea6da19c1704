// Files that fail in the middle of a run: the log and standard output when a
// write fails, input files that open but cannot be read. Each failure stops
// the run with its diagnostic and status 1, and never leaves what passes for
// a complete run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

const std::string worked_data = example("worked.dat");
const std::string worked_name = "'worked.dat'\n";
const std::string warning = crlf({"**HOUKAI**           1"});
const std::string worked_output = warning + crlf({"       0.2533333"});

// The log of a complete run of the worked example, line by line.
std::vector<std::string> worked_log() {
  Sandbox box;
  box.write("worked.dat", worked_data);
  box.run(worked_name);
  return lines_of(box.read("LOG08"));
}

std::string first_lines(const std::vector<std::string>& lines, int count) {
  return crlf(std::vector<std::string>(lines.begin(), lines.begin() + count));
}

// Standard output holds `before` (the warning records written so far), then
// the diagnostic and nothing else: in particular no result line.
void expect_output_then_diagnostic(const Outcome& run, const std::string& before,
                                   const std::string& code, const std::vector<std::string>& chain) {
  ASSERT_EQ(run.out.substr(0, before.size()), before) << run.out;
  Outcome rest = run;
  rest.out = run.out.substr(before.size());
  expect_diagnostic(rest, code, chain);
}

// A file-size limit makes the write of one dump fail; the log keeps the
// dumps before it, whole, and the run stops there. Warning records come
// before the diagnostic once STRDMG (46) has run.
TEST(Faults, LogThatFillsUpStopsTheRunAtTheDumpThatFailed) {
  struct Case {
    long long limit;  // bytes; the log's dumps end at 141, 282, 423, 564, 612, 753, 1176
    int statement;    // of the dump that fails
    int kept;         // lines of the log left
  };
  const Case cases[] = {
      {141, 40, 2}, {200, 40, 2}, {300, 42, 4},   {500, 52, 6},
      {600, 57, 8}, {700, 58, 9}, {1175, 59, 11},
  };
  const std::vector<std::string> complete = worked_log();
  ASSERT_EQ(complete.size(), 17u);
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(c.limit);
    Outcome run = box.run(worked_name);
    expect_output_then_diagnostic(run, c.statement >= 46 ? warning : "", "IO",
                                  {at(67, "LOGARR"), at_driver(c.statement)});
    EXPECT_NE(run.out.find("LOG08: the log "), std::string::npos) << run.out;
    EXPECT_EQ(box.read("LOG08"), first_lines(complete, c.kept));
  }
}

// A file-size limit with SIGXFSZ at its default, as a shell's ulimit -f
// leaves it: the run is not killed inside a write but ends as with the
// signal ignored, the log cut back to its whole dumps.
TEST(Faults, FileSizeLimitWithTheSignalAtItsDefaultEndsWithADiagnostic) {
  struct Case {
    long long limit;
    int statement;  // of the dump that fails
    int kept;       // lines of the log left
  };
  const Case cases[] = {{100, 35, 0}, {500, 52, 6}};
  const std::vector<std::string> complete = worked_log();
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(c.limit, Sandbox::Xfsz::default_action);
    Outcome run = box.run(worked_name);
    expect_output_then_diagnostic(run, c.statement >= 46 ? warning : "", "IO",
                                  {at(67, "LOGARR"), at_driver(c.statement)});
    EXPECT_EQ(box.read("LOG08"), first_lines(complete, c.kept));
  }
}

// The first dump fails part way into an older, longer log: what remains must
// not be this run's first lines followed by the old run's log.
TEST(Faults, FirstDumpThatFailsLeavesNoOldLogBehindIt) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  box.write("LOG08", std::string(1000, 'x'));
  box.limit_file_size(100);
  Outcome run = box.run(worked_name);
  expect_diagnostic(run, "IO", {at(67, "LOGARR"), at_driver(35)});
  EXPECT_EQ(box.read("LOG08"), "");
}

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
    EXPECT_NE(run.out.find(c.path + ": the log "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
  }
  EXPECT_EQ(box.files(), std::vector<std::string>{"worked.dat"});
}

// The lines go out in one write at the end of the run (61); a file-size
// limit of 40 bytes lets through all of it but the result's line end. The
// file named by variable 6 is the run's own and is cut back to nothing, and
// the diagnostic goes to standard output. A standard output that fails keeps
// what reached it, as the program did not open it; the diagnostic goes to
// standard error.
TEST(Faults, OutputThatFillsUpStopsAtStatement61) {
  const long long limit = 40;
  {
    SCOPED_TRACE("file named by variable 6");
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(limit);
    Outcome run = box.run(worked_name, {{"6", box.path("out.txt")}, {"LOG08", "/dev/null"}});
    expect_diagnostic(run, "IO", {at_driver(61)});
    EXPECT_NE(run.out.find(box.path("out.txt")), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("File too large"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box.read("out.txt"), "");
  }
  {
    SCOPED_TRACE("standard output");
    Sandbox box;
    box.write("worked.dat", worked_data);
    box.limit_file_size(limit);
    Outcome run = box.run(worked_name, {{"LOG08", "/dev/null"}}, {}, box.path("out.txt"));
    EXPECT_EQ(box.read("out.txt"), worked_output.substr(0, limit));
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
  if (run.status == 126) GTEST_SKIP() << "cannot run as user 65534 here: " << run.err;
  expect_diagnostic(run, "IO", {at_driver(29)});
  EXPECT_NE(run.out.find("Permission denied"), std::string::npos) << run.out;
  EXPECT_FALSE(box.exists("FOR007"));
}

// A data file the user cannot look at, in a directory that user may not
// search, is not missing: FOR007 is not read in its place (here it holds
// another building), and the run stops where the data file is opened.
TEST(Faults, DataFileThatCannotBeLookedAtIsNotTakenAsMissing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  Sandbox box;
  std::filesystem::create_directory(box.path("locked"));
  chmod(box.path("locked").c_str(), 0700);
  box.write("locked/worked.dat", worked_data);
  // The user may read and write the files the run would use in its place.
  box.write("FOR007", worked_data);
  box.write("LOG08", "");
  for (const char* name : {"FOR007", "LOG08"}) chmod(box.path(name).c_str(), 0666);
  box.run_as(65534);
  Outcome run = box.run("'locked/worked.dat'\n");
  if (run.status == 126) GTEST_SKIP() << "cannot run as user 65534 here: " << run.err;
  expect_diagnostic(run, "IO", {at_driver(29)});
  EXPECT_NE(run.out.find("locked/worked.dat: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Permission denied"), std::string::npos) << run.out;
  EXPECT_EQ(box.read("FOR007"), worked_data);
  EXPECT_EQ(box.read("LOG08"), "");
  EXPECT_EQ(box.files(), (std::vector<std::string>{"FOR007", "LOG08", "locked"}));
}

// Started with standard output or error closed, the program's own files take
// no standard descriptor: nothing meant for that stream lands in the log or
// in FOR007. Output to a closed stream fails as any output does, reported on
// the other stream when that one is open.
TEST(Faults, FilesOpenedWithAStandardStreamClosedTakeNoStandardDescriptor) {
  // No storey, the worked example's weights: the run stops after the first dump.
  const std::string zero_storeys = "0\n1\n2\n3\n4\n0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
  const std::vector<std::string> complete = worked_log();
  const std::vector<std::string> extent = {at(73, "ARATIO"), at_driver(39)};
  struct Case {
    const char* what;
    Streams streams;
    std::string data;      // of the data file, or of FOR007 when it is read in its place
    bool in_place;         // the data file is missing and FOR007 read instead
    std::string log_path;  // variable LOG08, when set
    std::string log;       // LOG08 left
    std::string code;
    std::vector<std::string> chain;
    bool reported;  // the diagnostic reaches standard error
  };
  Streams closed_output;
  closed_output.close_output = true;
  Streams full_output_closed_error;
  full_output_closed_error.output_path = "/dev/full";
  full_output_closed_error.close_error = true;
  const Case cases[] = {
      {"output closed",
       closed_output,
       worked_data,
       false,
       "",
       crlf(complete),
       "IO",
       {at_driver(61)},
       true},
      {"output closed, log failing in ARATIO", closed_output, zero_storeys, true, "",
       first_lines(complete, 2), "EXTENT", extent, true},
      {"output closed, no log",
       closed_output,
       worked_data,
       true,
       "missing/LOG08",
       "",
       "IO",
       {at(67, "LOGARR"), at_driver(35)},
       true},
      {"output full, error closed",
       full_output_closed_error,
       worked_data,
       false,
       "",
       crlf(complete),
       "IO",
       {at_driver(61)},
       false},
      {"output full, error closed, log failing in ARATIO", full_output_closed_error, zero_storeys,
       true, "", first_lines(complete, 2), "EXTENT", extent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write(c.in_place ? "FOR007" : "worked.dat", c.data);
    std::map<std::string, std::string> env;
    if (!c.log_path.empty()) env["LOG08"] = box.path(c.log_path);
    Outcome run = box.run(worked_name, env, c.streams);
    EXPECT_EQ(run.out, "");
    if (c.reported) {
      Outcome reported = run;
      reported.out = run.err;
      expect_diagnostic(reported, c.code, c.chain);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(box.read(c.in_place ? "FOR007" : "worked.dat"), c.data);
    if (c.log_path.empty()) {
      EXPECT_EQ(box.read("LOG08"), c.log);
    } else {
      EXPECT_FALSE(box.exists("LOG08"));
    }
  }
}

// Standard streams a caller leaves non-blocking are waited for as blocking
// ones are: a name that arrives late, a full pipe drained late.
TEST(Faults, NonBlockingStandardStreamsAreWaitedFor) {
  using namespace std::chrono_literals;
  {
    SCOPED_TRACE("standard input");
    Sandbox box;
    box.write("worked.dat", worked_data);
    int name_pipe[2];
    ASSERT_EQ(pipe2(name_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    Streams streams;
    streams.input_fd = name_pipe[0];
    Running running = box.start("", {}, streams);
    std::this_thread::sleep_for(200ms);
    // The read end stays open here, so that the name goes in even when the
    // run has ended already.
    EXPECT_EQ(write(name_pipe[1], worked_name.data(), worked_name.size()),
              static_cast<ssize_t>(worked_name.size()));
    close(name_pipe[1]);
    close(name_pipe[0]);
    Outcome run = running.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, worked_output);
    EXPECT_EQ(box.read("LOG08"), crlf(worked_log()));
  }
  {
    SCOPED_TRACE("standard output");
    Sandbox box;
    box.write("worked.dat", worked_data);
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(out_pipe[1], F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(fcntl(out_pipe[1], F_SETFL, O_NONBLOCK), 0);
    // Full before the run starts, so that its first write would block.
    std::string filled;
    const std::string chunk(512, 'x');
    ssize_t done;
    while ((done = write(out_pipe[1], chunk.data(), chunk.size())) > 0) {
      filled.append(chunk, 0, static_cast<std::size_t>(done));
    }
    ASSERT_EQ(errno, EAGAIN);
    Streams streams;
    streams.output_fd = out_pipe[1];
    Running running = box.start(worked_name, {}, streams);
    close(out_pipe[1]);
    std::this_thread::sleep_for(200ms);
    std::string out;
    char bytes[4096];
    while ((done = read(out_pipe[0], bytes, sizeof bytes)) > 0) {
      out.append(bytes, static_cast<std::size_t>(done));
    }
    close(out_pipe[0]);
    Outcome run = running.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_GE(out.size(), filled.size());
    EXPECT_EQ(out.compare(0, filled.size(), filled), 0);
    EXPECT_EQ(out.substr(filled.size()), worked_output);
  }
}

// Whether `path` is locked by another open file (flock), tried until
// `patience` has passed.
bool becomes_locked(const std::string& path, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  do {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      close(fd);
      if (held) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Two runs in one directory at once: the second waits for the first's log,
// so that the log left is the whole of the last run's. Run A reads its data
// from a FIFO and is held, log open, until the test feeds it; run B, another
// building, starts meanwhile. A log that is no regular file (/dev/null) is
// not locked, and B does not wait for A.
TEST(Faults, RunsInOneDirectoryTakeTheLogOneAfterTheOther) {
  using namespace std::chrono_literals;
  const std::string other_data = example("storeys99.dat");
  Outcome other_alone;
  std::string other_log;
  {
    Sandbox box;
    box.write("b.dat", other_data);
    other_alone = box.run("'b.dat'\n");
    ASSERT_EQ(other_alone.status, 0);
    other_log = box.read("LOG08");
  }
  for (const bool shared_log : {true, false}) {
    SCOPED_TRACE(shared_log ? "LOG08" : "/dev/null");
    Sandbox box;
    std::map<std::string, std::string> env;
    if (!shared_log) env["LOG08"] = "/dev/null";
    ASSERT_EQ(mkfifo(box.path("a.dat").c_str(), 0600), 0);
    box.write("b.dat", other_data);
    Running a = box.start("'a.dat'\n", env);
    // Returns once A has opened its data file (23); it then opens its log
    // (26) and waits for its first read (29).
    const int feed = open(box.path("a.dat").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    if (shared_log) {
      EXPECT_TRUE(becomes_locked(box.path("LOG08"), 5s)) << "A holds no lock on its log";
    } else {
      std::this_thread::sleep_for(100ms);
    }
    Running b = box.start("'b.dat'\n", env);
    const auto deadline = std::chrono::steady_clock::now() + (shared_log ? 300ms : 5s);
    while (!b.has_ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(b.has_ended(), !shared_log);
    EXPECT_EQ(write(feed, worked_data.data(), worked_data.size()),
              static_cast<ssize_t>(worked_data.size()));
    close(feed);
    const Outcome first = a.wait();
    const Outcome second = b.wait();
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out, worked_output);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out, other_alone.out);
    if (shared_log) {
      EXPECT_EQ(box.read("LOG08"), other_log);
    }
  }
}

}  // namespace
}  // namespace dmg::e2e
