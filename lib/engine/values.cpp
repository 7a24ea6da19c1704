/*
 * Turns a building's float32 or float64 columns into plain float arrays, or into the diagnostic
 * for the first value that cannot be used. take_shared handles what all realisations share and
 * take_demands one realisation's rows; both go through take_array, which makes a quick pass and
 * rescans after a fault to find it. fine_block judges a whole block at once and does not say what
 * is wrong. Missing values are worded here, while overflows and storey counts above 99 are written
 * out as a small data file, and read_refusal returns the reader's own refusal of it.
 */
#include "engine/values.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "diagnostics/failure.h"

namespace dmg::engine {

namespace {

// A missing value of the array `name`.
dmgratio::Diagnostic missing(const char* name, int index) {
  if (std::string_view(name) == "CRAT") return missing_weight(index);
  const char* what = std::string_view(name) == "HE"     ? "height"
                     : std::string_view(name) == "DELT" ? "displacement"
                     : std::string_view(name) == "AC"   ? "acceleration"
                                                        : "area";
  return missing_storey_value(index, what);
}

// A finite value beyond the float range, refused as the reader refuses it
// in a data file holding it at its place and zeros elsewhere.
dmgratio::Diagnostic overflowing(double value, const char* name, int index) {
  // One row of n values for each, in the reader's order. For AREA at storey 2 the text is "2",
  // three rows "0 0", a row with 0 and the value, then nine zero weights.
  static constexpr const char* arrays[] = {"HE", "DELT", "AC", "AREA"};
  char number[32];
  // Gives the shortest text that reads back as the same double, at most 24 characters. No NUL is
  // written, so the end pointer sets the length.
  const auto end = std::to_chars(number, number + sizeof number, value).ptr;
  const std::string text(number, end);
  const bool weight = std::string_view(name) == "CRAT";
  // The fewest storeys that hold the value's.
  const int n = weight ? 1 : index;
  std::string file = std::to_string(n) + "\n";
  for (const char* array : arrays) {
    for (int I = 1; I <= n; ++I) {
      file += !weight && std::string_view(array) == name && I == index ? text : "0";
      file += ' ';
    }
    file += '\n';
  }
  for (int k = 1; k <= dmgratio::components; ++k) {
    file += weight && k == index ? text : "0";
    file += ' ';
  }
  file += '\n';
  dmgratio::Assessor assessor;
  return read_refusal(assessor, file);
}

// Value k of a column as float32, or why it cannot be one.
std::optional<dmgratio::Diagnostic> take(const dmgratio::RealColumn& column, std::size_t k,
                                         const char* name, int index, float& value) {
  if (column.f32 != nullptr) {
    value = column.f32[k];
  } else {
    const double wide = column.f64[k];
    value = static_cast<float>(wide);
    // Judged after rounding: 1e39 becomes infinite and is refused, while a double just above the
    // largest float that rounds back to it is kept.
    if (std::isinf(value) && std::isfinite(wide)) return overflowing(wide, name, index);
  }
  if (std::isnan(value)) return missing(name, index);
  return std::nullopt;
}

// Whether `count` values of a column are all fine, stored meanwhile: a pass
// with no branch a value, as nearly every array is.
bool all_fine(const dmgratio::RealColumn& column, std::size_t from, int count, float* into) {
  bool bad = false;
  if (column.f32 != nullptr) {
    const float* values = column.f32 + from;
    for (int k = 0; k < count; ++k) {
      into[k] = values[k];
      bad |= std::isnan(values[k]);
    }
    return !bad;
  }
  const double* values = column.f64 + from;
  for (int k = 0; k < count; ++k) {
    into[k] = static_cast<float>(values[k]);
    const bool beyond = std::isinf(into[k]) && !std::isinf(values[k]);
    bad |= std::isnan(values[k]) || beyond;
  }
  return !bad;
}

std::optional<dmgratio::Diagnostic> take_array(const dmgratio::RealColumn& column, std::size_t from,
                                               int count, const char* name, float* into) {
  if (all_fine(column, from, count, into)) return std::nullopt;
  // The first value at fault, and what a run says of it.
  for (int k = 0; k < count; ++k) {
    // The fault is numbered from 1 within the range, not the column: with from = 6, k = 1 reads
    // column value 7 and reports 2.
    auto bad = take(column, from + static_cast<std::size_t>(k), name, k + 1, into[k]);
    if (bad) return bad;
  }
  return std::nullopt;
}

// The diagnostic a run gives a building of n storeys outside 1 to 99.
dmgratio::Diagnostic count_failure(int n) {
  dmgratio::Assessor assessor;
  // A Building can carry an n below 1 into assess(), but its arrays end at 99 storeys, so a larger
  // n goes through the reader instead.
  if (n < 1) {
    dmgratio::Building building;
    building.n = n;
    dmgratio::Assessment assessment;
    return *assessor.assess(building, assessment);
  }
  return too_many_storeys(assessor, static_cast<std::size_t>(n));
}

}  // namespace

dmgratio::Diagnostic read_refusal(dmgratio::Assessor& assessor, const std::string& text) {
  static constexpr char label[] = "table";
  dmgratio::Building scratch;
  // The result is dereferenced unchecked: `text` must be one the reader refuses.
  dmgratio::Diagnostic d = *assessor.read_bytes(text, scratch, label);
  std::string& m = d.message;
  if (m.rfind(label, 0) == 0) {
    // Starts after the label, its NUL not counted, and passes colons and digits: "table:2: x"
    // becomes "x". With no space there, the message stays whole.
    std::size_t at = sizeof label - 1;
    while (at < m.size() && (m[at] == ':' || (m[at] >= '0' && m[at] <= '9'))) ++at;
    if (at < m.size() && m[at] == ' ') m.erase(0, at + 1);
  }
  return d;
}

dmgratio::Diagnostic too_many_storeys(dmgratio::Assessor& assessor, std::size_t n) {
  std::string text = std::to_string(n) + "\n";
  // The zeros stop at 99 whatever n is, so a huge count still makes a short text.
  for (int k = 0; k < dmgratio::max_storeys; ++k) text += "0 ";
  return read_refusal(assessor, text);
}

dmgratio::Diagnostic missing_storey_value(int storey, const char* what) {
  return {FailureKind::missing, "storey " + std::to_string(storey) + " has no " + what, {}};
}

dmgratio::Diagnostic missing_weight(int k) {
  return {FailureKind::missing, "weight w" + std::to_string(k) + " has no value", {}};
}

dmgratio::Diagnostic no_weights() {
  return {FailureKind::weights, "the building has no row in the weights", {}};
}

SharedFailures take_shared(int n, const dmgratio::RealColumn& heights,
                           const dmgratio::RealColumn& areas, const dmgratio::RealColumn& weights,
                           SharedValues& out) {
  SharedFailures f;
  if (n < 1 || n > dmgratio::max_storeys) {
    f.before_demands = count_failure(n);
    return f;
  }
  // A fault in the heights does not end the call, so both failures can be set at once.
  f.before_demands = take_array(heights, 0, n, "HE", out.heights);
  f.after_demands = take_array(areas, 0, n, "AREA", out.areas);
  if (f.after_demands) return f;
  // Both pointers null means no weights row; this must come before take_array, which would read
  // through the null f64.
  if (weights.f32 == nullptr && weights.f64 == nullptr) {
    f.after_demands = no_weights();
    return f;
  }
  f.after_demands = take_array(weights, 0, dmgratio::components, "CRAT", out.weights);
  return f;
}

const float* fine_block(const dmgratio::RealColumn& column, std::size_t values,
                        std::vector<float>& rounded) {
  // Faults gather in an integer without leaving the loop; v != v holds for NaN alone.
  unsigned bad = 0;
  if (column.f32 != nullptr) {
    const float* v = column.f32;
    for (std::size_t k = 0; k < values; ++k) bad |= static_cast<unsigned>(v[k] != v[k]);
    return bad == 0 ? v : nullptr;
  }
  rounded.resize(values);
  const double* v = column.f64;
  float* into = rounded.data();
  for (std::size_t k = 0; k < values; ++k) {
    const float x = static_cast<float>(v[k]);
    into[k] = x;
    const bool beyond = std::isinf(x) && !std::isinf(v[k]);
    bad |= static_cast<unsigned>(v[k] != v[k]) | static_cast<unsigned>(beyond);
  }
  // The result points into `rounded` here and into the column for float32, so it lasts no longer
  // than that storage stays unchanged.
  return bad == 0 ? into : nullptr;
}

std::optional<dmgratio::Diagnostic> take_demands(int n, const dmgratio::RealColumn& displacements,
                                                 const dmgratio::RealColumn& accelerations,
                                                 std::size_t r, float* d, float* a) {
  // With n = 3, realisation 2 starts at value 6. The product is taken in size_t, so it is not
  // limited to the int range.
  const std::size_t from = r * static_cast<std::size_t>(n);
  // Displacements come first: when one is at fault, `a` is left unwritten and faults in the
  // accelerations go unreported.
  if (auto bad = take_array(displacements, from, n, "DELT", d)) return bad;
  return take_array(accelerations, from, n, "AC", a);
}

}  // namespace dmg::engine
