// dmgratio's portfolio engine: many buildings in one call, as columns in and
// columns out, or as a list of data files streamed in order. Every building
// comes out bit for bit as a single run over it gives it. The engine holds
// its threads; front ends hold options, formats and conversions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace dmgratio {

// The CPUs this process may use (its affinity mask), at least 1.
int available_cpus();

// The threads a request gives: at least 1, and at most 4 x available_cpus();
// a larger request is capped, as every front end documents.
int capped_threads(std::uint64_t requested);

struct EngineOptions {
  // Capped as capped_threads() does. The engine starts threads - 1 threads
  // of its own once, when it is made; the calling thread works beside them.
  // One that cannot be started (a limit on processes, or too little address
  // space for its stack and 32 MiB besides for the work) leaves the engine
  // on those it has.
  int threads = 1;
  // Asked on the calling thread before a call's work and between its pieces
  // of work, never more than about 0.05 s of one thread's work apart (the
  // other threads may do more meanwhile: the calling thread is asked only
  // when it runs). True stops the call: no piece starts any more, and it
  // returns Outcome::cancelled once those under way are done.
  std::function<bool()> cancelled;
};

enum class Outcome { done, cancelled };

// A column of reals: float32 as given, or float64 rounded once to float32.
// A finite float64 beyond the float32 range is refused as a data file's
// value would be (REALOVF); an infinity given as such stays one.
struct RealColumn {
  const float* f32 = nullptr;
  const double* f64 = nullptr;
};

// The storey rows of a long table: each row's building as a code 0 to
// buildings - 1 (codes in order of first appearance), a building's rows in
// any order. A NaN value is missing (MISSING); a building's storey numbers
// must be exactly 1 to N (STOREYS). The storey numbers come as doubles or as
// integers, the form a table usually holds them in, taken where they stand:
// set one of `storey` and `storey_i64`. Either gives the same rows and the
// same faults for the same numbers.
struct StoreyTable {
  std::size_t rows = 0;
  const std::int64_t* building = nullptr;
  const double* storey = nullptr;            // NaN where missing
  const std::int64_t* storey_i64 = nullptr;  // used where `storey` is null
  RealColumn height, displacement, acceleration, area;
};

// The nine weights of each building code; `present` null means every
// building has weights, else present[b] == 0 is a building without (WEIGHTS).
struct WeightTable {
  std::size_t buildings = 0;
  RealColumn w[components];
  const std::uint8_t* present = nullptr;
};

// Per building, in code order: the result schema's columns as data.
struct BuildingColumns {
  std::vector<std::uint8_t> ok;  // 1: status ok, 0: error
  std::vector<float> ratio;      // NaN on an error row
  // The 16-character result field, right-aligned as printed; blanks on an
  // error row. 16 characters a building, no NUL.
  std::vector<char> result;
  // Storey numbers of the collapses of building b, in order:
  // collapsed[collapsed_at[b] .. collapsed_at[b + 1]).
  std::vector<std::int64_t> collapsed_at;
  std::vector<std::int32_t> collapsed;
  // The error rows: failed[k] is the building whose diagnostic is failures[k],
  // in increasing order.
  std::vector<std::int64_t> failed;
  std::vector<Diagnostic> failures;
  // The rows with hints, as hint_texts() words them, in increasing order.
  std::vector<std::int64_t> hinted;
  std::vector<std::vector<std::string>> hints;
};

// On request: one row per storey of every building assessed, building by
// building in code order, storeys 1 to N.
struct StoreyColumns {
  std::vector<std::int64_t> building;
  std::vector<std::int32_t> storey;
  std::vector<float> drift_ratio;
  std::vector<float> area_ratio;
  std::vector<std::int8_t> ranks;  // 9 a row, no_rank where none holds
  std::vector<float> ratios;       // 9 a row: FKRB
};

// One data file of a list, on its way out: what a single run over it gives.
struct FileRow {
  std::size_t index = 0;  // its place in the list, from 0
  std::string path;       // as listed
  Building building;
  Assessment assessment;
  std::optional<Diagnostic> failure;
  std::vector<std::string> hints;
  std::string log;       // the "LOG08" text, when logs are asked for
  bool has_log = false;  // false for a file that could not be opened
};

// The paths to assess, handed out one at a time and in order; next() is
// called on one thread at a time and returns false at the end. A source may
// still be reading its list while the first files are assessed.
class PathSource {
 public:
  virtual ~PathSource() = default;
  virtual bool next(std::string& path) = 0;
  // Whether the path next() gave last was found a regular file as the list
  // was made (from its folder's listing, say): it is then opened without a
  // look of its own. Something else put in its place since is still refused.
  virtual bool regular() const { return false; }
};

struct FileOptions {
  // Fill each row's per-storey arrays (assessment); without it they are zero.
  bool storeys = false;
  bool logs = false;  // fill each row's log
};

// What a look at a path finds, its links followed.
struct PathIdentity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

PathIdentity path_identity(const std::string& path);

// What a listed path is, its links followed; `other` also when nothing is there.
enum class PathKind : std::uint8_t { other, regular, directory };

struct RealisationBuilding;
struct RealisationOptions;
struct RealisationResult;

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The threads the engine runs on: those that started, the caller's among
  // them; a thread that could not be started leaves it on fewer.
  int threads() const;

  // Every building of the table; `storeys`, when given, gets their storeys.
  // A building's faults are looked for in this order: more than 99 storeys
  // (the reader's SUBSCRIPT, as for a data file with that N), its storey
  // numbers, missing values storey by storey, its weights, values beyond the
  // float range (REALOVF); then the assessment's own (no storeys: EXTENT).
  // The columns are cleared first and keep their memory; after a
  // cancellation they hold only the buildings assessed (ok[b] == 1).
  // Throws std::out_of_range for a building code outside 0 to
  // weights.buildings - 1 and std::invalid_argument for a column with
  // neither or both of f32 and f64, before any work.
  Outcome assess_table(const StoreyTable& table, const WeightTable& weights, BuildingColumns& out,
                       StoreyColumns* storeys = nullptr);

  // Every file of `paths`, read (a regular file whole up to a cap, a larger
  // one a record at a time; FIFOs, sockets and devices refused as IO rows,
  // never opened) and assessed; `take` gets the rows in list order on the
  // calling thread and stops the call by returning false.
  Outcome assess_files(PathSource& paths, const FileOptions& options,
                       const std::function<bool(const FileRow&)>& take);

  // Looks at paths before their files are read, on the engine's threads for
  // a long list; none of them is opened. path_kinds: the kind of each. Many
  // paths in a row in one folder take their kinds from one listing of it,
  // and the folder listed last is kept for the next call, so that a list
  // looked up a piece at a time lists each folder once.
  void path_kinds(const std::vector<std::string>& paths, std::vector<PathKind>& kinds);
  // The identity of each path `only` marks (of each, without it); the rest
  // are left as no file. Paths in a row in one folder are looked up from it.
  std::vector<PathIdentity> identities(const std::vector<std::string>& paths,
                                       const std::vector<char>* only = nullptr);
  // For each path `only` marks, 1 unless its folder's listing shows it as an
  // entry that is no link (it is one, or not there, or of a type not told, or
  // its folder cannot be read): a file that may be reached by another name.
  std::vector<char> maybe_links(const std::vector<std::string>& paths,
                                const std::vector<char>& only);

  // Every realisation of `count` buildings, and their statistics
  // (dmgratio/realisations.h).
  Outcome assess_realisations(const RealisationBuilding* buildings, std::size_t count,
                              const RealisationOptions& options, RealisationResult& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dmgratio
