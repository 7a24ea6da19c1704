// dmgratio-batch reading its files and lists as the system and its users
// hand them over: a huge data file, a huge list, too few processes or too
// little address space for threads, lists written on Windows, devices and
// directories it may not read. The real binary, in a fresh directory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/batch/batch.h"
#include "tests/batch/generate.h"

namespace dmg::batchtest {
namespace {

// Under the address sanitizer the process's resident set holds its shadow
// memory and it cannot start under an address-space limit at all: the
// memory and limit checks are the plain build's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

using e2e::example;

struct Spawned {
  int status = -1;
  long peak_kib = 0;  // the largest resident set it had
};

struct Limit {
  int resource;
  rlim_t value;
};

// A user of its own, with no other processes whose count its process limit
// would see, nor any file: another test's processes of "nobody" may run
// beside these.
struct User {
  uid_t uid;
  gid_t gid;
};
constexpr User unprivileged{64321, 64321};

// Runs `binary` in `dir` with `args`, standard output and error to the files
// "stdout" and "stderr" there, under `limits` and, when `user` is given, as
// that user: the limits set as the user would set them, after becoming it.
Spawned spawn(const std::string& binary, const std::string& dir,
              const std::vector<std::string>& args, const std::vector<Limit>& limits = {},
              const User* user = nullptr) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(125);
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      _exit(125);
    }
    for (const Limit& l : limits) {
      rlimit r{};
      getrlimit(l.resource, &r);
      r.rlim_cur = l.value;
      if (setrlimit(l.resource, &r) != 0) _exit(125);
    }
    execv(binary.c_str(), argv.data());
    _exit(126);
  }
  Spawned s;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s.peak_kib = usage.ru_maxrss;
  }
  return s;
}

// The box opened to others, and the batch binary copied into it where any
// user may run it, wherever the build lies.
std::string open_to_others(const BatchBox& box) {
  namespace fs = std::filesystem;
  fs::permissions(box.dir(), fs::perms::all);
  const std::string copy = box.path("dmgratio-batch");
  fs::copy_file(DMGRATIO_BATCH_BINARY, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                            fs::perms::others_exec | fs::perms::others_read);
  return copy;
}

// Files w0, w1, ... of generated buildings (every 37th a faulty file) and
// "list" naming them, one a line.
void write_buildings(const BatchBox& box, int count) {
  std::mt19937_64 random(11);
  std::string list;
  for (int k = 0; k < count; ++k) {
    const std::string name = "w" + std::to_string(k);
    box.write(name, k % 37 == 5 ? faulty_files()[k % 15].bytes : building(random, 1 + k % 99));
    list += name + "\n";
  }
  box.write("list", list);
}

// Blank records before N and inside the heights, some 300 MB of them: the
// file is read a buffer at a time, never whole, and its row is the one the
// same building gives in a few bytes and the result dmgratio gives for it.
TEST(BatchFlatMemory, AHugeDataFileIsReadABufferAtATime) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's shadow memory is counted and needs room";
  BatchBox box;
  const std::string blanks = std::string(99, ' ') + "\n";
  std::string block;
  for (int k = 0; k < 10000; ++k) block += blanks;  // 1 MB
  const std::string rest =
      "0.01 0.02 0.03\n0.1 0.2 0.3\n100 100 100\n"
      "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
  const std::string compact = "3\n3.0 3.0 3.0\n" + rest;
  {
    std::ofstream big(box.path("big.dat"), std::ios::binary);
    for (int k = 0; k < 150; ++k) big << block;
    big << "3\n3.0 3.0\n";
    for (int k = 0; k < 150; ++k) big << block;
    big << "3.0\n" << rest;
  }
  box.write("small.dat", compact);
  ASSERT_GT(std::filesystem::file_size(box.path("big.dat")), 300u * 1000 * 1000);

  const Spawned run = spawn(DMGRATIO_BATCH_BINARY, box.dir(), {"big.dat"});
  EXPECT_EQ(run.status, 0) << box.read("stderr");
  EXPECT_LT(run.peak_kib, 32 * 1024);
  const std::string table = box.read("stdout");
  const e2e::Outcome small = box.batch({"small.dat"});
  ASSERT_EQ(small.status, 0) << small.err;
  std::string expected = small.out;
  expected.replace(expected.find("small.dat"), 9, "big.dat");
  EXPECT_EQ(table, expected);

  e2e::Sandbox single;
  const e2e::Outcome alone = single.run("'d.dat'", {{"d.dat", box.path("big.dat")}});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string result = alone.out.substr(alone.out.find_first_not_of(' '));
  const std::string shown = result.substr(0, result.find('\r'));
  EXPECT_NE(table.find(",ok," + shown + ","), std::string::npos) << alone.out << table;
}

// A list of a million files is read as the files are, never held whole.
TEST(BatchFlatMemory, AMillionFilesListedTakeLittleMemory) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's shadow memory is counted and needs room";
  BatchBox box;
  box.write("w", example("worked.dat"));
  {
    std::ofstream list(box.path("list"), std::ios::binary);
    for (int k = 0; k < 1000000; ++k) list << "w\n";
  }
  const Spawned run =
      spawn(DMGRATIO_BATCH_BINARY, box.dir(), {"--files-from", "list", "--out", "t.csv"});
  EXPECT_EQ(run.status, 0) << box.read("stderr");
  EXPECT_LT(run.peak_kib, 64 * 1024);
  const std::string row = "w,ok,0.2533333,0.2533333,1,,,,\n";
  const std::string table = box.read("t.csv");
  ASSERT_EQ(table.size(), std::string(header).size() + 1000000 * row.size());
  EXPECT_EQ(table.compare(std::string(header).size(), row.size(), row), 0);
  EXPECT_EQ(table.compare(table.size() - row.size(), row.size(), row), 0);
}

