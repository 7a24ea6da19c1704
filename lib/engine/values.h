// A building's values as the model takes them: float32 as given, or float64
// rounded once to float32, judged as a data file's value would be. A NaN is
// missing; a finite float64 beyond the float32 range is refused as a real
// overflow; an infinity given as such stays one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dmgratio/engine.h"

namespace dmg::engine {

// The faults a table's values can have, worded once for the table and the
// realisations alike.
dmgratio::Diagnostic missing_storey_value(int storey, const char* what);  // "height", ...
dmgratio::Diagnostic missing_weight(int k);                               // from 1
dmgratio::Diagnostic no_weights();

// What the reader says of a data file holding `text`, without the made-up
// file's name and place: a table's or a realisation's values refused as a
// data file with the same values is, in the reader's own words.
dmgratio::Diagnostic read_refusal(dmgratio::Assessor& assessor, const std::string& text);
// More storeys than the reader's arrays hold, refused as a data file with
// that N is.
dmgratio::Diagnostic too_many_storeys(dmgratio::Assessor& assessor, std::size_t n);

// A building's values shared by all its realisations.
struct SharedValues {
  float heights[dmgratio::max_storeys];
  float areas[dmgratio::max_storeys];
  float weights[dmgratio::components];
};

// Why a building's realisations cannot be assessed, found in the order a
// data file is read: N and the heights before the demands, the areas and the
// weights after them.
struct SharedFailures {
  std::optional<dmgratio::Diagnostic> before_demands;
  std::optional<dmgratio::Diagnostic> after_demands;
};

// The heights, areas and weights of a building of n storeys: n outside 1 to
// 99 as a run would report it, a missing or overflowing value, or no weights.
SharedFailures take_shared(int n, const dmgratio::RealColumn& heights,
                           const dmgratio::RealColumn& areas, const dmgratio::RealColumn& weights,
                           SharedValues& out);

// A building's block of `values` demands of one kind as float32 when every
// value is fine: float32 values in place, float64 ones rounded into
// `rounded`; null when one is missing or refused, for take_demands to say
// which. A pass with no branch a value, as nearly every block is fine.
const float* fine_block(const dmgratio::RealColumn& column, std::size_t values,
                        std::vector<float>& rounded);

// Realisation r's displacements and accelerations (rows of R x n blocks).
std::optional<dmgratio::Diagnostic> take_demands(int n, const dmgratio::RealColumn& displacements,
                                                 const dmgratio::RealColumn& accelerations,
                                                 std::size_t r, float* d, float* a);

}  // namespace dmg::engine
