// dmgratio as a library: read a building's data file, assess it, and run the
// whole command as one call. Each Assessor holds one run's state, so any
// number of them may work at once on different threads; one Assessor is used
// by one thread at a time and is reused from building to building.
//
// No call exits the process, writes anything of its own, or lets an exception
// escape: a failure comes back as a Diagnostic, with the same code, message
// and statements as the dmgratio command gives for the same input.
//
// The names of the data file and its model, as the command's messages use them:
//   FNAME    the data file's name, read from standard input
//   N        the number of storeys (elements), 1 to 99
//   HE       storey heights            DELT  storey displacements
//   AC       storey accelerations      AREA  storey floor areas
//   CRAT     the nine component weights
//   ARRAT    each storey's share of the total floor area
//   FHKUTAI  the structural component's rank limits (drift ratio)
//   FHNGS    the other components' rank limits (drift ratio or |AC|)
//   FKRAT    the repair ratio of each rank and component
//   FKRB     the repair ratio of each component and storey
//   "**HOUKAI**"  the warning for a storey whose drift is beyond every
//            structural rank (collapse); its structural ratio is then 0.5
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dmg {
struct RunContext;
}

namespace dmgratio {

// The library's version, "MAJOR.MINOR.PATCH": the project's one version, as
// every front end reports it.
const char* version() noexcept;

inline constexpr int max_storeys = 99;
inline constexpr int components = 9;

enum class FailureKind {
  end_of_file,
  invalid_input,
  wrong_kind,
  integer_overflow,
  real_overflow,
  subscript,
  invalid_extent,
  input_output,
  // A table's own faults, where a data file has none like them: storey
  // numbers not exactly 1 to N, a missing value, a building without weights.
  storeys,
  missing,
  weights,
};

struct Statement {
  int number;
  const char* routine;  // "DMGRATIO", "ARATIO", ...
};

struct Diagnostic {
  FailureKind kind;
  std::string message;                // as dmgratio words it
  std::vector<Statement> statements;  // innermost first, out to the driver
  // "EOF", "INPUT", "KIND", "INTOVF", "REALOVF", ...: the kind's code.
  const char* code() const;
  // The diagnostic's lines exactly as dmgratio prints them, each ended by CR LF.
  std::string text() const;
};

// Input that reads but is likely a mistake; it never changes a value or a
// failure. Records are counted from 1.
struct ReadHints {
  static constexpr int most_trailing = 8;
  // Records holding text after the last value a read took from them, up to
  // most_trailing of them (one per read at most).
  int trailing_count = 0;
  long long trailing_records[most_trailing] = {};
  // Records cut at the 1024-character limit.
  long long cut_count = 0;
  long long first_cut_record = 0;
};

// A building as the reader stores it: storey I is index I-1 of each array.
struct Building {
  std::int32_t n = 0;
  float heights[max_storeys] = {};
  float displacements[max_storeys] = {};
  float accelerations[max_storeys] = {};
  float areas[max_storeys] = {};
  float weights[components] = {};
  ReadHints hints;
  // Where the reader found n, as a diagnostic's place ("case.dat:1:"): an
  // assessment that fails for n outside 1 to 99 names it. Empty otherwise.
  std::string n_place;
};

inline constexpr std::int8_t no_rank = 0;

struct Assessment {
  float ratio = 0.0f;
  char result[17] = {};  // the 16-character result field and a NUL
  std::int32_t n = 0;
  int collapsed_count = 0;
  std::int32_t collapsed_storeys[max_storeys] = {};  // in increasing order, from 1
  float area_ratios[max_storeys] = {};
  float drift_ratios[max_storeys] = {};  // |DELT/HE| as ranked
  // Component k (0..8) of storey I (1..N) at [(I - 1) * components + k]:
  // FKRB(k+1, I) and its rank (no_rank where none holds).
  float ratios[max_storeys * components] = {};
  std::int8_t ranks[max_storeys * components] = {};
};

class Assessor {
 public:
  // `environment`: "NAME=value" texts ending with a null pointer, copied now;
  // only run_command() looks names up in it.
  explicit Assessor(const char* const* environment = nullptr);
  ~Assessor();
  Assessor(const Assessor&) = delete;
  Assessor& operator=(const Assessor&) = delete;

  // Reads the data file at `path` as it stands: no variable redirects it, no
  // name is cut, nothing is read in place of a missing file.
  std::optional<Diagnostic> read_file(const char* path, Building& building);
  // The same; `opened` tells whether the file could be opened at all, as a
  // run over a file it cannot open leaves no log of it.
  std::optional<Diagnostic> read_file(const char* path, Building& building, bool& opened);
  // Reads a data file's bytes; `label` names it in diagnostics.
  std::optional<Diagnostic> read_bytes(std::string_view bytes, Building& building,
                                       const char* label = "data file");
  // Assesses a building read or filled by the caller. With `log`, the text
  // of the "LOG08" a run over it writes is appended there.
  std::optional<Diagnostic> assess(const Building& building, Assessment& assessment,
                                   std::string* log = nullptr);

 private:
  std::unique_ptr<dmg::RunContext> context_;
  // The model's tables stand in the context since its last full reset.
  bool tables_set_ = false;
};

// Input that reads but is likely a mistake, in this order and worded as every
// front end lists it: text after a read's last value, records cut at the
// 1024-character limit, weights whose double sum is off 1 by more than 1e-6,
// zero or negative areas, zero heights, and (with an assessment) a NaN or
// infinite result. `complete_reads` counts the data file's six reads that
// completed (S - 29 after a read failure at statement S): the values of a
// read that did not complete are not looked at.
std::vector<std::string> hint_texts(const Building& building, const Assessment* assessment,
                                    int complete_reads = 6);

// Where the whole command's standard streams are: descriptors, or texts in
// memory where one is given.
struct CommandStreams {
  int input = 0;
  int output = 1;
  int error = 2;
  const std::string* input_text = nullptr;
  std::string* output_text = nullptr;
  std::string* error_text = nullptr;
};

// The dmgratio command, in the working directory, with the environment's
// names applied: reads the name on standard input, the data file, writes the
// log, the warning records and the result line or the diagnostic. Returns
// the exit status (0, or 1 after a diagnostic).
int run_command(const CommandStreams& streams, const char* const* environment);

}  // namespace dmgratio
