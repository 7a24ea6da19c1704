// The whole command run in this process, with the C library's ftruncate
// replaced by one that can be made to fail: failures no real file gives on
// demand. This program links the C library dynamically, so its own
// definition is the one the library's calls reach.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "tests/e2e.h"

namespace {

// Failures still to give, each with EIO.
std::atomic<int> ftruncate_failures{0};

int failing_or_real(const char* name, int fd, off_t length) {
  if (ftruncate_failures > 0) {
    --ftruncate_failures;
    errno = EIO;
    return -1;
  }
  using Real = int (*)(int, off_t);
  auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, length);
}

}  // namespace

extern "C" int ftruncate(int fd, off_t length) noexcept {
  return failing_or_real("ftruncate", fd, length);
}
extern "C" int ftruncate64(int fd, off_t length) noexcept {
  return failing_or_real("ftruncate64", fd, length);
}

namespace dmg::e2e {
namespace {

struct InProcessOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command in `box`'s directory with `input` on standard input (a
// pipe) and an empty environment, as the program would.
InProcessOutcome run_in(const Sandbox& box, const std::string& input) {
  int name_pipe[2];
  EXPECT_EQ(pipe2(name_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(write(name_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(name_pipe[1]);
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(chdir(box.dir().c_str()), 0);
  InProcessOutcome outcome{};
  dmgratio::CommandStreams streams;
  streams.input = name_pipe[0];  // closed by the run
  streams.output_text = &outcome.out;
  streams.error_text = &outcome.err;
  const char* const environment[] = {nullptr};
  outcome.status = dmgratio::run_command(streams, environment);
  EXPECT_EQ(fchdir(home), 0);
  close(home);
  return outcome;
}

// The older log is emptied before the first dump is written: when that
// fails, the log is left as it was rather than this run's first lines
// followed by the older log's rest.
TEST(LogCut, FailedCutLeavesTheOlderLogUntouched) {
  Sandbox box;
  box.write("worked.dat", example("worked.dat"));
  const std::string older = crlf(std::vector<std::string>(20, "an older run's log line"));
  box.write("LOG08", older);
  ftruncate_failures = 1;
  const InProcessOutcome run = run_in(box, "'worked.dat'\n");
  ftruncate_failures = 0;
  EXPECT_EQ(run.status, 1);
  Outcome reported{run.out, run.err, run.status};
  expect_diagnostic(reported, "IO", {at(67, "LOGARR"), at_driver(35)});
  EXPECT_NE(run.out.find("Input/output error"), std::string::npos) << run.out;
  EXPECT_EQ(box.read("LOG08"), older);
  EXPECT_EQ(box.files(), (std::vector<std::string>{"LOG08", "worked.dat"}));
}

}  // namespace
}  // namespace dmg::e2e
