/*
 * Makes random tables of buildings with the outcome expected for each, and checks an engine's
 * columns against them. random_table draws a building's values, records them rounded to float in
 * its Expected, then may plant one fault in the table's copy and note the failure it must give.
 * storeys() and weights() lend the table's columns to the engine as pointers, without copying
 * them. differences then runs an Assessor over the recorded buildings one at a time and returns
 * the first mismatch as text, empty when there is none. same_columns compares two sets of output
 * with each other, bit for bit.
 */
#include "tests/engine/tables.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace engine_test {

namespace {

constexpr int components = dmgratio::components;
constexpr const char* value_names[] = {"height", "displacement", "acceleration", "area"};
// The item words and the statement of each of the data file's reads of reals.
constexpr const char* item_words[] = {
    "the height of storey %d (HE(%d))", "the displacement of storey %d (DELT(%d))",
    "the acceleration of storey %d (AC(%d))", "the floor area of storey %d (AREA(%d))",
    "the weight of component %d (CRAT(%d))"};

// Generator::fault draws a number from 1 to too_many_storeys, so none must stay first and
// too_many_storeys last; a fault added after it would not be drawn.
enum class Fault {
  none,
  repeated_storey,
  storey_beyond,
  fractional_storey,
  missing_storey,
  missing_value,
  no_weights,
  missing_weight,
  value_beyond_float,
  weight_beyond_float,
  no_storeys,
  too_many_storeys,
};

// The shortest text that reads back as the same double, such as 1e+39 for 1e39. to_chars writes no
// terminator, so the string ends at the pointer it returns.
std::string real_text(double x) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, x).ptr);
}

// The wording holds the index twice, hence the argument given twice: c 0 and index 7 give "the
// height of storey 7 (HE(7))". Columns 0 to 3 take a storey's number, 4 a component's, both from
// 1.
std::string words(int c, int index) {
  char text[96];
  std::snprintf(text, sizeof text, item_words[c], index, index);
  return text;
}

// One random engine serves the whole table, so the order of the draws is part of what a seed
// means: a draw added or moved changes the tables that follow from it. The shape is held by
// reference and must outlive the generator.
struct Generator {
  std::mt19937_64 random;
  const Shape& shape;

  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  }
  int integer(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  bool chance(double p) { return uniform(0, 1) < p; }

  // A value of column c (height, displacement, acceleration, area): now and
  // then one the model treats apart (zero, negative, infinite, tiny).
  double value(int c) {
    if (chance(shape.odd_value_rate)) {
      const double odd[] = {0.0, -0.0, -1.0, INFINITY, -INFINITY, 1e-45, FLT_MAX};
      return odd[integer(0, 6)];
    }
    switch (c) {
      case 0: return uniform(250, 450);
      case 1: return chance(0.1) ? uniform(5, 30) : uniform(0, 4);  // some beyond every rank
      case 2: return uniform(0, 2000);
      default: return uniform(20, 300);
    }
  }

  // Beyond the float range but finite; one just past FLT_MAX, which rounds
  // to it, is refused all the same.
  double beyond_float() {
    const double odd[] = {1e39, -3e300, std::nextafter(static_cast<double>(FLT_MAX), 1e300),
                          -DBL_MAX};
    return odd[integer(0, 3)];
  }

  // Draws again until the fault suits the shape and the n storeys. The loop ends because some
  // faults, a missing value for one, suit them all.
  Fault fault(int n) {
    if (!chance(shape.fault_rate)) return Fault::none;
    for (;;) {
      const auto f = static_cast<Fault>(integer(1, static_cast<int>(Fault::too_many_storeys)));
      // A float column cannot hold a finite value beyond the float range, so these two need
      // columns of doubles.
      if ((f == Fault::value_beyond_float || f == Fault::weight_beyond_float) && !shape.f64) {
        continue;
      }
      // The number repeated is another storey's, so there must be two storeys at least.
      if (f == Fault::repeated_storey && n < 2) continue;
      // An integer is neither missing nor a fraction.
      if ((f == Fault::fractional_storey || f == Fault::missing_storey) && shape.i64_storeys) {
        continue;
      }
      return f;
    }
  }
};

}  // namespace

