#include "output/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir / "file";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The file at `path` holding `old`, open for reading and writing at its first byte.
  int open_holding(const std::string& old) {
    std::ofstream(path, std::ios::binary) << old;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }

  fs::path dir;
  fs::path path;
  std::unique_ptr<BufferedWriter> buffer = std::make_unique<BufferedWriter>();
};

// Files may grow to `limit` bytes while it lives; a write beyond fails with
// EFBIG instead of stopping the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = nullptr;
};

TEST_F(Writer, MemoryTargetAppendsEveryWrite) {
  std::string text = "kept ";
  ByteTarget target;
  target.to_memory(&text);
  EXPECT_TRUE(target.write_whole("ab", 2));
  buffer->put("cd", 2);
  buffer->put("e", 1);
  EXPECT_TRUE(buffer->write_to(target));
  EXPECT_TRUE(buffer->is_empty());
  EXPECT_TRUE(target.cut_after_writes());
  EXPECT_TRUE(target.close());
  EXPECT_EQ(text, "kept abcde");
}

// A write that fails part way is cut back to the last whole write in the
// run's own file; a descriptor the run was given is left as the write left it.
TEST_F(Writer, WriteFailingPartWayIsCutBackOnlyInAnOwnedFile) {
  struct Case {
    bool owned;
    std::size_t kept;
  };
  const std::string first(100, 'a');
  const std::string second(100, 'b');
  for (const Case c : {Case{true, 100}, Case{false, 150}}) {
    SCOPED_TRACE(c.owned ? "owned" : "given");
    const int fd = open_holding("");
    ByteTarget target;
    target.to_descriptor(fd, c.owned);
    bool first_written = false;
    bool second_written = true;
    int error = 0;
    {
      FileSizeLimit limit(150);
      first_written = target.write_whole(first.data(), first.size());
      buffer->put(second.data(), second.size());
      second_written = buffer->write_to(target);
      error = errno;
    }
    EXPECT_TRUE(first_written);
    EXPECT_FALSE(second_written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(buffer->is_empty()) << "the failed bytes are dropped";
    EXPECT_EQ(file_contents(path), (first + second).substr(0, c.kept));
    EXPECT_TRUE(target.close());
    if (!c.owned) {
      EXPECT_EQ(close(fd), 0) << "a given descriptor is left open";
    }
  }
}

TEST_F(Writer, CutAfterWritesCutsAnOlderLongerFile) {
  ByteTarget target;
  target.to_descriptor(open_holding(std::string(1000, 'x')), true);
  EXPECT_TRUE(target.write_whole("new", 3));
  EXPECT_EQ(file_contents(path).size(), 1000u) << "not cut by the write itself";
  EXPECT_TRUE(target.cut_after_writes());
  EXPECT_TRUE(target.close());
  EXPECT_EQ(file_contents(path), "new");
}

// Cut where the next write will end, before it: the older tail is gone even
// though the file is never empty, and the write lands at the start.
TEST_F(Writer, CutBeforeWritingLeavesOnlyTheBytesThenWritten) {
  ByteTarget target;
  target.to_descriptor(open_holding(std::string(1000, 'x')), true);
  EXPECT_TRUE(target.cut_before_writing(5));
  EXPECT_EQ(file_contents(path), "xxxxx");
  EXPECT_TRUE(target.write_whole("fresh", 5));
  EXPECT_TRUE(target.write_whole(" more", 5));
  EXPECT_TRUE(target.close());
  EXPECT_EQ(file_contents(path), "fresh more");
}

}  // namespace
}  // namespace dmg
