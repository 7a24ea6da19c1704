// The library's calls on a reused context: each runs its part of the run's
// statement sequence under the driver's frame, so that its failures carry
// the statements the command would name.
#include <cstring>

#include "dmgratio/dmgratio.h"
#include "model/drift.h"
#include "model/model.h"
#include "numtext/fields.h"
#include "run/context.h"
#include "run/report.h"
#include "run/run.h"

namespace dmgratio {

namespace {

Diagnostic diagnostic_of(const dmg::Failure& failure) {
  Diagnostic d;
  d.kind = failure.kind;
  d.message = failure.message;
  for (int k = 0; k < failure.depth; ++k) {
    d.statements.push_back({failure.chain[k].statement, failure.chain[k].routine});
  }
  return d;
}

// Runs `part`; a failure comes back as its diagnostic, with the chain it left.
// With `count_given`, N holds a value even when no file gave it.
template <typename Part>
std::optional<Diagnostic> guarded(dmg::RunContext& run, Part part, bool count_given = false) {
  try {
    part();
  } catch (dmg::Failure& failure) {
    run.statements.take_chain(failure);
    const std::string place = run.place_of_count();
    dmg::note_count(failure, run.data.N, place, count_given || !place.empty());
    run.log.close_quietly();
    return diagnostic_of(failure);
  } catch (const std::exception& e) {
    run.statements.reset();
    run.log.close_quietly();
    return Diagnostic{FailureKind::input_output, e.what(), {}};
  }
  return std::nullopt;
}

void copy_out(const dmg::RunData& d, Building& b) {
  b.n = d.N;
  std::memcpy(b.heights, d.HE, sizeof b.heights);
  std::memcpy(b.displacements, d.DELT, sizeof b.displacements);
  std::memcpy(b.accelerations, d.AC, sizeof b.accelerations);
  std::memcpy(b.areas, d.AREA, sizeof b.areas);
  std::memcpy(b.weights, d.CRAT, sizeof b.weights);
}

// The storeys a building of `n` can hold: a count outside 1..99 fails at
// the first view of the arrays, before any element is read.
int storeys_of(std::int32_t n) { return n < 0 ? 0 : (n > max_storeys ? max_storeys : n); }

// Only storeys 1 to N are ever read, and each routine writes what the next
// one reads for those storeys, so the rest may hold an earlier building's.
void copy_in(const Building& b, dmg::RunData& d) {
  d.N = b.n;
  const std::size_t storeys = sizeof(float) * static_cast<std::size_t>(storeys_of(b.n));
  std::memcpy(d.HE, b.heights, storeys);
  std::memcpy(d.DELT, b.displacements, storeys);
  std::memcpy(d.AC, b.accelerations, storeys);
  std::memcpy(d.AREA, b.areas, storeys);
  std::memcpy(d.CRAT, b.weights, sizeof d.CRAT);
}

// What a read leaves: the building as the reader stored it, where N came
// from and the hints; then the data file is closed.
void take_building(dmg::RunContext& run, Building& building) {
  copy_out(run.data, building);
  run.place_of_count(building.n_place);
  building.hints = run.data_file.stream.hints();
  run.close_inputs();
}

// Records the storeys STRDMG reports, in place of the command's warning lines.
class CollapseList : public dmg::CollapseSink {
 public:
  explicit CollapseList(Assessment& a) : a_(a) {}
  void collapsed(int I) override {
    if (a_.collapsed_count < max_storeys) a_.collapsed_storeys[a_.collapsed_count++] = I;
  }