// The view points into this table's vectors: it holds only while the table lives and they are not
// resized.
dmgratio::StoreyTable Table::storeys() const {
  dmgratio::StoreyTable t;
  t.rows = building.size();
  t.building = building.data();
  // random_table fills the doubles in either case and the integers only on request, so integers,
  // where there are any, are the ones to pass.
  if (storey_i64.empty()) {
    t.storey = storey.data();
  } else {
    t.storey_i64 = storey_i64.data();
  }
  dmgratio::RealColumn* columns[] = {&t.height, &t.displacement, &t.acceleration, &t.area};
  for (int c = 0; c < 4; ++c) {
    if (f64[c].empty()) {
      columns[c]->f32 = f32[c].data();
    } else {
      columns[c]->f64 = f64[c].data();
    }
  }
  return t;
}

// The count comes from the expected outcomes and not from the rows, so that a building without a
// single storey row is still assessed.
dmgratio::WeightTable Table::weights() const {
  dmgratio::WeightTable t;
  t.buildings = expected.size();
  for (int k = 0; k < components; ++k) {
    if (w64[k].empty()) {
      t.w[k].f32 = w32[k].data();
    } else {
      t.w[k].f64 = w64[k].data();
    }
  }
  t.present = present.data();
  return t;
}

// Rows stay in double, grouped by building, until every fault is planted; only then are they
// scattered and copied out to columns of the type asked for. The same seed and shape give the same
// table.
Table random_table(std::uint64_t seed, const Shape& shape) {
  Generator g{std::mt19937_64(seed), shape};
  Table t;
  t.expected.resize(shape.buildings);
  t.present.assign(shape.buildings, 1);
  // The storey is a double so that it can hold the faults' fractions and NaN.
  struct Row {
    std::int64_t building;
    double storey;
    double values[4];
  };
  std::vector<Row> rows;
  std::vector<double> weights(shape.buildings * components);
  for (std::size_t b = 0; b < shape.buildings; ++b) {
    Expected& e = t.expected[b];
    int n = g.integer(1, shape.most_storeys);
    // Drawn before the rows, since two of the faults decide how many there are: none, or 100 to
    // 130.
    const Fault fault = g.fault(n);
    if (fault == Fault::no_storeys) n = 0;
    if (fault == Fault::too_many_storeys) n = g.integer(100, 130);
    const std::size_t first = rows.size();
    for (int I = 1; I <= n; ++I) {
      Row row{static_cast<std::int64_t>(b), static_cast<double>(I), {}};
      for (int c = 0; c < 4; ++c) row.values[c] = g.value(c);
      rows.push_back(row);
    }
    double* w = &weights[b * components];
    double sum = 0;
    for (int k = 0; k < components; ++k) sum += w[k] = g.uniform(0.01, 1);
    // The chance is drawn for each component, not once a building, so a building can mix weights
    // divided by the sum with others left as drawn. With a sum of 5, a weight of 0.5 becomes 0.1
    // or stays 0.5.
    for (int k = 0; k < components; ++k) w[k] /= g.chance(shape.unweighted_rate) ? 1 : sum;

    // The building as its values are rounded to float, before any fault.
    e.building.n = n;
    float* arrays[] = {e.building.heights, e.building.displacements, e.building.accelerations,
                       e.building.areas};
    for (int I = 1; I <= std::min(n, dmgratio::max_storeys); ++I) {
      for (int c = 0; c < 4; ++c) {
        arrays[c][I - 1] = static_cast<float>(rows[first + I - 1].values[c]);
      }
    }
    for (int k = 0; k < components; ++k) e.building.weights[k] = static_cast<float>(w[k]);

    // Now and then a building's rows in an order of their own.
    if (g.chance(shape.shuffled_rate)) std::shuffle(rows.begin() + first, rows.end(), g.random);
    const int I = n > 0 ? g.integer(1, n) : 0;
    Row* at = nullptr;  // storey I's row
    // Looked up by number, as the rows may have been shuffled.
    for (std::size_t r = first; r < rows.size(); ++r) {
      if (rows[r].storey == I) at = &rows[r];
    }
    const int c = g.integer(0, 3), k = g.integer(1, components);
    // For faults in the table itself: the building is never assessed, so differences expects no
    // hints with the failure.
    const auto table_fault = [&](dmgratio::FailureKind kind, std::string message) {
      e.kind = kind;
      e.message = std::move(message);
      e.assessed = false;
    };
    switch (fault) {
      case Fault::none: break;
      case Fault::repeated_storey: {
        const int other = I == 1 ? 2 : I - 1;
        at->storey = other;
        table_fault(dmgratio::FailureKind::storeys,
                    "storey " + std::to_string(other) + " appears twice");
        break;
      }
      case Fault::storey_beyond:
        at->storey = n + 1;
        table_fault(dmgratio::FailureKind::storeys,
                    "storey " + std::to_string(n + 1) + " is not one of 1 to " + std::to_string(n) +
                        " (the building has " + std::to_string(n) + " rows)");
        break;
      case Fault::fractional_storey:
        // Storey 4 becomes 3.5, which the message spells as I - 1 followed by ".5"; storey 1
        // becomes 0.5.
        at->storey = I - 0.5;
        table_fault(dmgratio::FailureKind::storeys,
                    "storey " + std::to_string(I - 1) + ".5 is not one of 1 to " +
                        std::to_string(n) + " (the building has " + std::to_string(n) + " rows)");
        break;
      case Fault::missing_storey:
        at->storey = NAN;
        table_fault(dmgratio::FailureKind::missing, "a storey number is missing");
        break;
      case Fault::missing_value:
        at->values[c] = NAN;
        table_fault(dmgratio::FailureKind::missing,
                    "storey " + std::to_string(I) + " has no " + value_names[c]);
        break;
      case Fault::no_weights:
        // The weights themselves stay in their columns; only this flag says that the row is
        // absent.
        t.present[b] = 0;
        table_fault(dmgratio::FailureKind::weights, "the building has no row in the weights");
        break;
      case Fault::missing_weight:
        w[k - 1] = NAN;
        table_fault(dmgratio::FailureKind::missing,
                    "weight w" + std::to_string(k) + " has no value");
        break;
      case Fault::value_beyond_float:
      case Fault::weight_beyond_float: {
        const bool weight = fault == Fault::weight_beyond_float;
        const double x = g.beyond_float();
        (weight ? w[k - 1] : at->values[c]) = x;
        // The reads count from 0: the four storey columns, then the weights. An acceleration (c =
        // 2) fails at statement 32 with complete_reads 3, a weight at statement 34 with 5.
        const int read = weight ? 4 : c;
        e.kind = dmgratio::FailureKind::real_overflow;
        e.message = "\"" + real_text(x) + "\" is outside the range of a real number for " +
                    words(read, weight ? k : I);
        e.statements = {30 + read};
        e.complete_reads = read + 1;
        break;
      }
      case Fault::no_storeys: {
        // As the library's call fails for it.
        dmgratio::Assessor assessor;
        dmgratio::Assessment a;
        // The expected failure is the library's own for n = 0. It is read without a test, so this
        // relies on assess refusing such a building.
        const std::optional<dmgratio::Diagnostic> d = assessor.assess(e.building, a);
        e.kind = d->kind;
        e.message = d->message;
        for (const dmgratio::Statement& s : d->statements) e.statements.push_back(s.number);
        break;
      }
      case Fault::too_many_storeys:
        // Whatever n is, the message names storey 100, the first beyond the limit.
        e.kind = dmgratio::FailureKind::subscript;
        e.message = "the number of storeys (N) is " + std::to_string(n) +
                    ", outside the limit 1 to 99: the height of storey 100 (HE(100)) is outside "
                    "the bounds HE(1:99)";
        e.statements = {30};
        e.assessed = false;
        break;
    }
  }
  // Only now may buildings mix: the steps above count on a building's rows lying together from
  // `first` on.
  if (shape.scattered) std::shuffle(rows.begin(), rows.end(), g.random);
  for (const Row& row : rows) {
    t.building.push_back(row.building);
    t.storey.push_back(row.storey);
    // The cast is exact: fault() plants neither a fraction nor NaN when the storeys are integers.
    if (shape.i64_storeys) t.storey_i64.push_back(static_cast<std::int64_t>(row.storey));
    for (int c = 0; c < 4; ++c) {
      if (shape.f64) {
        t.f64[c].push_back(row.values[c]);
      } else {
        // The same rounding as in the expected building, so float and double columns must lead to
        // the same results.
        t.f32[c].push_back(static_cast<float>(row.values[c]));
      }
    }
  }
  for (std::size_t b = 0; b < shape.buildings; ++b) {
    for (int k = 0; k < components; ++k) {
      // From one row of weights a building to one column a component.
      const double w = weights[b * components + k];
      if (shape.f64) {
        t.w64[k].push_back(w);
      } else {
        t.w32[k].push_back(static_cast<float>(w));
      }
    }
  }
  return t;
}

