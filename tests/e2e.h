// Runs the real program in a fresh temporary directory and captures what it
// leaves: standard output and error bytes, exit status, files.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dmg::e2e {

struct Outcome {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal
};

// Standard streams of a run other than the usual ones: the input text on
// standard input, standard output and error captured through pipes.
struct Streams {
  std::string output_path;    // standard output opened here, e.g. /dev/full
  int input_fd = -1;          // the test's descriptor as standard input, in place of the text
  int output_fd = -1;         // the test's descriptor as standard output
  bool close_output = false;  // started with standard output closed
  bool close_error = false;   // started with standard error closed
};

// A run started and not yet waited for; one left unwaited is killed.
class Running {
 public:
  Running(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Running(Running&& other) noexcept;
  Running& operator=(Running&&) = delete;
  ~Running();

  // Whether it has ended, without waiting.
  bool has_ended() const;
  // Reads what it writes to the captured streams until they end, and waits.
  Outcome wait();

 private:
  int pid_;
  int out_fd_;
  int err_fd_;
};

class Sandbox {
 public:
  Sandbox();
  // Runs `binary` in place of dmgratio.
  explicit Sandbox(std::string binary);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the entries in the directory, sorted.
  std::vector<std::string> files() const;

  // Runs the program with `input` on standard input and only `env` (plus PATH)
  // in its environment, in this directory. Standard output goes to
  // `stdout_path` when one is given (e.g. /dev/full); otherwise both streams
  // are captured through pipes, which no file-size limit touches.
  Outcome run(const std::string& input, const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& args = {}, const std::string& stdout_path = "") const;
  // The same, with the standard streams `streams` asks for.
  Outcome run(const std::string& input, const std::map<std::string, std::string>& env,
              const Streams& streams) const;
  // The same, with arguments too.
  Outcome run(const std::string& input, const std::map<std::string, std::string>& env,
              const std::vector<std::string>& args, const Streams& streams) const;
  // Starts the run and returns at once.
  Running start(const std::string& input, const std::map<std::string, std::string>& env = {},
                const Streams& streams = {}) const;
  // The same, with arguments.
  Running start(const std::string& input, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& args, const Streams& streams = {}) const;

  // What SIGXFSZ does in the program as it starts.
  enum class Xfsz { ignored, default_action };
  // Later runs may write regular files of at most `bytes` bytes. With SIGXFSZ
  // ignored, a write beyond the limit fails with EFBIG.
  void limit_file_size(long long bytes, Xfsz xfsz = Xfsz::ignored) {
    file_size_limit_ = bytes;
    xfsz_ = xfsz;
  }

  // Later runs run as user and group `id` without supplementary groups, which
  // only root can arrange; the directory is opened to others for it. The
  // program runs from a copy of its own that the user may execute, wherever the
  // build lies. A run that cannot be so arranged exits with status 126 and its
  // reason on standard error.
  void run_as(unsigned id);

 private:
  Running launch(const std::string& input, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& args, const Streams& streams) const;

  std::string dir_;
  std::string scratch_;  // outside dir_, for standard input and the program's copy
  std::string binary_;
  long long file_size_limit_ = -1;
  Xfsz xfsz_ = Xfsz::ignored;
  long long user_ = -1;
};

// The bytes of a bundled example file.
std::string example(const std::string& name);

// Text lines joined with CR LF, each line ended.
std::string crlf(const std::vector<std::string>& lines);

// The lines of CR LF text; a last line without its line end is marked so.
std::vector<std::string> lines_of(const std::string& text);

// A diagnostic and nothing else: exit status 1, marker and code first, then
// the statements innermost first.
void expect_diagnostic(const Outcome& run, const std::string& code,
                       const std::vector<std::string>& chain);

// A line of the statement chain: "    statement 35 in DMGRATIO".
std::string at(int statement, const std::string& routine);
std::string at_driver(int statement);

}  // namespace dmg::e2e