 private:
  Assessment& a_;
};

// Zeroes storeys [from, to) of the assessment's per-storey arrays.
void clear_storeys(Assessment& a, int from, int to) {
  if (from >= to) return;
  const auto count = static_cast<std::size_t>(to - from);
  std::memset(a.area_ratios + from, 0, sizeof(float) * count);
  std::memset(a.drift_ratios + from, 0, sizeof(float) * count);
  const std::size_t at = static_cast<std::size_t>(components) * static_cast<std::size_t>(from);
  std::memset(a.ratios + at, 0, sizeof(float) * components * count);
  std::memset(a.ranks + at, 0, sizeof(std::int8_t) * components * count);
}

// Makes `a`, whatever an earlier assessment left in it, what a fresh one is
// but for storeys 1 to `n`, which a successful run sets all of: every entry
// past a.n and past its collapses is zero already.
void clear_assessment(Assessment& a, int n) {
  clear_storeys(a, n, storeys_of(a.n));
  std::memset(a.collapsed_storeys, 0, sizeof(std::int32_t) * storeys_of(a.collapsed_count));
  a.collapsed_count = 0;
  a.ratio = 0.0f;
  std::memset(a.result, 0, sizeof a.result);
}

// What the routines leave in the run's arrays, and what they ranked by.
void copy_assessment(const dmg::RunData& d, Assessment& a) {
  a.ratio = d.RESULT;
  const auto field = dmg::FRREAL(d.RESULT);
  std::memcpy(a.result, field.data(), field.size());
  a.result[field.size()] = '\0';
  const int n = storeys_of(d.N);
  std::memcpy(a.area_ratios, d.ARRAT, sizeof(float) * n);
  std::memcpy(a.ratios, d.FKRB, sizeof(float) * components * n);
  std::memcpy(a.ranks, d.ranks, sizeof(std::int8_t) * components * n);
  for (int I = 1; I <= n; ++I) a.drift_ratios[I - 1] = dmg::drift_ratio(d.DELT[I - 1], d.HE[I - 1]);
}

// Statements 35 to 59 of `building` on `run`, as assess() runs them.
std::optional<Diagnostic> run_assessment(dmg::RunContext& run, bool& tables_set,
                                         const Building& building, Assessment& assessment,
                                         std::string* log) {
  // As reset() but for the arrays, of which copy_in sets all that is read;
  // opening the log below closes it first.
  run.close_inputs();
  run.lines.close_quietly();
  run.statements.reset();
  copy_in(building, run.data);
  // N's place is the building's own, never a stream read before.
  run.count_stream = nullptr;
  run.count_given = &building.n_place;
  clear_assessment(assessment, storeys_of(building.n));
  assessment.n = building.n;
  if (log != nullptr) {
    run.log.open_in_memory(log);
  } else {
    run.log.open_nowhere();
  }
  CollapseList collapses(assessment);
  std::optional<Diagnostic> failure = guarded(
      run,
      [&] {
        dmg::DriverFrame main(run, 35);
        dmg::assess_building(run, main, collapses, log != nullptr, tables_set);
        tables_set = true;
        run.log.close();
      },
      true);
  run.count_given = nullptr;
  return failure;
}

// What a run leaves in `assessment`, once its RESULT is set.
void finish_assessment(const dmg::RunData& d, const std::optional<Diagnostic>& failure,
                       const Building& building, Assessment& assessment) {
  if (failure) {
    clear_storeys(assessment, 0, storeys_of(building.n));
  } else {
    copy_assessment(d, assessment);
  }
}

}  // namespace

const char* Diagnostic::code() const { return dmg::failure_code(kind); }

std::string Diagnostic::text() const {
  dmg::Failure failure{};
  failure.kind = kind;
  std::strncpy(failure.message, message.c_str(), sizeof failure.message - 1);
  for (const Statement& s : statements) {
    if (failure.depth == dmg::max_frames) break;
    failure.chain[failure.depth++] = {s.routine, s.number};
  }
  return dmg::diagnostic_text(failure);
}

Assessor::Assessor(const char* const* environment)
    : context_(std::make_unique<dmg::RunContext>(environment)) {}

Assessor::~Assessor() = default;

std::optional<Diagnostic> Assessor::read_file(const char* path, Building& building) {
  bool opened = false;
  return read_file(path, building, opened);
}

std::optional<Diagnostic> Assessor::read_file(const char* path, Building& building, bool& opened) {
  dmg::RunContext& run = *context_;
  run.start_read();
  opened = false;
  std::optional<Diagnostic> failure = guarded(run, [&] {
    dmg::DriverFrame main(run, dmg::first_read);
    dmg::open_data_file_at(path, run.data_file);
    opened = true;
    dmg::read_building(run, main, run.data_file.stream);
  });
  take_building(run, building);
  return failure;
}

std::optional<Diagnostic> Assessor::read_bytes(std::string_view bytes, Building& building,
                                               const char* label) {
  dmg::RunContext& run = *context_;
  run.start_read();
  std::optional<Diagnostic> failure = guarded(run, [&] {
    dmg::DriverFrame main(run, dmg::first_read);
    run.data_file.stream.attach_bytes(bytes.data(), bytes.size(), label, dmg::data_record_limit);
    dmg::read_building(run, main, run.data_file.stream);
  });
  take_building(run, building);
  return failure;
}

std::optional<Diagnostic> Assessor::assess(const Building& building, Assessment& assessment,
                                           std::string* log) {
  dmg::RunContext& run = *context_;
  std::optional<Diagnostic> failure = run_assessment(run, tables_set_, building, assessment, log);
  finish_assessment(run.data, failure, building, assessment);
  return failure;
}

}  // namespace dmgratio
