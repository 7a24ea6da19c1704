#include "tests/e2e.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dmg::e2e {

namespace fs = std::filesystem;

namespace {

std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "dmgratio-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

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

}  // namespace

Sandbox::Sandbox() : dir_(make_temp_dir()), scratch_(make_temp_dir()) {}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
  fs::remove_all(scratch_, ignored);
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
  spit(path(name), bytes);
}

std::string Sandbox::read(const std::string& name) const { return slurp(path(name)); }

bool Sandbox::exists(const std::string& name) const {
  std::error_code ignored;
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
                     const std::vector<std::string>& args,
                     const std::string& stdout_path) const {
  const std::string in_path = scratch_ + "/stdin";
  const std::string out_path = stdout_path.empty() ? scratch_ + "/stdout" : stdout_path;
  const std::string err_path = scratch_ + "/stderr";
  spit(in_path, input);

  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = DMGRATIO_BINARY;
  std::vector<std::string> arg_strings = {binary};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | (stdout_path.empty() ? O_TRUNC : 0), 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir_.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  outcome.out = stdout_path.empty() ? slurp(out_path) : "";
  outcome.err = slurp(err_path);
  return outcome;
}

std::string example(const std::string& name) { return slurp(std::string(DMGRATIO_EXAMPLES) + "/" + name); }

std::string crlf(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += line + "\r\n";
  return joined;
}

}  // namespace dmg::e2e
