// dmgratio-batch: many data files assessed in one process, one CSV row each.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/parts.h"
#include "batch/rows.h"
#include "batch/runner.h"
#include "batch/sink.h"
#include "dmgratio/dmgratio.h"

namespace {

constexpr int usage_error = 2;

int usage(const std::string& why) {
  std::fprintf(stderr, "dmgratio-batch: %s\n", why.c_str());
  return usage_error;
}

// A standard descriptor left closed is taken by /dev/null opened the other
// way round, so that nothing the program opens lands there and output meant
// for it still fails.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool parse_count(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || *text == '-' || *text == '+') return false;
  value = v;
  return true;
}

// "K/N", or the slice a Slurm array task is.
bool parse_shard(const std::string& text, std::uint64_t& k, std::uint64_t& n, std::string& why) {
  if (text == "slurm") {
    std::uint64_t id = 0;
    std::uint64_t min = 0;
    std::uint64_t step = 0;
    for (auto [name, into] : {std::pair{"SLURM_ARRAY_TASK_ID", &id},
                              {"SLURM_ARRAY_TASK_MIN", &min},
                              {"SLURM_ARRAY_TASK_STEP", &step},
                              {"SLURM_ARRAY_TASK_COUNT", &n}}) {
      const char* value = std::getenv(name);
      if (!parse_count(value, *into)) {
        why = std::string("--shard slurm: ") + name +
              (value == nullptr ? " is not set (not a Slurm array task?)"
                                : std::string(" is \"") + value + "\", not a count");
        return false;
      }
    }
    if (step == 0 || id < min || (id - min) % step != 0 || n == 0 || (id - min) / step >= n) {
      why = "--shard slurm: task " + std::to_string(id) + " is no slice of an array from " +
            std::to_string(min) + " by " + std::to_string(step) + " of " + std::to_string(n) +
            " tasks";
      return false;
    }
    k = (id - min) / step;
    return true;
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos || !parse_count(text.substr(0, slash).c_str(), k) ||
      !parse_count(text.substr(slash + 1).c_str(), n) || n == 0 || k >= n) {
    why = "--shard " + text + ": not K/N with 0 <= K < N, nor slurm";
    return false;
  }
  return true;
}