// Threads that cannot be started: the run goes on with those it has, down
// to its own, and its table is the one a single thread writes.
TEST(BatchThreadStart, TooFewProcessesOrTooLittleAddressSpaceLeaveTheTableWhole) {
  if (sanitized) GTEST_SKIP() << "the sanitizer's shadow memory is counted and needs room";
  BatchBox box;
  write_buildings(box, 300);
  const e2e::Outcome one = box.batch({"-j", "1", "--files-from", "list"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string binary = open_to_others(box);

  // Thread stacks of 8 MiB each pass any of these limits long before 64
  // threads have started.
  for (const rlim_t mib : {64, 120, 160, 232}) {
    const Spawned narrow =
        spawn(binary, box.dir(), {"-j", "64", "--files-from", "list"}, {{RLIMIT_AS, mib << 20}});
    EXPECT_EQ(narrow.status, 0) << mib << " MiB: " << box.read("stderr");
    EXPECT_EQ(box.read("stdout"), one.out) << mib << " MiB";
    EXPECT_TRUE(summary_only(box.read("stderr"), 300, 296)) << box.read("stderr");
  }

  if (geteuid() != 0) GTEST_SKIP() << "only root can run it as a user with no other processes";
  // As an unprivileged user: no process of its own beyond this one.
  const Spawned few = spawn(binary, box.dir(), {"-j", "8", "--files-from", "list"},
                            {{RLIMIT_NPROC, 1}}, &unprivileged);
  EXPECT_EQ(few.status, 0) << box.read("stderr");
  EXPECT_EQ(box.read("stdout"), one.out);
  EXPECT_TRUE(summary_only(box.read("stderr"), 300, 296)) << box.read("stderr");
}

// A list's lines as Windows writes them, and a line no path can be.
TEST(BatchLists, CrLfLineEndsAreDroppedAndANulIsRefusedByItsLine) {
  BatchBox box;
  box.write("a.dat", example("worked.dat"));
  box.write("b.dat", example("worked.dat"));
  const std::string row = ",ok,0.2533333,0.2533333,1,,,,\n";
  const std::string nul("a.dat\r\n\r\nb\0.dat\r\n", 16);
  const struct {
    std::string list;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"a.dat\r\nb.dat\r\n", 0, header + std::string("a.dat") + row + "b.dat" + row, ""},
      {"a.dat\r\n\r\nb.dat", 0, header + std::string("a.dat") + row + "b.dat" + row, ""},
      {nul, 2, "", "line 3: holds a NUL, which no path can\n"},
  };
  for (const auto& c : cases) {
    box.write("list", c.list);
    for (const bool standard : {false, true}) {
      const std::string name = standard ? "-" : "list";
      const e2e::Outcome run = box.batch({"--files-from", name}, standard ? c.list : "");
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.out, c.out) << name;
      if (c.status == 2) {
        EXPECT_EQ(run.err, "dmgratio-batch: the list \"" + name + "\", " + c.err);
      } else {
        EXPECT_TRUE(summary_only(run.err, 2, 2)) << run.err;
      }
    }
  }
}

// What may not be opened is never opened, and what may not be read is a row
// of its own, wherever it stands: given, listed or met in a walk.
TEST(BatchRefusals, DevicesAndUnreadableFoldersAreRowsOfTheirOwn) {
  BatchBox box;
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "only root makes device nodes and can become another user";
  for (const char* d : {"d", "d/locked", "d/open"}) fs::create_directory(box.path(d));
  box.write("d/a.dat", example("worked.dat"));
  box.write("d/open/z.dat", example("worked.dat"));
  box.write("d/locked/hidden.dat", example("worked.dat"));
  fs::permissions(box.path("d/locked"), fs::perms::none);
  ASSERT_EQ(mknod(box.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0666), 0);
  box.write("list", "null\nfifo\nd/locked\n");
  const std::string binary = open_to_others(box);
  const std::string ok = ",ok,0.2533333,0.2533333,1,,,,\n";
  const std::string locked =
      "d/locked,error,,,,IO,29,d/locked: the data file cannot be opened: Permission denied,\n";
  const std::string device =
      "null,error,,,,IO,29,\"null: the data file cannot be opened: a character device, which is "
      "not read\",\n";
  const std::string fifo =
      "fifo,error,,,,IO,29,\"fifo: the data file cannot be opened: a FIFO, which is not read\",\n";
  const struct {
    std::vector<std::string> args;
    std::string rows;
    int buildings;
  } cases[] = {
      {{"d"}, "d/a.dat" + ok + locked + "d/open/z.dat" + ok, 3},
      {{"d/locked", "null"}, locked + device, 2},
      {{"--files-from", "list"}, device + fifo + locked, 3},
  };
  for (const auto& c : cases) {
    const Spawned run = spawn(binary, box.dir(), c.args, {}, &unprivileged);
    EXPECT_EQ(run.status, 0) << c.args[0] << box.read("stderr");
    EXPECT_EQ(box.read("stdout"), header + c.rows) << c.args[0];
    const int ok_rows = c.buildings == 3 && c.args[0] == "d" ? 2 : 0;
    EXPECT_TRUE(summary_only(box.read("stderr"), c.buildings, ok_rows)) << box.read("stderr");
  }
  fs::permissions(box.path("d/locked"), fs::perms::owner_all);
}

}  // namespace
}  // namespace dmg::batchtest
