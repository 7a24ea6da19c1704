/*
 * Forks and executes a program for each run, feeding it from a file or a given descriptor and
 * collecting its output through pipes. The run and start calls all go through launch(), which
 * builds the argument and environment arrays, forks, and sets up the child's streams, directory,
 * limits and user before the exec. The resulting Running owns the process and the read ends of the
 * pipes; its wait() drains them and reaps the child. Limits and user are kept in the Sandbox, so
 * they must be set before the run they are meant for. The remaining functions build and check CR
 * LF text.
 */
#include "tests/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace dmg::e2e {

namespace fs = std::filesystem;

namespace {

std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dmgratio-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so pattern then holds the name of the
  // directory created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file that cannot be opened gives an empty string, just as an empty file does; Sandbox::exists
// tells the two apart.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads both pipes to their end together, so that neither fills while the
// child writes the other; fd -1 is skipped.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  while (open_count > 0) {
    // An interrupted poll leaves nothing to act on, so it is simply asked again.
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      // Tests for any event, not just POLLIN: a pipe whose writers have gone may report only
      // POLLHUP, and the read that returns 0 is what ends it.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[k]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // The descriptors are closed here, so the caller must not close them again; poll passes
        // over the -1 left in the entry.
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
}

// In the child: the reason a run could not be arranged, on its standard error.
[[noreturn]] void child_fails(int status, const char* what) {
  // Taken before the writes below, which may change errno.
  const char* reason = std::strerror(errno);
  for (const char* part : {what, ": ", reason, "\n"}) {
    ssize_t ignored = write(2, part, std::strlen(part));
    static_cast<void>(ignored);
  }
  // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited from
  // the test process.
  _exit(status);
}

// In the child, before exec: the limits and the user a test asked for.
bool restrict_child(long long file_size_limit, bool ignore_xfsz, long long user) {
  // A negative limit or user means that nothing is changed. An ignored signal stays ignored across
  // exec, so the disposition set here is the one the program starts with.
  if (file_size_limit >= 0) {
    signal(SIGXFSZ, ignore_xfsz ? SIG_IGN : SIG_DFL);
    rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (user >= 0) {
    const auto id = static_cast<uid_t>(user);
    // The user comes last: once setuid has given up root, the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) return false;
  }
  return true;
}

}  // namespace

Sandbox::Sandbox() : Sandbox(DMGRATIO_BINARY) {}

Sandbox::Sandbox(std::string binary)
    : dir_(make_temp_dir()), scratch_(make_temp_dir()), binary_(std::move(binary)) {}

Sandbox::~Sandbox() {
  // The overloads taking an error code keep a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
  fs::remove_all(scratch_, ignored);
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
  spit(path(name), bytes);
}

std::string Sandbox::read(const std::string& name) const { return slurp(path(name)); }