// The progress line, at most a few times a second, on a terminal only.
class Progress {
 public:
  explicit Progress(std::uint64_t total) : total_(total), shown_(isatty(2) == 1) {}
  void at(std::uint64_t done) {
    if (!shown_ || (done & 63) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    const double rate = spent > 0 ? static_cast<double>(done) / spent : 0.0;
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
    std::fprintf(stderr, "\r%llu/%llu buildings, %.0f/s, %.0f s left\x1b[K",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                 rate, left);
  }
  void end() const {
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::uint64_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

struct Options {
  std::vector<std::string> paths;
  std::string files_from;
  std::string out;
  std::string storeys;
  std::string logs;
  int jobs = 0;
  std::string shard;
};

int assess_all(const Options& o) {
  std::vector<batch::Input> inputs;
  std::string error;
  const int threads = o.jobs > 0 ? o.jobs : available_cpus();
  std::vector<std::string> paths = o.paths;
  if (!batch::add_paths(paths, inputs, error, threads)) return usage(error);
  if (!o.files_from.empty() && !batch::add_list(o.files_from, inputs, error, threads)) {
    return usage(error);
  }
  if (!o.logs.empty()) {
    for (const batch::Input& in : inputs) {
      if (batch::climbs(in.path)) {
        return usage("--logs: \"" + in.path + "\" holds a \"..\" component, so its log would " +
                     "land outside " + o.logs);
      }
    }
  }

  std::uint64_t k = 0;
  std::uint64_t n = 1;
  const bool sharded = !o.shard.empty();
  if (sharded) {
    if (o.out.empty()) return usage("--shard needs --out FILE");
    if (!parse_shard(o.shard, k, n, error)) return usage(error);
  }
  const batch::Slice slice = batch::slice_of(k, n, inputs.size());

  batch::Sink table;
  batch::Sink storeys;
  if (o.out.empty()) {
    table.open_standard();
  } else if (!table.open(o.out, sharded)) {
    return usage(table.error());
  }
  if (!o.storeys.empty() && !storeys.open(o.storeys, sharded)) return usage(storeys.error());
  table.put(batch::table_header);
  if (!o.storeys.empty()) storeys.put(batch::storeys_header);

  batch::Work work;
  work.inputs = &inputs;
  work.first = slice.first;
  work.count = slice.count;
  work.storeys = !o.storeys.empty();
  work.logs = o.logs;
  work.threads = threads;

  Progress progress(slice.count);
  std::uint64_t done = 0;
  std::uint64_t ok = 0;
  std::uint64_t storey_rows = 0;
  std::string failed;
  batch::run(work, [&](std::size_t, const batch::Row& row, const std::string& log_failed) {
    if (!log_failed.empty()) {
      failed = log_failed;
      return false;
    }
    table.put(row.table);
    if (work.storeys) {
      storeys.put(row.storeys);
      if (sharded) storey_rows += batch::csv_records(row.storeys);
    }
    ++done;
    ok += row.ok;
    progress.at(done);
    if (!table.error().empty() || !storeys.error().empty()) {
      failed = table.error().empty() ? storeys.error() : table.error();
      return false;
    }
    return true;
  });
  progress.end();
  if (failed.empty() && !table.finish()) failed = table.error();
  if (failed.empty() && work.storeys && !storeys.finish()) failed = storeys.error();
  if (failed.empty() && sharded) {
    batch::Manifest m;
    m.k = k;
    m.n = n;
    m.files = inputs.size();
    m.first = slice.first;
    m.count = slice.count;
    m.list = batch::list_digest(inputs);
    m.rows = done;
    m.bytes = static_cast<std::uint64_t>(table.bytes());
    if (work.storeys) {
      m.has_storeys = true;
      m.storeys_bytes = static_cast<std::uint64_t>(storeys.bytes());
      m.storeys_rows = storey_rows;
      m.storeys = absolute(o.storeys);
    }
    batch::Sink manifest;
    if (!manifest.open(batch::manifest_path(o.out), true)) {
      failed = manifest.error();
    } else {
      manifest.put(batch::manifest_text(m));
      if (!manifest.finish()) failed = manifest.error();
    }
  }
  std::fprintf(stderr, "dmgratio-batch: %llu buildings, %llu ok, %llu with a diagnostic, %.2f s\n",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(ok),
               static_cast<unsigned long long>(done - ok), progress.seconds());
  if (!failed.empty()) {
    std::fprintf(stderr, "dmgratio-batch: %s\n", failed.c_str());
    return usage_error;
  }
  return ok == done ? 0 : 1;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  // Under a file-size limit a write beyond it fails and is reported, rather
  // than killing the run in the middle of a row.
  std::signal(SIGXFSZ, SIG_IGN);
  hold_standard_descriptors();

  CLI::App app{
      "Assesses many data files in one process, one CSV row per building.\n"
      "Each PATH is a data file, or a directory whose regular files beneath it are.\n"
      "Each file is read by its path as it stands: the single dmgratio run's name rules\n"
      "(the 20-character cut, FOR007 in place of a missing file, names redirected by\n"
      "environment variables) do not apply, and no LOG08 is written but with --logs.",
      "dmgratio-batch"};
  app.set_version_flag("--version", std::string("dmgratio-batch ") + dmgratio::version());
  Options o;
  app.add_option("PATH", o.paths, "data files and directories of data files");
  app.add_option("--files-from", o.files_from,
                 "read more paths from LIST, one a line (- for standard input)")
      ->type_name("LIST");
  app.add_option("--out", o.out, "write the table to FILE (default: standard output)")
      ->type_name("FILE");
  app.add_option("--storeys", o.storeys, "write one row per storey to FILE")->type_name("FILE");
  app.add_option("--logs", o.logs, "write each building's LOG08 as DIR/<file>.LOG08")
      ->type_name("DIR");
  app.add_option("-j,--jobs", o.jobs, "threads (default: the CPUs this process may run on)")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  app.add_option("--shard", o.shard,
                 "only slice K of N of the files (K from 0), or the Slurm array task's")
      ->type_name("K/N|slurm");

  CLI::App* merge = app.add_subcommand("merge", "write the parts of a sharded run as one table");
  std::vector<std::string> parts;
  std::string merge_out;
  std::string merge_storeys;
  merge->add_option("PART", parts, "the parts' tables (each with its manifest beside it)")
      ->required();
  merge->add_option("--out", merge_out, "write the table to FILE (default: standard output)")
      ->type_name("FILE");
  merge->add_option("--storeys", merge_storeys, "also merge the parts' storeys tables into FILE")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : usage_error;
  }
  if (merge->parsed()) return batch::merge(parts, merge_out, merge_storeys);
  return assess_all(o);
}

}  // namespace

// Anything the library or CLI11 throws past the command's own handling (out
// of memory, say) is a failure of the whole run, said once.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dmgratio-batch: %s\n", e.what());
    return 2;
  }
}
