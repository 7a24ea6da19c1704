// dmgratio-batch: many data files assessed in one process, one CSV row each.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "batch/clashes.h"
#include "batch/demands.h"
#include "batch/help.h"
#include "batch/inputs.h"
#include "batch/logs.h"
#include "batch/parts.h"
#include "batch/rows.h"
#include "batch/runner.h"
#include "batch/sink.h"
#include "batch/table.h"
#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"
#include "dmgratio/realisations.h"

namespace {

// The exit status for a refused command line and also for tables or logs that could not be
// written. Status 1 is kept for --strict, so a script can tell a failed run from a finished one
// with diagnostics.
constexpr int usage_error = 2;

// Returns the status as well as printing the reason, so that a check can refuse the run in one
// statement, as `return usage(error)`.
int usage(const std::string& why) {
  std::fprintf(stderr, "dmgratio-batch: %s\n", why.c_str());
  return usage_error;
}

// A standard descriptor left closed is taken by /dev/null opened the other
// way round, so that nothing the program opens lands there and output meant
// for it still fails.
void hold_standard_descriptors() {
  // The upward order matters: open() takes the lowest free descriptor, so with the lower ones
  // already held it normally lands on `fd` itself and stays there. Only when it lands elsewhere is
  // it copied to `fd` and the spare closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // Descriptor 0 is held write-only, so a read from it fails instead of looking like an empty
    // list; 1 and 2 are held read-only, so a write fails instead of vanishing.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// A count in 64 bits, digits only.
bool parse_count(const char* text, std::uint64_t& value) {
  // The first character is tested because strtoull skips blanks and takes a sign, turning "-1"
  // into 2^64 - 1. The same line refuses an empty text and the null that getenv returns for an
  // unset variable.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoull tells overflow apart from a true maximum only through errno, which it does not clear
  // itself, so an old value must be cleared first. `value` is written only once the text is
  // accepted.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

// "K/N", or "slurm/N" for the Slurm array task whose SLURM_ARRAY_TASK_ID is
// K: the array's own extent does not count, so that a task rerun alone
// (sbatch --array=37) is still slice 37 of N.
bool parse_shard(const std::string& text, std::uint64_t& k, std::uint64_t& n, std::string& why) {
  const std::size_t slash = text.find('/');
  // "3/8" splits into "3" and "8". Without a slash `first` is the whole text and `count` is empty,
  // which parse_count refuses; "1/2/3" leaves "2/3" as the count and is refused for its second
  // slash.
  const std::string first = text.substr(0, slash);
  const std::string count = slash == std::string::npos ? "" : text.substr(slash + 1);
  if (first == "slurm") {
    const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
    // N is settled before the task's id is looked at, so that the range test and its message can
    // rely on n >= 1: with n at 0, the n - 1 printed there would wrap.
    if (!parse_count(count.c_str(), n) || n == 0) {
      why = "--shard " + text + ": the number of slices is needed, as slurm/N with N >= 1";
      return false;
    }
    if (!parse_count(id, k)) {
      why = std::string("--shard slurm/N: SLURM_ARRAY_TASK_ID ") +
            (id == nullptr ? "is not set (not a Slurm array task?)"
                           : "is \"" + std::string(id) + "\", not a count");
      return false;
    }
    // Slices count from 0: for slurm/8 the id 7 is the last slice, and an array submitted as 1-8
    // has its task 8 refused here.
    if (k >= n) {
      why = "--shard " + text + ": SLURM_ARRAY_TASK_ID is " + std::to_string(k) +
            ", not a slice of " + std::to_string(n) + " (the array's ids must be 0 to " +
            std::to_string(n - 1) + ")";
      return false;
    }
    return true;
  }
  // The tests run left to right, so `k` and `n` are compared only after both have been read. "0/1"
  // is the whole run, while "8/8" is refused.
  if (!parse_count(first.c_str(), k) || !parse_count(count.c_str(), n) || n == 0 || k >= n) {
    why = "--shard " + text + ": not K/N with 0 <= K < N < 2^64, nor slurm/N";
    return false;
  }
  return true;
}

// The progress line, at most a few times a second, on a terminal only.
class Progress {
 public:
  explicit Progress(std::uint64_t total) : total_(total), shown_(isatty(2) == 1) {}
  // Looks at the clock only when `done` is a multiple of 64, and prints only when 250 ms have
  // passed since the last line, so the call is cheap enough to make for every building. `done`
  // must not exceed `total_`, or the unsigned difference below wraps.
  void at(std::uint64_t done) {
    if (!shown_ || (done & 63) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    // After 640 of 6400 buildings in 2 s the rate is 320/s, and the 5760 still to do give 18 s
    // left. The tests against 0 guard both divisions.
    const double rate = spent > 0 ? static_cast<double>(done) / spent : 0.0;
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0.0;
    // The carriage return writes over the previous line, and the escape sequence erases what a
    // longer one left at its end.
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
  // `last_` is initialised from `start_`, so `start_` must stay declared above it. Starting them
  // equal also keeps the line off the screen for the first 250 ms.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// Gives an empty string when the folder cannot be had, which includes a path that does not fit in
// 4096 bytes; the manifest's cwd is then empty and the run goes on.
std::string working_folder() {
  char here[4096];
  return getcwd(here, sizeof here) == nullptr ? std::string() : std::string(here);
}

constexpr const char* usage_line =
    "Usage: dmgratio-batch [OPTIONS] PATH... | dmgratio-batch merge [OPTIONS] PART...\n"
    "Run with --help for more information.\n";

// The command line as CLI11 fills it in. For most texts empty means not given, which is what the
// checks below test; `jobs` needs `jobs_given` beside it to tell -j 0 from no -j at all.
struct Options {
  std::vector<std::string> argv;
  std::vector<std::string> paths;
  std::string files_from;
  std::string out;
  std::string storeys;
  std::string logs;
  std::string manifest;
  std::uint64_t jobs = 0;
  bool jobs_given = false;
  bool strict = false;
  std::string shard;
  std::string table;
  std::string weights;
  // Realisations of the demands, beside --table.
  std::string demands;
  std::string classes;
  std::string class_weights;
  std::string quantiles = "0.05,0.5,0.95";
  std::string per_realisation;
  std::string by_class;
  bool storey_collapse = false;
};

// The quantiles of --quantiles, each in [0, 1] and given once, with their
// texts as written for the columns' names.
bool parse_quantiles(const std::string& text, batch::DemandWork& work, std::string& why) {
  std::size_t at = 0;
  // The `<=` lets the empty item after a trailing comma be seen and refused, as in "0.5,". For
  // "0.05,0.5", 8 characters long, the items start at 0 and 5, then `at` becomes 9 and the loop
  // ends.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    errno = 0;
    const double q = std::strtod(item.c_str(), &end);
    // The range is written as a negated test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (item.empty() || errno != 0 || *end != '\0' || !(q >= 0.0 && q <= 1.0)) {
      why = "--quantiles ";
      why += text;
      why += ": \"";
      why += item;
      why += "\" is not a number from 0 to 1";
      return false;
    }
    // Items are compared as text because the text goes into the column's name: 0.5 and 0.50 count
    // as two different items.
    if (std::find(work.quantile_texts.begin(), work.quantile_texts.end(), item) !=
        work.quantile_texts.end()) {
      why = "--quantiles ";
      why += text;
      why += ": ";
      why += item;
      why += " is given twice";
      return false;
    }
    work.quantiles.push_back(q);
    work.quantile_texts.push_back(item);
    at = comma + 1;
  }
  return true;
}

// What only a run of realisations may be given, and what it may not.
std::string demands_misuse(const Options& o, bool sharded) {
  // Returns the message for the first rule broken, or an empty string when the options go
  // together.
  const bool of_demands = !o.demands.empty();
  if (!of_demands) {
    // `quantiles` is not among these, since its default makes it non-empty whether or not the
    // option was given.
    if (!o.classes.empty() || !o.class_weights.empty() || !o.per_realisation.empty() ||
        !o.by_class.empty() || o.storey_collapse) {
      return "--classes, --class-weights, --per-realisation, --by-class and --storey-collapse "
             "need --demands";
    }
    return "";
  }
  if (o.table.empty()) return "--demands needs --table STOREYS, the buildings' storeys";
  if (!o.storeys.empty() || !o.logs.empty()) {
    return "--demands writes statistics: no --storeys, no --logs (--per-realisation writes "
           "each realisation's row)";
  }
  if (o.weights.empty() && o.class_weights.empty()) {
    return "--demands needs --weights or --class-weights";
  }
  if (!o.class_weights.empty() && o.classes.empty()) return "--class-weights needs --classes";
  if (!o.by_class.empty() && o.classes.empty()) return "--by-class needs --classes";
  if (!o.by_class.empty() && sharded) {
    return "--by-class cannot be sharded: a class's quantiles cannot be merged from parts";
  }
  return "";
}

// What the run will write, checked before any of it is created or replaced.
struct Plan {
  // Each entry pairs a path with the option or role it was given for.
  std::vector<batch::Output> outputs;
  std::vector<std::string> logs;  // each input's log, when asked for
};

// The manifest of a finished part.
// A run over tables rather than data files: its buildings and their digest.
struct Keyed {
  // Takes the place of the path count and the path list's digest when a run is over tables, where
  // slices and the manifest count buildings rather than paths.
  std::size_t buildings = 0;
  std::uint64_t digest = 0;
};

// A null `tabled` means a run over data files. `ids` must run parallel to `inputs` and hold an
// identity for each input recorded here. The slice's K and N and the tables' rows, sizes and
// digests are left to the caller, which adds them once the tables are complete.
batch::Manifest manifest_of(const Options& o, const std::vector<batch::Input>& inputs,
                            const Keyed* tabled, const std::vector<batch::Identity>& ids,
                            const batch::Slice& slice, const std::string& manifest) {
  batch::Manifest m;
  m.version = dmgratio::version();
  m.argv = o.argv;
  m.cwd = working_folder();
  m.files = tabled != nullptr ? tabled->buildings : inputs.size();
  m.first = slice.first;
  m.count = slice.count;
  m.list = tabled != nullptr ? tabled->digest : batch::list_digest(inputs);
  m.table = batch::relative_to(o.out, manifest);
  // A table's part read the two tables whole.
  if (tabled != nullptr) m.key = dmgratio::building_key;
  // With tables, slice.first and slice.count count buildings while `inputs` holds only the table
  // files. A slice starting at building 500 would index far past them, so these runs record
  // `inputs` from 0 to its end.
  const std::uint64_t first = tabled != nullptr ? 0 : slice.first;
  const std::uint64_t count = tabled != nullptr ? inputs.size() : slice.count;
  for (std::uint64_t k = first; k < first + count; ++k) {
    batch::InputRecord r;
    r.path = inputs[k].path;
    r.exists = ids[k].exists;
    r.size = ids[k].size;
    r.mtime_ns = ids[k].mtime_ns;
    r.inode = ids[k].inode;
    m.inputs.push_back(std::move(r));
  }
  if (!o.storeys.empty()) {
    m.has_storeys = true;
    m.storeys = batch::relative_to(o.storeys, manifest);
  }
  return m;
}

// Runs one assessment from options to exit status, in an order that must hold: options are
// checked, inputs are read or counted, outputs are checked against inputs, and only then is
// anything opened for writing. Rows then pass through `take` into the sinks, every output is
// completed, and the renames come last. A refusal before the rows start returns at once; from
// there on the first failure is kept in `failed` and makes the later steps skip themselves.
int assess_all(const Options& given) {
  const bool of_demands = !given.demands.empty();
  // A run of realisations writes its realisations' rows where a run of
  // buildings writes its storeys': they are its second table.
  Options o = given;
  if (of_demands) o.storeys = given.per_realisation;
  if (o.paths.empty() && o.files_from.empty() && o.table.empty()) {
    std::fputs("dmgratio-batch: no PATH and no --files-from: nothing to assess\n", stderr);
    std::fputs(usage_line, stderr);
    return usage_error;
  }
  if (o.jobs_given && o.jobs == 0) return usage("-j 0: the number of threads must be at least 1");
  // A count given with -j goes through the library's cap; without -j the library's count of
  // available CPUs is used as it is.
  const int threads = o.jobs_given ? dmgratio::capped_threads(o.jobs) : dmgratio::available_cpus();
  // One engine for the whole run: it looks at the inputs and outputs first,
  // then assesses.
  dmgratio::EngineOptions engine_options;
  engine_options.threads = threads;
  dmgratio::Engine engine(engine_options);

  // An unsharded run is slice 0 of 1, so the code below needs no separate case for it.
  std::uint64_t k = 0;
  std::uint64_t n = 1;
  std::string error;
  const bool sharded = !o.shard.empty();
  if (sharded) {
    if (!parse_shard(o.shard, k, n, error)) return usage(error);
    if (o.out.empty()) return usage("--shard needs --out FILE");
    if (!o.manifest.empty()) {
      return usage("--shard writes its manifest beside --out: no --manifest");
    }
  }
  if (!o.manifest.empty() && o.out.empty()) return usage("--manifest needs --out FILE");
  // The check is given the options as written, not `o`: there `storeys` already holds the
  // --per-realisation file, which would be refused as a --storeys given with --demands.
  const std::string misuse = demands_misuse(given, sharded);
  if (!misuse.empty()) return usage(misuse);
  batch::DemandWork realisations;
  if (of_demands && !parse_quantiles(o.quantiles, realisations, error)) return usage(error);

  std::vector<batch::Input> inputs;
  std::vector<std::string> paths = o.paths;
  batch::Table tabled;
  batch::Demands demanded;
  Keyed keyed;
  const bool of_table = !o.table.empty();
  // Set for every sharded run, even though --manifest itself is refused there. Later code asks
  // only whether this is empty, not whether the run is sharded.
  const std::string manifest = sharded ? batch::manifest_path(o.out) : o.manifest;
  // A list in a file is read as its files are, never held whole; logs and a
  // manifest name every input, and hold them.
  const bool streamed = !of_table && o.logs.empty() && manifest.empty() && !o.files_from.empty() &&
                        o.files_from != "-";
  batch::InputList listed;
  if (streamed) {
    // Nothing is created or replaced before every output is known to be none
    // of the inputs and none of the others, a piece of the list at a time.
    std::vector<batch::Output> outputs;
    // The outputs are gathered here ahead of `plan`, because the list is checked while it is being
    // read; the check further down is skipped for a streamed run. No log or manifest can be among
    // them.
    if (!o.out.empty()) outputs.push_back({o.out, "--out"});
    if (!o.storeys.empty()) outputs.push_back({o.storeys, "--storeys"});
    batch::locate(outputs);
    // Takes one piece of the list and returns the clash it finds, or an empty string to go on.
    // Identities are asked for only where `look` marks a name, which spares a lookup for the
    // others.
    auto check = [&](const std::vector<batch::Input>& some) -> std::string {
      if (outputs.empty()) return {};
      std::vector<std::string> names;
      names.reserve(some.size());
      std::transform(some.begin(), some.end(), std::back_inserter(names),
                     [](const batch::Input& in) { return in.path; });
      const std::vector<char> look = batch::worth_a_look(engine, names, outputs, false);
      return batch::find_clash(outputs, names, engine.identities(names, &look));
    };
    if (!listed.open(engine, o.paths, o.files_from, error, check)) return usage(error);
  } else if (of_demands) {
    if (!o.paths.empty() || !o.files_from.empty()) {
      return usage("--demands reads its buildings from the tables: no PATH, no --files-from");
    }
    const batch::DemandFiles files{o.demands, o.table, o.weights, o.classes, o.class_weights};
    if (!batch::read_demands(files, demanded, error)) return usage(error);
    // From here `inputs` means the table files, not the buildings: they are what the outputs are
    // checked against and what the manifest records. The buildings are counted by `keyed`.
    inputs = batch::demand_inputs(files);
    keyed = {demanded.keys.size(), batch::demand_key_digest(demanded)};
  } else if (of_table) {
    // Its inputs are the two tables, for the outputs' checks and the manifest.
    if (!batch::table_inputs(o.table, o.weights, o.paths, o.files_from, tabled, inputs, error)) {
      return usage(error);
    }
  } else {
    if (!batch::add_paths(engine, paths, inputs, error)) return usage(error);
    if (!o.files_from.empty() && !batch::add_list(engine, o.files_from, inputs, error)) {
      return usage(error);
    }
  }
  // A run of realisations has set `keyed` in its own branch, from its own keys; `tabled` is empty
  // there and would give a count of 0.
  if (of_table && !of_demands) keyed = {tabled.keys.size(), batch::key_digest(tabled)};
  // The slice is cut in the run's own unit: buildings for a table, paths for data files. The same
  // K/N thus covers different ranges in the two kinds of run.
  const batch::Slice slice = batch::slice_of(
      k, n, of_table ? keyed.buildings : (streamed ? listed.size() : inputs.size()));

  // Nothing is created or replaced before every output is known to be none
  // of the inputs and none of the others.
  Plan plan;
  if (!o.out.empty()) plan.outputs.push_back({o.out, "--out"});
  if (!o.by_class.empty()) plan.outputs.push_back({o.by_class, "--by-class"});
  if (!o.storeys.empty()) plan.outputs.push_back({o.storeys, "--storeys"});
  if (!manifest.empty()) plan.outputs.push_back({manifest, "the manifest"});
  if (!o.logs.empty()) {
    // Only the slice's logs are planned, since other slices write their own. `tabled.keys` can be
    // indexed here because --logs is refused with --demands, the one table run that leaves
    // `tabled` empty.
    plan.logs.reserve(slice.count);
    for (std::uint64_t j = slice.first; j < slice.first + slice.count; ++j) {
      plan.logs.push_back(batch::log_path(o.logs, of_table ? tabled.keys[j] : inputs[j].path));
      plan.outputs.push_back({plan.logs.back(), "the log"});
    }
  }
  // Stays empty when there is nothing to check. manifest_of can still index it, because a manifest
  // is itself an entry of plan.outputs and rules out a streamed run.
  std::vector<batch::Identity> ids;
  if (!streamed && !plan.outputs.empty()) {
    std::vector<std::string> names;
    names.reserve(inputs.size());
    std::transform(inputs.begin(), inputs.end(), std::back_inserter(names),
                   [](const batch::Input& in) { return in.path; });
    batch::locate(plan.outputs);
    // One flag for each name, saying whether its identity is looked up. What the clash check needs
    // is marked first; the manifest's needs are added on top of it.
    std::vector<char> look = batch::worth_a_look(engine, names, plan.outputs, !o.logs.empty());
    // The manifest records every input of the slice (of a table's run: both
    // tables).
    if (!manifest.empty() && of_table) {
      look.assign(look.size(), 1);
    } else if (!manifest.empty()) {
      // Marks the slice's inputs only. With a slice that starts at 200 and holds 100, entries 200
      // to 299 are set and the others keep what the clash check wanted.
      std::fill(look.begin() + static_cast<long>(slice.first),
                look.begin() + static_cast<long>(slice.first + slice.count), 1);
    }
    ids = engine.identities(names, &look);
    if (!o.logs.empty() && !of_table) {
      // Repeats are looked for within the slice alone, as only its inputs get a log from this
      // process. Names and identities are cut to the same range so that they stay parallel.
      const std::vector<std::string> slice_names(
          names.begin() + static_cast<long>(slice.first),
          names.begin() + static_cast<long>(slice.first + slice.count));
      const std::vector<batch::Identity> slice_ids(
          ids.begin() + static_cast<long>(slice.first),
          ids.begin() + static_cast<long>(slice.first + slice.count));
      const std::string twice = batch::find_twice(slice_names, slice_ids);
      if (!twice.empty()) return usage("--logs: " + twice);
    }
    const std::string clash = batch::find_clash(plan.outputs, names, ids);
    if (!clash.empty()) return usage(clash);
    // Stands after both checks, so that a run refused for a clash or a repeated input has removed
    // nothing.
    batch::remove_stale_logs(plan.logs);
  }

  batch::Sink table;
  batch::Sink storeys;
  if (o.out.empty()) {
    table.open_standard();
  } else if (!table.open(o.out)) {
    return usage(table.error());
  }
  if (!o.storeys.empty() && !storeys.open(o.storeys)) return usage(storeys.error());
  const std::string_view key = of_table ? dmgratio::building_key : dmgratio::file_key;
  // Kept in a variable because the manifest of a run of realisations records the same text that is
  // written as the first row.
  const std::string table_header =
      of_demands ? dmgratio::statistics_header(key, realisations.quantile_texts, o.storey_collapse)
                 : dmgratio::building_header(key);
  const std::string storeys_header =
      of_demands ? dmgratio::realisations_header(key) : dmgratio::storeys_header(key);
  table.put(table_header);
  if (!o.storeys.empty()) storeys.put(storeys_header);

  batch::ListSource held(inputs, slice.first, slice.count);
  // In a streamed run `inputs` is empty and `held` goes unused, the slice being read from the list
  // again. Both sources are locals of this function, so the pointer in `work` stays good for the
  // whole run.
  const std::unique_ptr<dmgratio::PathSource> read_again =
      streamed ? listed.slice(slice.first, slice.count) : nullptr;
  batch::Work work;
  work.paths = streamed ? read_again.get() : &held;
  work.storeys = !o.storeys.empty();
  work.logs = o.logs;
  work.engine = &engine;

  Progress progress(slice.count);
  std::uint64_t done = 0;
  std::uint64_t ok = 0;
  std::uint64_t storey_rows = 0;
  // At most 10 messages are kept for the end, while `unlogged_count` counts them all, so that a
  // full disk does not pile up one text per building.
  std::vector<std::string> unlogged;  // the logs that could not be written
  std::uint64_t unlogged_count = 0;
  std::string failed;
  // Receives each finished building's row and returns false to stop the run. Its counters and
  // sinks have no lock here, so calls must not overlap, and rows reach the table in the order of
  // the calls. A log that fails is noted but does not stop the run; a table that fails does.
  auto take = [&](std::size_t, const batch::Row& row, const std::string& log_failed) {
    if (!log_failed.empty()) {
      if (unlogged.size() < 10) unlogged.push_back(log_failed);
      ++unlogged_count;
    }
    table.put(row.table);
    if (work.storeys) {
      storeys.put(row.storeys);
      // A building may have several storey rows, so they are counted from the text itself. Only
      // the manifest uses the number, and the counting is skipped without one.
      if (!manifest.empty()) storey_rows += batch::csv_records(row.storeys);
    }
    ++done;
    ok += row.ok;
    progress.at(done);
    // Checked after both puts; the table's error wins when both have one.
    if (!table.error().empty() || !storeys.error().empty()) {
      failed = table.error().empty() ? storeys.error() : table.error();
      return false;
    }
    return true;
  };
  std::string classes;
  if (of_demands) {
    realisations.first = slice.first;
    realisations.count = slice.count;
    realisations.per_realisation = work.storeys;
    realisations.storey_collapse = o.storey_collapse;
    realisations.by_class = !o.by_class.empty();
    realisations.engine = &engine;
    // Realisations write no logs, so the wrapper hands `take` an empty log message. A null in
    // place of `classes` means that no class statistics are wanted; otherwise their rows are
    // gathered in memory and written after the run.
    batch::run_demands(
        demanded, realisations,
        [&](std::size_t index, const batch::Row& row) { return take(index, row, std::string()); },
        realisations.by_class ? &classes : nullptr);
  } else if (of_table) {
    batch::run_table(tabled, {slice.first, slice.count, work.storeys, o.logs, &engine}, take);
  } else {
    batch::run(work, take);
  }
  progress.end();
  // A list read again must be the one counted.
  if (failed.empty() && streamed) failed = listed.error();
  // All written in full before any is renamed; then the storeys table, the
  // table and the manifest, each in place saying that what it describes is.
  if (failed.empty() && work.storeys && !storeys.complete()) failed = storeys.error();
  if (failed.empty() && !table.complete()) failed = table.error();
  batch::Sink by_class;
  if (failed.empty() && !o.by_class.empty()) {
    // A failed open is not handled on the spot: complete() is called either way and is relied on
    // to fail and give the reason.
    if (by_class.open(o.by_class)) {
      by_class.put(dmgratio::classes_header(realisations.quantile_texts));
      by_class.put(classes);
    }
    if (!by_class.complete()) failed = by_class.error();
  }
  batch::Sink record;
  if (failed.empty() && !manifest.empty()) {
    // Built only after table.complete() has succeeded, because it records the size and digest of
    // the table as fully written.
    batch::Manifest m = manifest_of(o, inputs, of_table ? &keyed : nullptr, ids, slice, manifest);
    // Here the columns depend on the options, with one set for each quantile asked for, so the
    // manifest carries the header rows themselves.
    if (of_demands) {
      m.header = table_header;
      m.storeys_header = storeys_header;
    }
    m.k = k;
    m.n = n;
    m.rows = done;
    m.bytes = static_cast<std::uint64_t>(table.bytes());
    m.digest = table.digest();
    if (work.storeys) {
      m.storeys_bytes = static_cast<std::uint64_t>(storeys.bytes());
      m.storeys_rows = storey_rows;
      m.storeys_digest = storeys.digest();
    }
    if (record.open(manifest)) record.put(batch::manifest_text(m));
    if (!record.complete()) failed = record.error();
  }
  if (failed.empty() && work.storeys && !storeys.finish()) failed = storeys.error();
  if (failed.empty() && !o.by_class.empty() && !by_class.finish()) failed = by_class.error();
  if (failed.empty() && !table.finish()) failed = table.error();
  if (failed.empty() && !manifest.empty() && !record.finish()) failed = record.error();
  if (!failed.empty()) {
    // Called on all four sinks however far the run got, including those that were not opened.
    by_class.abandon();
    storeys.abandon();
    table.abandon();
    record.abandon();
  }
  std::string logs_said;
  if (unlogged_count > 0) logs_said = ", " + std::to_string(unlogged_count) + " logs not written";
  // Printed for a failed run too, with the buildings taken so far. With 100 done and 97 ok it says
  // 3 with a diagnostic; what went wrong follows on lines of its own.
  std::fprintf(stderr,
               "dmgratio-batch: %llu buildings, %llu ok, %llu with a diagnostic%s, %.2f s\n",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(ok),
               static_cast<unsigned long long>(done - ok), logs_said.c_str(), progress.seconds());
  for (const std::string& log : unlogged) std::fprintf(stderr, "dmgratio-batch: %s\n", log.c_str());
  // With 13 failed logs, 10 are named above and this line says 3 more.
  if (unlogged_count > unlogged.size()) {
    std::fprintf(stderr, "dmgratio-batch: and %llu more logs not written\n",
                 static_cast<unsigned long long>(unlogged_count - unlogged.size()));
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "dmgratio-batch: %s\n", failed.c_str());
    return usage_error;
  }
  // A missing log gives status 2 even though the tables are already in place, and it outranks
  // --strict, whose 1 is given only when everything asked for was written.
  if (unlogged_count > 0) return usage_error;
  return o.strict && ok != done ? 1 : 0;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  // Under a file-size limit a write beyond it fails and is reported, rather
  // than killing the run in the middle of a row.
  std::signal(SIGXFSZ, SIG_IGN);
  // Has to come before anything opens a descriptor, or that one could take the place of a closed
  // 0, 1 or 2.
  hold_standard_descriptors();

  CLI::App app{batch::help_text, "dmgratio-batch"};
  app.set_version_flag("--version", std::string("dmgratio-batch ") + dmgratio::version());
  Options o;
  // Copied whole, program name included, for the manifest to record the command as it was given.
  o.argv.assign(argv, argv + argc);
  // CLI11 keeps a reference to each variable bound here and fills it during parse(), so `o`,
  // `parts` and `merging` must live as long as `app` is used.
  app.add_option("PATH", o.paths, "data files and directories of data files");
  app.add_option("--files-from", o.files_from,
                 "read more paths from LIST, one a line (- for standard input); a line's "
                 "trailing CR is dropped, empty lines are skipped, a line holding a NUL is "
                 "refused")
      ->type_name("LIST");
  app.add_option("--table", o.table,
                 "assess the buildings of the CSV table STOREYS instead of data files: columns "
                 "building, storey, height, displacement, acceleration, area")
      ->type_name("STOREYS");
  app.add_option("--weights", o.weights,
                 "the --table's weights, a CSV table: columns building, w1 to w9")
      ->type_name("WEIGHTS");
  app.add_option("--demands", o.demands,
                 "assess realisations of the --table's buildings' demands, a CSV table: columns "
                 "building, realisation, storey, displacement, acceleration; --table then needs "
                 "only building, storey, height, area, and --out gets each building's statistics")
      ->type_name("DEMANDS");
  app.add_option("--quantiles", o.quantiles,
                 "with --demands: the quantiles of each building's ratios, each from 0 to 1, "
                 "named q and the quantile as written (default 0.05,0.5,0.95)")
      ->type_name("LIST");
  app.add_option("--per-realisation", o.per_realisation,
                 "with --demands: write each realisation's row to FILE")
      ->type_name("FILE");
  app.add_flag("--storey-collapse", o.storey_collapse,
               "with --demands: add each storey's collapse fraction to the statistics");
  app.add_option("--classes", o.classes,
                 "with --demands: each building's class (archetype), a CSV table: columns "
                 "building, class")
      ->type_name("CLASSES");
  app.add_option("--class-weights", o.class_weights,
                 "with --classes: the weights of each class, a CSV table: columns class, w1 to "
                 "w9; a building's own --weights win over its class's")
      ->type_name("WEIGHTS");
  app.add_option("--by-class", o.by_class,
                 "with --classes: write the statistics of each class to FILE (not with --shard: "
                 "a class's quantiles cannot be merged from parts)")
      ->type_name("FILE");
  app.add_option("--out", o.out, "write the table to FILE (default: standard output)")
      ->type_name("FILE");
  app.add_option("--storeys", o.storeys, "write one row per storey to FILE")->type_name("FILE");
  app.add_option("--logs", o.logs,
                 "write each building's LOG08 as DIR/rel/PATH.LOG08 (DIR/abs/... for an "
                 "absolute PATH)")
      ->type_name("DIR");
  app.add_option("-j,--jobs", o.jobs,
                 "threads, at least 1; more than 4 a CPU are capped at that (default: the CPUs "
                 "this process may run on)")
      ->type_name("N");
  app.add_option("--shard", o.shard,
                 "only slice K of N of the files (K from 0), or with slurm/N slice "
                 "$SLURM_ARRAY_TASK_ID of N; needs --out, writes FILE.manifest beside it")
      ->type_name("K/N|slurm/N");
  app.add_option("--manifest", o.manifest,
                 "write a manifest of the unsharded run to FILE, as a part's (needs --out)")
      ->type_name("FILE");
  app.add_flag("--strict", o.strict, "exit 1 when any building has a diagnostic");

  CLI::App* merge = app.add_subcommand("merge", "write the parts of a sharded run as one table");
  std::vector<std::string> parts;
  batch::MergeOptions merging;
  bool no_input_check = false;
  merge->add_option("PART", parts, "the parts' tables (each with its manifest beside it)")
      ->required();
  merge->add_option("--out", merging.out, "write the table to FILE (default: standard output)")
      ->type_name("FILE");
  merge->add_option("--storeys", merging.storeys, "also merge the parts' storeys tables into FILE")
      ->type_name("FILE");
  merge->add_flag("--no-input-check", no_input_check,
                  "merge even when a part's data files have changed since it was made");

  try {
    // --help and --version arrive as exceptions too, with status 0, and app.exit prints their
    // text. CLI11's own codes for real errors are all turned into 2, so that callers see one
    // status for misuse.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : usage_error;
  }
  if (merge->parsed()) {
    // The flag is worded as a negative and turned round here: checking is on unless it was asked
    // to be off.
    merging.check_inputs = !no_input_check;
    return batch::merge(parts, merging);
  }
  // Must come after parse(), which does the counting. A -j 0 is thereby refused in assess_all
  // instead of passing for the default.
  o.jobs_given = app.count("-j") > 0;
  return assess_all(o);
}

}  // namespace

// Anything the library or CLI11 throws past the command's own handling (out
// of memory, say) is a failure of the whole run, said once.
int main(int argc, char** argv) {
  // Catching here makes the stack unwind, so the destructors of the locals in run and assess_all
  // are executed before the message is printed; an uncaught exception need not do that.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dmgratio-batch: %s\n", e.what());
    return 2;
  }
}
