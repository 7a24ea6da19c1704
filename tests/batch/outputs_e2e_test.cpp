// dmgratio-batch's outputs under faults: a full disk, a device or FIFO as the
// target, an output that is an input, a killed run, logs that cannot meet,
// names that are not UTF-8. Each leaves either the whole output or what was
// there before, never a part that looks whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/batch/batch.h"

namespace dmg::batchtest {
namespace {

namespace fs = std::filesystem;
using e2e::example;

// Every file beneath the box, by its path in it, with its bytes; a file
// that is not regular by its kind.
std::map<std::string, std::string> snapshot(const BatchBox& box) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(box.dir())) {
    const std::string name = fs::relative(entry.path(), box.dir()).string();
    const fs::file_status st = entry.symlink_status();
    if (fs::is_regular_file(st)) {
      all[name] = box.read(name);
    } else if (fs::is_directory(st)) {
      all[name] = "<directory>";
    } else {
      all[name] = "<other>";
    }
  }
  return all;
}

// The temporary files left in the box.
std::vector<std::string> temporaries(const BatchBox& box) {
  std::vector<std::string> found;
  for (const auto& [name, bytes] : snapshot(box)) {
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

bool is_character_device(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::string host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The table of the three example buildings a, b and c.
void write_three(const BatchBox& box) {
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) box.write(name, example("worked.dat"));
}

const std::string three_rows = std::string(header) +
                               "a.dat,ok,0.2533333,0.2533333,1,,,,\n"
                               "b.dat,ok,0.2533333,0.2533333,1,,,,\n"
                               "c.dat,ok,0.2533333,0.2533333,1,,,,\n";

// A device standing where an output goes is written in place: it stays the
// device (a rename over it would make it a regular file for every user of
// the machine), and a FIFO gets the bytes.
TEST(BatchOutputs, ADeviceOrFifoAsTheTargetIsWrittenInPlaceAndStays) {
  BatchBox box;
  write_three(box);
  if (mknod(box.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod needs root: " << std::strerror(errno);
  }
  fs::create_directories(box.path("L/rel"));
  ASSERT_EQ(mknod(box.path("L/rel/a.dat.LOG08").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_TRUE(box.batch({"--shard", "0/1", "--out", "p.csv", "a.dat"}).status == 0);
  const std::vector<std::string> cases[] = {
      {"--out", "null", "a.dat"},
      {"--shard", "0/1", "--out", "null", "a.dat"},
      {"--out", "t.csv", "--storeys", "null", "a.dat"},
      {"--out", "t.csv", "--logs", "L", "a.dat"},
      {"merge", "--out", "null", "p.csv"},
  };
  for (const auto& args : cases) {
    const e2e::Outcome run = box.batch(args);
    EXPECT_EQ(run.status, 0) << args[1] << " " << run.err;
    EXPECT_TRUE(is_character_device(box.path("null"))) << args[1];
    EXPECT_TRUE(is_character_device(box.path("L/rel/a.dat.LOG08"))) << args[1];
  }
  EXPECT_EQ(temporaries(box), std::vector<std::string>{});

  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = open(box.path("fifo").c_str(), O_RDONLY);
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, n);
    close(fd);
  });
  const e2e::Outcome fifo = box.batch({"--out", "fifo", "a.dat", "b.dat", "c.dat"});
  reader.join();
  EXPECT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(got, three_rows);

  // A folder cannot be written in place: refused, and left alone.
  fs::create_directory(box.path("folder"));
  const e2e::Outcome folder = box.batch({"--out", "folder", "a.dat"});
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("cannot open \"folder\""), std::string::npos) << folder.err;
  EXPECT_TRUE(fs::is_directory(box.path("folder")));
}

// A disk that fills up (here a file-size limit) leaves every target as it
// was and no temporary file; the failure is said with the file's name.
TEST(BatchOutputs, AFullDiskLeavesTheTargetsAsTheyWere) {
  BatchBox box;
  fs::create_directory(box.path("in"));
  for (int k = 0; k < 200; ++k) box.write("in/" + std::to_string(k), example("worked.dat"));
  box.write("t.csv", "the table before\n");
  box.limit_file_size(4000);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--out", "t.csv", "in"}, "cannot write \"t.csv\": File too large"},
      {{"--out", "new.csv", "in"}, "cannot write \"new.csv\": File too large"},
      {{"--out", "s.csv", "--storeys", "t.csv", "in"}, "cannot write \"t.csv\": File too large"},
      {{"--shard", "0/1", "--out", "t.csv", "in"}, "cannot write \"t.csv\": File too large"},
      // The table fits, its manifest does not: neither is put in place.
      {{"--shard", "1/2", "--out", "t.csv", "in"},
       "cannot write \"t.csv.manifest\": File too large"},
  };
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(box.read("t.csv"), "the table before\n");
    EXPECT_FALSE(box.exists("new.csv"));
    EXPECT_FALSE(box.exists("s.csv"));
    EXPECT_FALSE(box.exists("t.csv.manifest"));
    EXPECT_EQ(temporaries(box), std::vector<std::string>{});
  }
}