namespace {

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals one of the same bits.
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // An empty vector's data() may be null, which memcmp must not be given.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), sizeof(T) * a.size()) == 0);
}

std::string at(std::size_t b, const std::string& what) {
  return "building " + std::to_string(b) + ": " + what;
}

}  // namespace

std::string differences(const Table& table, const dmgratio::BuildingColumns& out,
                        const dmgratio::StoreyColumns* storeys) {
  const std::size_t buildings = table.expected.size();
  // Checked first, as the indexing below rests on it: building b's result is the 16 characters
  // from 16 * b, and its collapsed storeys run from collapsed_at[b] up to collapsed_at[b + 1],
  // hence the one entry more.
  if (out.ok.size() != buildings || out.ratio.size() != buildings ||
      out.result.size() != 16 * buildings || out.collapsed_at.size() != buildings + 1 ||
      out.failed.size() != out.failures.size() || out.hinted.size() != out.hints.size()) {
    return "the columns' sizes";
  }
  if (!std::is_sorted(out.failed.begin(), out.failed.end()) ||
      !std::is_sorted(out.hinted.begin(), out.hinted.end())) {
    return "the failed or hinted buildings out of order";
  }
  std::map<std::int64_t, const dmgratio::Diagnostic*> failures;
  for (std::size_t k = 0; k < out.failed.size(); ++k) failures[out.failed[k]] = &out.failures[k];
  std::map<std::int64_t, const std::vector<std::string>*> hints;
  for (std::size_t k = 0; k < out.hinted.size(); ++k) hints[out.hinted[k]] = &out.hints[k];
  dmgratio::Assessor assessor;
  auto a = std::make_unique<dmgratio::Assessment>();
  // Runs on across buildings and moves only for those that succeed: the storey columns must hold
  // no row of a failed building, and the others in building order, storeys from 1 up, however the
  // table was scattered.
  std::size_t storey_row = 0;
  for (std::size_t b = 0; b < buildings; ++b) {
    const Expected& e = table.expected[b];
    const auto failure = failures.find(static_cast<std::int64_t>(b));
    const auto hinted = hints.find(static_cast<std::int64_t>(b));
    const std::vector<std::string> no_hints;
    const std::vector<std::string>& given = hinted == hints.end() ? no_hints : *hinted->second;
    if (hinted != hints.end() && given.empty()) return at(b, "an empty list of hints");
    const std::string result(out.result.data() + 16 * b, 16);
    const auto collapsed_from = static_cast<std::size_t>(out.collapsed_at[b]);
    const auto collapsed_to = static_cast<std::size_t>(out.collapsed_at[b + 1]);
    if (e.kind) {
      if (out.ok[b] != 0 || failure == failures.end()) return at(b, "not failed");
      const dmgratio::Diagnostic& d = *failure->second;
      if (d.kind != *e.kind || d.message != e.message) {
        return at(b, std::string("failed as ") + d.code() + " " + d.message + ", not " + e.message);
      }
      std::vector<int> numbers;
      for (const dmgratio::Statement& s : d.statements) numbers.push_back(s.number);
      if (numbers != e.statements) return at(b, "the statements");
      // A failed building still has its place in the columns, filled with NaN and 16 blanks.
      if (!std::isnan(out.ratio[b]) || result != std::string(16, ' ')) return at(b, "a result");
      if (collapsed_to != collapsed_from) return at(b, "collapses");
      // Hints after a failure come from the values before the fault and the reads completed, with
      // no assessment to draw on.
      const std::vector<std::string> expected_hints =
          e.assessed ? dmgratio::hint_texts(e.building, nullptr, e.complete_reads)
                     : std::vector<std::string>{};
      if (given != expected_hints) return at(b, "the hints of a failure");
      continue;
    }
    if (failure != failures.end()) return at(b, std::string("failed: ") + failure->second->message);
    if (out.ok[b] != 1) return at(b, "not ok");
    // The reference result, from the floats recorded before the rows were shuffled.
    const std::optional<dmgratio::Diagnostic> d = assessor.assess(e.building, *a);
    if (d) return at(b, "the test's own building fails: " + d->message);
    if (!same_bits(out.ratio[b], a->ratio)) return at(b, "the ratio");
    if (result != a->result) return at(b, "the result field [" + result + "]");
    const std::vector<std::int32_t> collapsed(out.collapsed.begin() + collapsed_from,
                                              out.collapsed.begin() + collapsed_to);
    if (collapsed != std::vector<std::int32_t>(a->collapsed_storeys,
                                               a->collapsed_storeys + a->collapsed_count)) {
      return at(b, "the collapsed storeys");
    }
    if (given != dmgratio::hint_texts(e.building, a.get())) return at(b, "the hints");
    if (storeys == nullptr) continue;
    const int n = e.building.n;
    for (int I = 1; I <= n; ++I, ++storey_row) {
      const std::size_t r = storey_row;
      if (r >= storeys->building.size()) return at(b, "too few storey rows");
      if (storeys->building[r] != static_cast<std::int64_t>(b) || storeys->storey[r] != I ||
          !same_bits(storeys->drift_ratio[r], a->drift_ratios[I - 1]) ||
          !same_bits(storeys->area_ratio[r], a->area_ratios[I - 1])) {
        return at(b, "storey " + std::to_string(I));
      }
      for (int k = 0; k < components; ++k) {
        // The assessment counts its cells from this building's first storey, the columns from the
        // table's first row: storey 3 starts at 2 * components in the one and at r * components in
        // the other.
        const std::size_t cell = (I - 1) * components + k;
        if (storeys->ranks[r * components + k] != a->ranks[cell] ||
            !same_bits(storeys->ratios[r * components + k], a->ratios[cell])) {
          return at(b, "storey " + std::to_string(I) + " component " + std::to_string(k + 1));
        }
      }
    }
  }
  if (storeys != nullptr) {
    const std::size_t rows = storeys->building.size();
    // Also catches rows left over after the last building.
    if (storey_row != rows || storeys->storey.size() != rows ||
        storeys->drift_ratio.size() != rows || storeys->area_ratio.size() != rows ||
        storeys->ranks.size() != rows * components || storeys->ratios.size() != rows * components) {
      return "the storey columns' sizes";
    }
  }
  return {};
}

// Ratios are compared by their bits, so the NaN of a failed building does not make equal outputs
// differ. Failures are compared by their full text.
bool same_columns(const dmgratio::BuildingColumns& a, const dmgratio::BuildingColumns& b) {
  if (!same_bits(a.ok, b.ok) || !same_bits(a.ratio, b.ratio) || !same_bits(a.result, b.result) ||
      !same_bits(a.collapsed_at, b.collapsed_at) || !same_bits(a.collapsed, b.collapsed) ||
      !same_bits(a.failed, b.failed) || !same_bits(a.hinted, b.hinted) || a.hints != b.hints ||
      a.failures.size() != b.failures.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.failures.size(); ++k) {
    if (a.failures[k].text() != b.failures[k].text()) return false;
  }
  return true;
}

bool same_columns(const dmgratio::StoreyColumns& a, const dmgratio::StoreyColumns& b) {
  return same_bits(a.building, b.building) && same_bits(a.storey, b.storey) &&
         same_bits(a.drift_ratio, b.drift_ratio) && same_bits(a.area_ratio, b.area_ratio) &&
         same_bits(a.ranks, b.ranks) && same_bits(a.ratios, b.ratios);
}

}  // namespace engine_test
