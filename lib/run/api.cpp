// The library's calls on a reused context: each runs its part of the run's
// statement sequence under the driver's frame, so that its failures carry
// the statements the command would name.
#include <cstring>

#include "dmgratio/dmgratio.h"
#include "model/drift.h"
#include "model/ranks.h"
#include "numtext/fields.h"
#include "run/context.h"
#include "run/report.h"
#include "run/run.h"

namespace dmgratio {

namespace {

// The kind is cast by its number, so the two FailureKind enumerations must keep the same values.
// The chain is copied frame by frame in its own order, up to depth.
Diagnostic diagnostic_of(const dmg::Failure& failure) {
  Diagnostic d;
  d.kind = static_cast<FailureKind>(failure.kind);
  d.code = dmg::failure_code(failure.kind);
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
  // Part's local DriverFrame is already destroyed when a handler runs, so the chain has to be
  // fetched from run.statements. An exception that is neither a Failure nor a std::exception
  // passes through to the caller.
  try {
    part();
  } catch (dmg::Failure& failure) {
    run.statements.take_chain(failure);
    const std::string place = run.place_of_count();
    // Without count_given, N is offered as an explanation only if a place for it is known, since
    // before the count is read N says nothing about the input.
    dmg::note_count(failure, run.data.N, place, count_given || !place.empty());
    // A throw skips the rest of the part, including the log.close() that ends assess, so the log
    // is closed here.
    run.log.close_quietly();
    return diagnostic_of(failure);
  } catch (const std::exception& e) {
    // No Failure exists to take the chain, so it is dropped and the diagnostic carries no
    // statements. A std::bad_alloc, for instance, comes back as input_output with what() as its
    // message.
    run.statements.reset();
    run.log.close_quietly();
    Diagnostic d{
        FailureKind::input_output, dmg::failure_code(dmg::FailureKind::input_output), e.what(), {}};
    return d;
  }
  return std::nullopt;
}

// Copies whole arrays, not just the first N storeys, with sizes taken from Building; copy_in takes
// them from RunData, so each pair of arrays must agree in type and length.
void copy_out(const dmg::RunData& d, Building& b) {
  b.n = d.N;
  std::memcpy(b.heights, d.HE, sizeof b.heights);
  std::memcpy(b.displacements, d.DELT, sizeof b.displacements);
  std::memcpy(b.accelerations, d.AC, sizeof b.accelerations);
  std::memcpy(b.areas, d.AREA, sizeof b.areas);
  std::memcpy(b.weights, d.CRAT, sizeof b.weights);
}

void copy_in(const Building& b, dmg::RunData& d) {
  d.N = b.n;
  std::memcpy(d.HE, b.heights, sizeof d.HE);
  std::memcpy(d.DELT, b.displacements, sizeof d.DELT);
  std::memcpy(d.AC, b.accelerations, sizeof d.AC);
  std::memcpy(d.AREA, b.areas, sizeof d.AREA);
  std::memcpy(d.CRAT, b.weights, sizeof d.CRAT);
}

// Has to run before the stream is closed, because InputStream::close() clears its hints.
void copy_hints(const dmg::InputStream& in, Building& b) {
  const dmg::ReadHints& h = in.hints();
  static_assert(ReadHints::most_trailing == dmg::ReadHints::kept);
  b.hints.trailing_count = h.trailing_count;
  // The count goes on rising after the list of records is full, so the loop is bounded by both.
  for (int k = 0; k < h.trailing_count && k < ReadHints::most_trailing; ++k) {
    b.hints.trailing_records[k] = h.trailing_records[k];
  }
  b.hints.cut_count = h.cut_count;
  b.hints.first_cut_record = h.first_cut_record;
}

// Records the storeys STRDMG reports, in place of the command's warning lines.
class CollapseList : public dmg::CollapseSink {
 public:
  explicit CollapseList(Assessment& a) : a_(a) {}
  void collapsed(int I) override {
    // Once max_storeys are listed, further reports are dropped and the count stays there.
    if (a_.collapsed_count < max_storeys) a_.collapsed_storeys[a_.collapsed_count++] = I;
  }