// Logs that do not fit on the disk: the table still lands whole, each log
// that could not be written is named and none is left empty or cut.
TEST(BatchOutputs, LogsThatCannotBeWrittenAreNamedAndLeaveNothing) {
  BatchBox box;
  write_three(box);
  box.limit_file_size(600);  // a table of three rows fits, a log does not
  const e2e::Outcome run = box.batch({"--out", "t.csv", "--logs", "L", "a.dat", "b.dat", "c.dat"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(box.read("t.csv"), three_rows);
  const std::string summary =
      "dmgratio-batch: 3 buildings, 3 ok, 0 with a diagnostic, 3 logs not written, ";
  EXPECT_EQ(run.err.substr(0, summary.size()), summary) << run.err;
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
    const std::string said =
        "dmgratio-batch: cannot write \"L/rel/" + std::string(name) + ".LOG08\": File too large\n";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_FALSE(box.exists("L/rel/" + std::string(name) + ".LOG08")) << name;
  }
  EXPECT_EQ(temporaries(box), std::vector<std::string>{});
}

// An output that is an input, or another output, is refused before anything
// is written: by device and inode, whatever the spelling of its path.
TEST(BatchOutputs, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  BatchBox box;
  write_three(box);
  fs::create_directory(box.path("in"));
  box.write("in/x.dat", example("worked.dat"));
  box.write("in/t.csv", "an earlier table, now read as an input\n");
  ASSERT_EQ(link(box.path("a.dat").c_str(), box.path("hard.dat").c_str()), 0);
  ASSERT_EQ(box.batch({"--shard", "0/1", "--out", "p.csv", "a.dat"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--out", "a.dat", "a.dat"}, "--out \"a.dat\" is the input \"a.dat\""},
      {{"--out", "./b.dat", "a.dat", "b.dat"}, "--out \"./b.dat\" is the input \"b.dat\""},
      {{"--out", "hard.dat", "a.dat"}, "--out \"hard.dat\" is the input \"a.dat\""},
      {{"--storeys", "c.dat", "c.dat"}, "--storeys \"c.dat\" is the input \"c.dat\""},
      {{"--out", "in/t.csv", "in"}, "--out \"in/t.csv\" is the input \"in/t.csv\""},
      {{"--out", "t.csv", "--storeys", "t.csv", "a.dat"},
       "--storeys \"t.csv\" is the same file as --out \"t.csv\""},
      {{"--out", "t.csv", "--storeys", "./t.csv", "a.dat"},
       "--storeys \"./t.csv\" is the same file as --out \"t.csv\""},
      {{"--out", "t.csv.manifest", "--manifest", "t.csv.manifest", "a.dat"},
       "the manifest \"t.csv.manifest\" is the same file as --out"},
      {{"--out", "L/rel/a.dat.LOG08", "--logs", "L", "a.dat"},
       "the log \"L/rel/a.dat.LOG08\" is the same file as --out"},
      {{"merge", "--out", "p.csv", "p.csv"}, "--out \"p.csv\" is the input \"p.csv\""},
      {{"merge", "--out", "p.csv.manifest", "p.csv"},
       "--out \"p.csv.manifest\" is the input \"p.csv.manifest\""},
  };
  const auto before = snapshot(box);
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_EQ(run.out, "") << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(box), before) << c.says;
  }
}

