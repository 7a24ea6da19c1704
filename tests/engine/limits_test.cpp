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
  long peak = 0, start = 0;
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
  std::sscanf(run.out.c_str(), "threads %d tasks %d peak %ld start %ld", &run.threads, &run.tasks,
              &run.peak, &run.start);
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
    free_ = shell(std::string(no_quarantine) + " " + helper_ + " 1");
    ASSERT_EQ(free_.status, 0) << free_.out;
    ASSERT_EQ(free_.threads, 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What the helper does with as many threads as it may ask for, in bash
  // after `limits`.
  HelperRun limited(const std::string& user, const std::string& limits) const {
    return shell(user + "bash -c 'export " + no_quarantine + " && " + limits + " && exec " +
                 helper_ + " " + std::to_string(asked) + "'");
  }

  // Under AddressSanitizer, memory freed is held back still mapped (its
  // quarantine), as much as the threads' order leaves: neither run holds any
  // back, so that the room they need is the engine's.
  static constexpr const char* no_quarantine = "ASAN_OPTIONS=quarantine_size_mb=0";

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
  // Room beyond what the process holds when the engine is made for three
  // and a half stacks (8 MiB and a guard page each) and the 32 MiB the engine
  // keeps free for its work: three workers start, whatever the process holds
  // besides varies by up to half a stack, and the work finds that headroom
  // and half a stack more. Counted from the engine's start rather than from
  // the peak of a run on one thread, which puts the limit wherever that
  // run's own work ends, as near a stack's edge as the build happens to.
  const long stack = 8192 + 4;
  const long room = free_.start + 3 * stack + stack / 2 + 32768;
  const HelperRun run = limited("", "ulimit -s 8192 && ulimit -v " + std::to_string(room));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_GE(run.threads, 2) << run.out;
  EXPECT_LT(run.threads, threads) << run.out;
  EXPECT_LE(run.threads, 5) << run.out;
  EXPECT_EQ(run.tasks, run.threads) << run.out;
}

}  // namespace