 private:
  Assessment& a_;
};

// What the routines leave in the run's arrays, and what they ranked by.
void copy_assessment(const dmg::RunData& d, Assessment& a) {
  // Called only after a run without failure, when the arrays hold finished results.
  a.ratio = d.RESULT;
  const auto field = dmg::FRREAL(d.RESULT);
  std::memcpy(a.result, field.data(), field.size());
  a.result[field.size()] = '\0';
  const int n = d.N;
  std::memcpy(a.area_ratios, d.ARRAT, sizeof a.area_ratios);
  std::memcpy(a.ratios, d.FKRB, sizeof a.ratios);
  // Storeys count from 1 and arrays from 0: storey 1 uses DELT[0] and HE[0]. Entries past n keep
  // what Assessment{} gave them.
  for (int I = 1; I <= n; ++I) a.drift_ratios[I - 1] = dmg::drift_ratio(d.DELT[I - 1], d.HE[I - 1]);
  dmg::component_ranks(d, a.ranks);
}

}  // namespace

// Rebuilds a Failure from the diagnostic so that diagnostic_text does the wording. Zeroing it
// first matters: strncpy copies at most size - 1 bytes, so a longer message is cut and still ends
// with a NUL. Statements beyond max_frames are left out.
std::string Diagnostic::text() const {
  dmg::Failure failure{};
  failure.kind = static_cast<dmg::FailureKind>(kind);
  std::strncpy(failure.message, message.c_str(), sizeof failure.message - 1);
  for (const Statement& s : statements) {
    if (failure.depth == dmg::max_frames) break;
    failure.chain[failure.depth++] = {s.routine, s.number};
  }
  return dmg::diagnostic_text(failure);
}

Assessor::Assessor(const char* const* environment)
    : context_(std::make_unique<dmg::RunContext>(environment)) {}

// Defined here, where RunContext is complete, as unique_ptr needs that to delete it.
Assessor::~Assessor() = default;

std::optional<Diagnostic> Assessor::read_file(const char* path, Building& building) {
  bool opened = false;
  return read_file(path, building, opened);
}

std::optional<Diagnostic> Assessor::read_file(const char* path, Building& building, bool& opened) {
  dmg::RunContext& run = *context_;
  run.reset();
  opened = false;
  std::optional<Diagnostic> failure = guarded(run, [&] {
    dmg::DriverFrame main(run, 29);
    // Opened inside the frame, so a failure to open is reported under statement 29 too; opened
    // then stays false, which tells it from a failure while reading.
    dmg::open_data_file_at(path, run.data_file);
    opened = true;
    dmg::read_building(run, main, run.data_file.stream);
  });
  // Done after a failure as well, so building holds whatever was read up to it. The hints must be
  // taken before close_inputs().
  copy_out(run.data, building);
  building.n_place = run.place_of_count();
  copy_hints(run.data_file.stream, building);
  run.close_inputs();
  return failure;
}

// The stream takes from the caller's bytes directly, so they must stay unchanged until this call
// returns.
std::optional<Diagnostic> Assessor::read_bytes(std::string_view bytes, Building& building,
                                               const char* label) {
  dmg::RunContext& run = *context_;
  run.reset();
  std::optional<Diagnostic> failure = guarded(run, [&] {
    dmg::DriverFrame main(run, 29);
    run.data_file.stream.attach_bytes(bytes.data(), bytes.size(), label, dmg::data_record_limit);
    dmg::read_building(run, main, run.data_file.stream);
  });
  copy_out(run.data, building);
  building.n_place = run.place_of_count();
  copy_hints(run.data_file.stream, building);
  run.close_inputs();
  return failure;
}

std::optional<Diagnostic> Assessor::assess(const Building& building, Assessment& assessment,
                                           std::string* log) {
  dmg::RunContext& run = *context_;
  run.reset();
  copy_in(building, run.data);
  run.count_place = building.n_place;
  // Cleared before the run, so after a failure it holds only n and the storeys reported collapsed
  // by then.
  assessment = Assessment{};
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
        dmg::assess_building(run, main, collapses, log != nullptr);
        // Closed within the part, so a Failure raised by closing becomes the returned diagnostic.
        run.log.close();
      },
      true);
  if (!failure) copy_assessment(run.data, assessment);
  return failure;
}

}  // namespace dmgratio
