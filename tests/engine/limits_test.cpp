// The engine where a thread cannot be started: as an unprivileged user under
// a limit on processes (root is exempt from it), and under a limit on
// virtual memory, where a thread's stack finds no room. The engine goes on
// with the threads it has and gives every building's row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dmgratio/engine.h"

namespace {

struct HelperRun {
  int status = -1;
  int threads = 0, tasks = 0;
  long peak = 0;
  std::string out;
};

HelperRun shell(const std::string& command) {
  HelperRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    run.out.append(chunk, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::sscanf(run.out.c_str(), "threads %d tasks %d peak %ld", &run.threads, &run.tasks, &run.peak);
  return run;
}

// The helper program copied where any user may run it.
class EngineLimits : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dmgengine-limits-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    ASSERT_EQ(chmod(name, 0755), 0);
    helper_ = dir_ + "/limits";
    std::filesystem::copy_file(DMGRATIO_ENGINE_LIMITS, helper_);
    ASSERT_EQ(chmod(helper_.c_str(), 0755), 0);
    free_ = shell(helper_ + " 1");
    ASSERT_EQ(free_.status, 0) << free_.out;
    ASSERT_EQ(free_.threads, 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What the helper does with as many threads as it may ask for, in bash
  // after `limits`.
  HelperRun limited(const std::string& user, const std::string& limits) const {
    return shell(user + "bash -c '" + limits + " && exec " + helper_ + " " + std::to_string(asked) +
                 "'");
  }

  static constexpr int asked = 1 << 20;
  std::string dir_, helper_;
  HelperRun free_;
};

TEST_F(EngineLimits, FewerProcessesThanThreadsAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody, who has no other processes";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  // The process itself and two threads more.
  const HelperRun run =
      limited("setpriv --reuid=nobody --regid=nogroup --clear-groups ", "ulimit -u 3");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.threads, 3) << run.out;
  EXPECT_EQ(run.tasks, run.threads) << run.out;
}

TEST_F(EngineLimits, VirtualMemoryForOnlyAFewStacks) {
  const int threads = dmgratio::capped_threads(asked);
  // Room beyond what the process needs on one thread for three stacks of
  // 8 MiB and the 32 MiB the engine keeps free for its work: a few threads
  // start, and the work still finds room.
  const long room = free_.peak + 3 * 8192 + 32768;
  const HelperRun run = limited("", "ulimit -s 8192 && ulimit -v " + std::to_string(room));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_GE(run.threads, 2) << run.out;
  EXPECT_LT(run.threads, threads) << run.out;
  EXPECT_LE(run.threads, 5) << run.out;
  EXPECT_EQ(run.tasks, run.threads) << run.out;
}

}  // namespace
