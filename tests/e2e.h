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

class Sandbox {
 public:
  Sandbox();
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
  // `stdout_path` when one is given (e.g. /dev/full).
  Outcome run(const std::string& input, const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& args = {},
              const std::string& stdout_path = "") const;

 private:
  std::string dir_;
  std::string scratch_;  // outside dir_, for captured streams
};

// The bytes of a bundled example file.
std::string example(const std::string& name);

// Text lines joined with CR LF, each line ended.
std::string crlf(const std::vector<std::string>& lines);

}  // namespace dmg::e2e