void Sandbox::run_as(unsigned id) {
  user_ = id;
  // mkdtemp makes the directory for its owner alone, so another user could not enter it otherwise.
  chmod(dir_.c_str(), 0755);
  // The build's own binary may lie under a directory the user cannot enter, or
  // be private to its owner.
  const std::string copy = scratch_ + "/dmgratio";
  fs::copy_file(DMGRATIO_BINARY, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  binary_ = copy;
}

bool Sandbox::exists(const std::string& name) const {
  std::error_code ignored;
  // Looks at the entry itself without following it, so a dangling symbolic link counts as
  // existing.
  return fs::exists(fs::symlink_status(path(name), ignored));
}

std::vector<std::string> Sandbox::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Outcome Sandbox::run(const std::string& input, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const std::string& stdout_path) const {
  Streams streams;
  streams.output_path = stdout_path;
  return launch(input, env, args, streams).wait();
}

Outcome Sandbox::run(const std::string& input, const std::map<std::string, std::string>& env,
                     const Streams& streams) const {
  return launch(input, env, {}, streams).wait();
}

Outcome Sandbox::run(const std::string& input, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const Streams& streams) const {
  return launch(input, env, args, streams).wait();
}

Running Sandbox::start(const std::string& input, const std::map<std::string, std::string>& env,
                       const Streams& streams) const {
  return launch(input, env, {}, streams);
}

Running Sandbox::start(const std::string& input, const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& args, const Streams& streams) const {
  return launch(input, env, args, streams);
}

Running Sandbox::launch(const std::string& input, const std::map<std::string, std::string>& env,
                        const std::vector<std::string>& args, const Streams& streams) const {
  const std::string in_path = scratch_ + "/stdin";
  if (streams.input_fd < 0) spit(in_path, input);

  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, because a growing vector may move its
  // strings. The strings must also outlive the exec; the same holds for argv below.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings = {binary_};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const bool capture_out =
      streams.output_path.empty() && streams.output_fd < 0 && !streams.close_output;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the program and out of other runs, where a
  // stray write end would keep drain() from seeing the end. The copies dup2 makes on 1 and 2 do
  // not carry the flag.
  if ((capture_out && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (!streams.close_error && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe2 failed");
  }

  pid_t child = fork();
  if (child == 0) {
    // Done first, so that the message of any later child_fails reaches the captured standard
    // error.
    if (err_pipe[1] >= 0) dup2(err_pipe[1], 2);
    int in = streams.input_fd >= 0 ? streams.input_fd : open(in_path.c_str(), O_RDONLY);
    if (in < 0) child_fails(126, "cannot open standard input");
    int out = out_pipe[1];
    // A descriptor takes precedence over a path when both are given.
    if (streams.output_fd >= 0) {
      out = streams.output_fd;
    } else if (!streams.output_path.empty()) {
      out = open(streams.output_path.c_str(), O_WRONLY | O_CREAT, 0644);
    }
    if (out < 0 && !streams.close_output) child_fails(126, "cannot open standard output");
    // Comes after output_path is opened, so a relative one is resolved in the test's own
    // directory, whereas a relative binary_ is resolved in the sandbox.
    if (chdir(dir_.c_str()) != 0) child_fails(126, "cannot change to the sandbox");
    dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    // Opened before the user changes, so that no directory on the way to the
    // program need be open to that user.
    int program = open(binary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (program < 0) child_fails(127, "cannot open the program");
    if (!restrict_child(file_size_limit_, xfsz_ == Xfsz::ignored, user_)) {
      child_fails(126, "cannot take the file-size limit or change to the user asked for");
    }
    // Last, so that nothing the child opens takes their place.
    if (streams.close_output) close(1);
    if (streams.close_error) close(2);
    fexecve(program, argv.data(), envp.data());
    // Refused to another user (a temporary directory mounted noexec), the run
    // cannot be arranged here; refused to ourselves, it is a real failure.
    child_fails(user_ >= 0 ? 126 : 127, "cannot execute the program");
  }
  // While the parent held a write end, drain() would never reach the end of that pipe.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  return Running(child, out_pipe[0], err_pipe[0]);
}

Running::Running(Running&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_) {
  // Leaves the source with nothing to kill or reap, so its destructor returns at once.
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
}

Running::~Running() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  (void)wait();
}

// WNOWAIT leaves an ended child to be reaped, so wait() can still collect its status. With
// WNOHANG, waitid also succeeds for a child still running, and the zeroed si_pid then tells the
// cases apart.
bool Running::has_ended() const {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

Outcome Running::wait() {
  Outcome outcome;
  // Draining precedes waitpid because a child blocked on a full pipe would never exit.
  drain(out_fd_, err_fd_, outcome.out, outcome.err);
  out_fd_ = -1;
  err_fd_ = -1;
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  // Tells the destructor that the process is already reaped.
  pid_ = -1;
  // A run killed by SIGKILL, signal 9, gives 137.
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return outcome;
}

std::string example(const std::string& name) {
  return slurp(std::string(DMGRATIO_EXAMPLES) + "/" + name);
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += line + "\r\n";
  return joined;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // "a\r\nb" gives "a" and "b<no CR LF>", "\r\n" gives one empty line, and empty text gives none.
  while (start < text.size()) {
    std::string::size_type end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void expect_diagnostic(const Outcome& run, const std::string& code,
                       const std::vector<std::string>& chain) {
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines = lines_of(run.out);
  // Fatal, unlike the other checks, since the indexing below relies on this count; it returns from
  // this function only, and the calling test goes on.
  ASSERT_EQ(lines.size(), chain.size() + 1) << run.out;
  EXPECT_EQ(lines[0].rfind("*** ERROR " + code + " (", 0), 0u) << lines[0];
  for (std::size_t k = 0; k < chain.size(); ++k) EXPECT_EQ(lines[k + 1], chain[k]);
}

std::string at(int statement, const std::string& routine) {
  return "    statement " + std::to_string(statement) + " in " + routine;
}

std::string at_driver(int statement) { return at(statement, "DMGRATIO"); }

}  // namespace dmg::e2e
