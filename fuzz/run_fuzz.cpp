// A whole run in this process, as main() does it. The input is what standard
// input holds, then the separator "%%\n", then the data file "d.dat" (without
// a separator all of it is standard input and "d.dat" is empty).
//
// Each run happens in a private temporary directory, created once, with only
// the variables 5 (standard input from the file "stdin") and 6 (the output
// lines to the file "lines") in its environment, and with standard output
// (the diagnostics) going to the file "report". Every run must end in its
// result line or in a diagnostic, and leave no descriptor open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dmgratio/dmgratio.h"

namespace {

constexpr std::string_view separator = "%%\n";

struct Sandbox {
  std::string dir;
  std::string stdin_variable;  // "5=<dir>/stdin"
  std::string lines_variable;  // "6=<dir>/lines"
  const char* environment[3];
  int home = -1;  // the fuzzer's own working directory
};

Sandbox* sandbox = nullptr;

int lowest_free_fd() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  close(fd);
  return fd;
}

void remove_sandbox() {
  for (const char* name : {"stdin", "d.dat", "lines", "report", "LOG08", "FOR007"}) {
    unlink((sandbox->dir + "/" + name).c_str());
  }
  rmdir(sandbox->dir.c_str());
}

// Memory, when there is a memory file system: every run creates and cuts
// files, and on a disk each of those waits for the disk.
const char* temporary_root() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  struct stat info;
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)) return "/dev/shm";
  return "/tmp";
}

// Created at the first input, not at start-up, so that libFuzzer's own
// relative paths (corpus, artifacts) are taken before anything moves.
Sandbox& the_sandbox() {
  if (sandbox != nullptr) return *sandbox;
  sandbox = new Sandbox;
  std::string pattern = std::string(temporary_root()) + "/dmgratio-run-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  sandbox->dir = pattern;
  sandbox->stdin_variable = "5=" + pattern + "/stdin";
  sandbox->lines_variable = "6=" + pattern + "/lines";
  sandbox->environment[0] = sandbox->stdin_variable.data();
  sandbox->environment[1] = sandbox->lines_variable.data();
  sandbox->environment[2] = nullptr;
  sandbox->home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sandbox->home < 0) std::abort();
  std::atexit(remove_sandbox);
  return *sandbox;
}

void write_file(const char* name, std::string_view bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t done = write(fd, bytes.data(), bytes.size());
    if (done <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  close(fd);
}

std::string read_file(const char* name) {
  std::string bytes;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Warning records of 22 characters, then the result line of 16, each with CR LF.
bool is_complete_output(const std::string& lines) {
  std::size_t at = 0;
  while (lines.size() - at > 18) {
    if (lines.compare(at, 10, "**HOUKAI**") != 0 || lines.compare(at + 22, 2, "\r\n") != 0) {
      return false;
    }
    at += 24;
  }
  return lines.size() - at == 18 && ends_with(lines, "\r\n");
}

// The marker first, then the statement chain out to the driver.
bool is_diagnostic(const std::string& report) {
  return report.rfind("*** ERROR ", 0) == 0 && ends_with(report, " in DMGRATIO\r\n");
}

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "run_fuzz: %s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find(separator);
  const std::string_view name_part = input.substr(0, cut);
  const std::string_view data_part =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + separator.size());
  // A name with a slash could reach outside the sandbox, to devices that
  // never end (/dev/zero) or block (/dev/tty); such inputs are not run.
  if (name_part.find('/') != std::string_view::npos) return 0;

  Sandbox& box = the_sandbox();
  // Taken for each run: between runs libFuzzer itself may open descriptors
  // (the symbolizer's pipes).
  const int free_fd = lowest_free_fd();
  if (chdir(box.dir.c_str()) != 0) std::abort();
  for (const char* name : {"lines", "LOG08", "FOR007"}) unlink(name);
  write_file("stdin", name_part);
  write_file("d.dat", data_part);
  dmgratio::CommandStreams streams;
  streams.output = open("report", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (streams.output < 0) std::abort();
  const int status = dmgratio::run_command(streams, box.environment);
  close(streams.output);
  if (status != 0 && status != 1) fail("the exit status is neither 0 nor 1", "");

  const std::string diagnostic = read_file("report");
  if (status == 0) {
    if (!diagnostic.empty()) fail("a complete run printed on standard output", diagnostic);
    const std::string lines = read_file("lines");
    if (!is_complete_output(lines)) fail("a complete run did not end in its result line", lines);
  } else if (!is_diagnostic(diagnostic)) {
    fail("a stopped run did not print its diagnostic", diagnostic);
  }
  if (fchdir(box.home) != 0) std::abort();
  if (lowest_free_fd() != free_fd) fail("a run left a descriptor open", "");
  return 0;
}
