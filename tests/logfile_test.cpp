#include "output/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/failure.h"
#include "run/environment.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh directory and a log file named in it.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/logfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    log = dir / "LOG08";
  }
  void TearDown() override {
    out.close_quietly();
    fs::remove_all(dir);
  }

  void open() { out.open(log.c_str()); }
  // A line copied into the log's room, as LOGARR builds one there.
  void line(const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out.line_room(), text, length);
    out.end_line(static_cast<int>(length));
  }
  Failure flush_failure() {
    return testing::failure_of([this] { out.flush(); });
  }

  fs::path dir;
  fs::path log;
  Log out;
};

TEST_F(LogFile, FirstWriteStartsAtFirstByteAndCutsOldContent) {
  put(log, std::string(1000, 'x'));
  open();
  line(" a");
  line("");
  out.flush();
  EXPECT_EQ(file_contents(log), " a\r\n\r\n");
  line(" b");
  out.flush();
  out.close();
  EXPECT_EQ(file_contents(log), " a\r\n\r\n b\r\n");
}

TEST_F(LogFile, NothingWrittenLeavesLogAsItWas) {
  put(log, "old\r\nlog\r\n");
  open();
  out.flush();
  out.close();
  EXPECT_EQ(file_contents(log), "old\r\nlog\r\n");

  fs::remove(log);
  open();
  EXPECT_TRUE(fs::exists(log)) << "created at the open";
  out.close();
  EXPECT_EQ(file_contents(log), "");
}

// Lines of every length up to the longest, some with their line end's places
// scribbled on, fill the buffer several times over: the file holds exactly
// the lines, and only the older log's tail beyond them is cut.
TEST_F(LogFile, FullBufferIsWrittenOutEarlyAndCutOnlyOnce) {
  put(log, std::string(200000, 'x'));
  open();
  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    const int length = (i * 37) % (Log::max_line + 1);
    std::string text = std::to_string(i) + ' ';
    text.resize(static_cast<std::size_t>(length), '-');
    char* room = out.line_room();
    std::memcpy(room, text.data(), text.size());
    if (i % 3 != 0) std::memset(room + text.size(), '?', Log::max_line + 2 - text.size());
    out.end_line(length);
    expected += text + "\r\n";
  }
  ASSERT_GT(expected.size(), 3 * BufferedWriter::capacity);
  out.close();
  EXPECT_EQ(file_contents(log), expected);
}

TEST_F(LogFile, LinesStillBufferedAreWrittenByQuietClose) {
  open();
  line(" kept");
  out.close_quietly();
  EXPECT_EQ(file_contents(log), " kept\r\n");
}

// A run names its log by the variable LOG08, its letters in any case.
TEST_F(LogFile, VariableNameIgnoresCase) {
  fs::path other = dir / "other";
  const std::string entry = "log08=" + other.string();
  const char* const entries[] = {"LOG0=x", entry.c_str(), nullptr};
  const Environment environment(entries);
  const char* path = environment.path("LOG08");
  ASSERT_NE(path, nullptr);
  out.open(path);
  line(" x");
  out.close();
  EXPECT_EQ(file_contents(other), " x\r\n");
}

TEST_F(LogFile, LogThatCouldNotBeOpenedIsOpenedAgainAtFirstWrite) {
  fs::path later = dir / "later" / "LOG08";
  out.open(later.c_str());
  fs::create_directory(dir / "later");
  line(" x");
  out.close();
  EXPECT_EQ(file_contents(later), " x\r\n");
}

TEST_F(LogFile, DeviceIsWrittenWithoutCut) {
  out.open("/dev/null");
  line(" x");
  EXPECT_NO_THROW(out.close());
}

// Every way the log may refuse its first write stops the run, naming the path
// and the system's reason. /proc/sys/kernel/osrelease refuses writing even to
// root; /proc/version opens for writing as root but refuses the write itself.
TEST_F(LogFile, RefusedLogIsReportedAtFirstWrite) {
  struct Case {
    std::string path;
    const char* reason;  // nullptr: depends on who runs the test
  };
  fs::create_directory(dir / "sub");
  const Case cases[] = {
      {(dir / "sub").string(), "Is a directory"},
      {(dir / "missing" / "LOG08").string(), "No such file or directory"},
      {"/proc/sys/kernel/osrelease", "Permission denied"},
      {"/proc/version", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path.starts_with("/proc") && !fs::exists(c.path)) continue;
    out.open(c.path.c_str());
    EXPECT_NO_THROW(out.flush()) << "nothing to write yet";
    line(" x");
    Failure f = flush_failure();
    EXPECT_EQ(f.kind, FailureKind::input_output);
    EXPECT_NE(std::strstr(f.message, c.path.c_str()), nullptr) << f.message;
    if (c.reason) {
      EXPECT_NE(std::strstr(f.message, c.reason), nullptr) << f.message;
    }
    EXPECT_NO_THROW(out.close_quietly());
  }
}

// An old log that may not be written, even by root: mode 0444 and, when the
// file system allows it, the immutable flag (mode bits do not stop root).
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& path) : path_(path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    set_immutable(true);
  }
  ~ReadOnlyFile() {
    set_immutable(false);
    fs::permissions(path_, fs::perms::owner_all);
  }
  bool writable_by_us() const { return access(path_.c_str(), W_OK) == 0 && !immutable_; }

 private:
  void set_immutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
    }
    close(fd);
  }
  fs::path path_;
  bool immutable_ = false;
};

TEST_F(LogFile, LogThatMayNotBeWrittenIsLeftUnchanged) {
  put(log, "old\r\nlog\r\n");
  ReadOnlyFile guard(log);
  if (guard.writable_by_us()) GTEST_SKIP() << "cannot make a file read-only here";
  open();
  line(" x");
  Failure f = flush_failure();
  EXPECT_EQ(f.kind, FailureKind::input_output);
  EXPECT_NE(std::strstr(f.message, log.c_str()), nullptr) << f.message;
  out.close_quietly();
  EXPECT_EQ(file_contents(log), "old\r\nlog\r\n");
}

}  // namespace
}  // namespace dmg
