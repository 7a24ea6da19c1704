#include "driver/logfile.h"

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

#include "driver/failure.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void line(const char* text) { write_log_line(text, static_cast<int>(std::strlen(text))); }

// Each test gets a fresh directory and LOG08 pointed into it.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/logfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    log = dir / "LOG08";
    redirect(log.string());
  }
  void TearDown() override {
    close_log_quietly();
    unsetenv("LOG08");
    unsetenv("log08");
    fs::remove_all(dir);
  }
  static void redirect(const std::string& path) { setenv("LOG08", path.c_str(), 1); }

  fs::path dir;
  fs::path log;
};

Failure flush_failure() {
  try {
    flush_log();
  } catch (const Failure& f) {
    return f;
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

TEST_F(LogFile, FirstWriteStartsAtFirstByteAndCutsOldContent) {
  put(log, std::string(1000, 'x'));
  open_log();
  line(" a");
  line("");
  flush_log();
  EXPECT_EQ(file_contents(log), " a\r\n\r\n");
  line(" b");
  flush_log();
  close_log();
  EXPECT_EQ(file_contents(log), " a\r\n\r\n b\r\n");
}

TEST_F(LogFile, NothingWrittenLeavesLogAsItWas) {
  put(log, "old\r\nlog\r\n");
  open_log();
  flush_log();
  close_log();
  EXPECT_EQ(file_contents(log), "old\r\nlog\r\n");

  fs::remove(log);
  open_log();
  EXPECT_TRUE(fs::exists(log)) << "created at the open";
  close_log();
  EXPECT_EQ(file_contents(log), "");
}

// Lines built in the log's room and lines copied in mix freely; a built line
// that straddles the buffer's end goes out in the same parts as a copied one.
TEST_F(LogFile, FullBufferIsWrittenOutEarlyAndCutOnlyOnce) {
  put(log, std::string(200000, 'x'));
  open_log();
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string text(1, ' ');
    text += std::to_string(i);
    text.append(70 + i % 7, '-');
    if (i % 3 == 0) {
      line(text.c_str());
    } else {
      char* room = log_line_room();
      std::memcpy(room, text.data(), text.size());
      std::memset(room + text.size(), '?', max_log_line + 2 - text.size());
      end_log_line(static_cast<int>(text.size()));
    }
    expected += text + "\r\n";
  }
  close_log();
  EXPECT_EQ(file_contents(log), expected);
}

TEST_F(LogFile, LinesStillBufferedAreWrittenByQuietClose) {
  open_log();
  line(" kept");
  close_log_quietly();
  EXPECT_EQ(file_contents(log), " kept\r\n");
}

TEST_F(LogFile, VariableNameIgnoresCase) {
  unsetenv("LOG08");
  fs::path other = dir / "other";
  setenv("log08", other.c_str(), 1);
  open_log();
  line(" x");
  close_log();
  EXPECT_EQ(file_contents(other), " x\r\n");
}

TEST_F(LogFile, LogThatCouldNotBeOpenedIsOpenedAgainAtFirstWrite) {
  fs::path later = dir / "later" / "LOG08";
  redirect(later.string());
  open_log();
  fs::create_directory(dir / "later");
  line(" x");
  close_log();
  EXPECT_EQ(file_contents(later), " x\r\n");
}

TEST_F(LogFile, DeviceIsWrittenWithoutCut) {
  redirect("/dev/null");
  open_log();
  line(" x");
  EXPECT_NO_THROW(close_log());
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
    redirect(c.path);
    open_log();
    EXPECT_NO_THROW(flush_log()) << "nothing to write yet";
    line(" x");
    Failure f = flush_failure();
    EXPECT_EQ(f.kind, FailureKind::input_output);
    EXPECT_NE(std::strstr(f.message, c.path.c_str()), nullptr) << f.message;
    if (c.reason) {
      EXPECT_NE(std::strstr(f.message, c.reason), nullptr) << f.message;
    }
    EXPECT_NO_THROW(close_log_quietly());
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
  open_log();
  line(" x");
  Failure f = flush_failure();
  EXPECT_EQ(f.kind, FailureKind::input_output);
  EXPECT_NE(std::strstr(f.message, log.c_str()), nullptr) << f.message;
  close_log_quietly();
  EXPECT_EQ(file_contents(log), "old\r\nlog\r\n");
}

}  // namespace
}  // namespace dmg