// A run killed while it writes leaves its temporary files; the next run
// writing the same target removes them, and only those of processes gone
// from this host.
TEST(BatchOutputs, AKilledRunsTemporariesAreRemovedByTheNextRun) {
  BatchBox box;
  box.write("a.dat", example("worked.dat"));
  std::string list;
  for (int k = 0; k < 200000; ++k) list += "a.dat\n";
  box.write("list", list);
  bool seen = false;
  {
    e2e::Running run = box.start("", {},
                                 {"-j", "1", "--shard", "0/2", "--files-from", "list", "--out",
                                  "p0.csv", "--storeys", "s0.csv"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && !run.has_ended() && std::chrono::steady_clock::now() < until) {
      seen = temporaries(box).size() == 2;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }  // killed, SIGKILL, as it is left
  ASSERT_TRUE(seen) << "the run ended before its temporary files were seen";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(temporaries(box).size(), 2u);
  EXPECT_FALSE(box.exists("p0.csv"));
  // Those of a live process (this one) and of another host stay.
  const std::string live = ".p0.csv." + host() + "." + std::to_string(getpid()) + ".tmp";
  const std::string other = ".p0.csv.another-host.1.tmp";
  box.write(live, "");
  box.write(other, "");
  box.write("small", "a.dat\n");
  const e2e::Outcome rerun = box.batch(
      {"--shard", "0/2", "--files-from", "small", "--out", "p0.csv", "--storeys", "s0.csv"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(temporaries(box), (std::vector<std::string>{other, live}));
}

// Every path has a log of its own beneath DIR: the same path written
// absolutely and relatively, '.', '..', empty components and '%' included.
TEST(BatchLogs, NoTwoPathsShareALogAndNoneLeavesTheFolder) {
  BatchBox box;
  // "/box/d/x.dat" and "box/d/x.dat" from the box: two files whose paths
  // differ only by their first '/'.
  fs::create_directory(box.path("d"));
  const std::string absolute = box.path("d/x.dat");
  const std::string relative = absolute.substr(1);
  fs::create_directories(box.path(relative).substr(0, box.path(relative).rfind('/')));
  box.write("d/x.dat", example("worked.dat"));
  box.write(relative,
            "2\n3 3\n0 0\n1 1\n1 1\n" + std::string("0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n"));
  box.write("p%1", example("worked.dat"));
  const std::string up = "../" + fs::path(box.dir()).filename().string() + "/d/x.dat";
  const struct {
    std::string file;
    std::string log;
  } cases[] = {
      {absolute, "L/abs" + absolute + ".LOG08"},       {relative, "L/rel/" + relative + ".LOG08"},
      {"./d/x.dat", "L/rel/%2E/d/x.dat.LOG08"},        {"d//x.dat", "L/rel/d/%/x.dat.LOG08"},
      {up, "L/rel/%2E%2E/" + up.substr(3) + ".LOG08"}, {"p%1", "L/rel/p%251.LOG08"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(box.batch({"--logs", "alone", c.file}).status, 0) << c.file;
    const std::string alone = box.read("alone/" + c.log.substr(2));
    const e2e::Outcome run = box.batch({"--logs", "L", c.file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(box.read(c.log), alone) << c.file;
  }
  EXPECT_NE(box.read("L/abs" + absolute + ".LOG08"), box.read("L/rel/" + relative + ".LOG08"));
  // Together, on many threads: each its own.
  const e2e::Outcome both = box.batch({"-j", "4", "--logs", "M", absolute, relative});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(box.read("M/abs" + absolute + ".LOG08"), box.read("L/abs" + absolute + ".LOG08"));
  EXPECT_EQ(box.read("M/rel/" + relative + ".LOG08"), box.read("L/rel/" + relative + ".LOG08"));

  // One file twice would have one log for two rows: refused, nothing made.
  for (const std::vector<std::string>& twice : {std::vector<std::string>{"d/x.dat", "./d/x.dat"},
                                                {"d/x.dat", absolute},
                                                {"d", "d/x.dat"}}) {
    std::vector<std::string> args = {"--logs", "N", "--out", "t.csv"};
    args.insert(args.end(), twice.begin(), twice.end());
    const e2e::Outcome run = box.batch(args);
    EXPECT_EQ(run.status, 2) << twice[1];
    EXPECT_NE(run.err.find("given again: both would have one log"), std::string::npos) << run.err;
    EXPECT_FALSE(box.exists("N"));
    EXPECT_FALSE(box.exists("t.csv"));
  }
}

// A name that is not UTF-8 is written with its stray bytes, and '%', as
// %XX: the tables stay UTF-8 and the name comes back by percent-decoding.
TEST(BatchNames, NamesThatAreNotUtf8AreWrittenPercentEncoded) {
  BatchBox box;
  box.write("b\xff.dat", example("worked.dat"));
  box.write("50%.dat", example("worked.dat"));
  box.write("\xc3\xa9t\xc3\xa9.dat", example("worked.dat"));
  const std::string row = ",ok,0.2533333,0.2533333,1,,,,\n";
  const e2e::Outcome run = box.batch(
      {"b\xff.dat", "50%.dat", "\xc3\xa9t\xc3\xa9.dat", "m\xfe\xc3", "--storeys", "s.csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(header) + "b%FF.dat" + row + "50%25.dat" + row +
                         "\xc3\xa9t\xc3\xa9.dat" + row +
                         "m%FE%C3,error,,,,IO,29,m%FE%C3: the data file cannot be opened: No such "
                         "file or directory,\n");
  const std::string storeys = box.read("s.csv");
  EXPECT_NE(storeys.find("\nb%FF.dat,1,"), std::string::npos) << storeys;
  EXPECT_NE(storeys.find("\n50%25.dat,3,"), std::string::npos) << storeys;
  // Messages on standard error name it the same way.
  const e2e::Outcome refused = box.batch({"--out", "b\xff.dat", "b\xff.dat"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--out \"b%FF.dat\" is the input \"b%FF.dat\""), std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace dmg::batchtest
