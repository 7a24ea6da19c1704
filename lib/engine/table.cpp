// A long table of storeys assessed building by building: the rows grouped by
// building, each building checked as a table can be wrong and a data file
// cannot (storey numbers, missing values, weights), the valid ones gathered
// and handed to the kernel a piece at a time, the columns filled in place.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "api/hints.h"
#include "dmgratio/engine.h"
#include "engine/kernel.h"
#include "engine/state.h"
#include "engine/values.h"
#include "numtext/fields.h"

namespace dmgratio {

namespace {

using dmg::engine::Assessed;
using dmg::engine::Prepared;

// Buildings a piece of work holds: small enough that a cancellation is seen
// soon, large enough that claiming a piece costs nothing.
constexpr std::size_t piece_buildings = 256;
// Rows a piece of the grouping holds.
constexpr std::size_t piece_rows = std::size_t{1} << 15;
// A building's values as gathered: heights, displacements, accelerations and
// areas of its storeys, then its weights.
constexpr std::size_t most_values = 4 * max_storeys + components;
constexpr std::size_t no_row = ~std::size_t{0};

// Storey numbers 1 to 99 as a table's storey column holds them, as doubles
// and as integers.
constexpr auto storey_numbers = [] {
  std::array<double, max_storeys> numbers{};
  for (int k = 0; k < max_storeys; ++k) numbers[k] = k + 1;
  return numbers;
}();
constexpr auto storey_integers = [] {
  std::array<std::int64_t, max_storeys> numbers{};
  for (int k = 0; k < max_storeys; ++k) numbers[k] = k + 1;
  return numbers;
}();

constexpr const char* value_names[] = {"height", "displacement", "acceleration", "area"};

// Each building's rows: rows first[b] to first[b + 1] of `order`, or of the
// table itself when its rows are grouped already.
struct Grouping {
  std::vector<std::size_t>& first;  // the engine's, kept from call to call
  std::vector<std::size_t> order;   // empty when the table is grouped
  bool sorted = true;               // each building's rows of `order` in table order
  std::size_t row(std::size_t b, std::size_t k) const {
    return order.empty() ? first[b] + k : order[first[b] + k];
  }
};

// Column c of a building's gathered values; c 4 is its weights.
float* column_of(float* values, int c, int n) {
  return values + static_cast<std::size_t>(c) * static_cast<std::size_t>(n);
}

std::size_t pieces_of(std::size_t count, std::size_t size) { return (count + size - 1) / size; }

void check_column(const RealColumn& c, std::size_t count) {
  if (count > 0 && (c.f32 == nullptr) == (c.f64 == nullptr)) {
    throw std::invalid_argument("a column of reals needs exactly one of float32 and float64");
  }
}

// The rows of each building together, in table order within a building (a
// counting sort), unless the codes never decrease: numbered by first
// appearance, the rows are then grouped already.
bool group_rows(dmg::engine::Pool& pool, const std::function<bool()>& cancelled,
                const StoreyTable& t, std::size_t buildings, Grouping& g) {
  const std::size_t pieces = pieces_of(t.rows, piece_rows);
  std::atomic<bool> outside{false}, scattered{false};
  std::vector<std::size_t>& first = g.first;
  // Sized, not cleared: the pass below sets every start (the first row's
  // code those before it, the last piece those after the last row), and a
  // call of the same size as the one before touches no memory for it.
  if (t.rows == 0) {
    first.assign(buildings + 1, 0);
  } else {
    first.resize(buildings + 1);
  }
  // One pass looks at each change of code: a code outside the buildings, a
  // code less than the one before (the rows are not grouped), or else where
  // the building starts; codes without rows start where the next one does.
  // Were the rows not grouped, pieces could set the same start: the stores
  // are atomic, and their values are then not used.
  const auto start = [&](std::size_t c, std::size_t r) {
    std::atomic_ref<std::size_t>(first[c]).store(r, std::memory_order_relaxed);
  };
  if (!pool.for_each(
          pieces,
          [&](int, std::size_t p) {
            const std::size_t from = p * piece_rows, to = std::min(t.rows, from + piece_rows);
            bool out = false, up = true;
            // The code before held in a register: most rows only compare.
            std::int64_t before = from == 0 ? -1 : t.building[from - 1];
            for (std::size_t r = from; r < to; ++r) {
              const std::int64_t b = t.building[r];
              if (b == before) continue;
              out = out || b < 0 || static_cast<std::uint64_t>(b) >= buildings;
              up = up && b >= before;
              if (out || !up) break;
              for (auto c = static_cast<std::size_t>(before + 1); c <= static_cast<std::size_t>(b);
                   ++c) {
                start(c, r);
              }
              before = b;
            }
            if (to == t.rows && t.rows > 0 && !out && up) {
              for (auto c = static_cast<std::size_t>(t.building[to - 1]) + 1; c <= buildings; ++c) {
                start(c, t.rows);
              }
            }
            if (out) outside.store(true, std::memory_order_relaxed);
            if (!up) scattered.store(true, std::memory_order_relaxed);
          },
          cancelled)) {
    return false;
  }
  // A code out of range ends its piece's pass; one after the rows are found
  // scattered is found by the counting below.
  if (outside.load()) throw std::out_of_range("a building code is outside 0 to buildings - 1");
  if (!scattered.load()) return true;
  first.assign(buildings + 1, 0);
  g.order.resize(t.rows);
  // Counted and placed a piece at a time. On one thread the pieces come in
  // order and each building's rows stay in table order; on more, the steps
  // are atomic, the rows of a building come in any order and are sorted when
  // the building is checked.
  const bool alone = pool.threads() == 1;
  g.sorted = alone;
  if (!pool.for_each(
          pieces,
          [&](int, std::size_t p) {
            const std::size_t from = p * piece_rows, to = std::min(t.rows, from + piece_rows);
            bool out = false;
            for (std::size_t r = from; r < to; ++r) {
              const std::int64_t b = t.building[r];
              if (b < 0 || static_cast<std::uint64_t>(b) >= buildings) {
                out = true;
                continue;
              }
              std::size_t& count = first[static_cast<std::size_t>(b) + 1];
              if (alone) {
                ++count;
              } else {
                std::atomic_ref<std::size_t>(count).fetch_add(1, std::memory_order_relaxed);
              }
            }
            if (out) outside.store(true, std::memory_order_relaxed);
          },
          cancelled)) {
    return false;
  }
  if (outside.load()) throw std::out_of_range("a building code is outside 0 to buildings - 1");
  for (std::size_t b = 0; b < buildings; ++b) first[b + 1] += first[b];
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  return pool.for_each(
      pieces,
      [&](int, std::size_t p) {
        const std::size_t from = p * piece_rows, to = std::min(t.rows, from + piece_rows);
        for (std::size_t r = from; r < to; ++r) {
          std::size_t& at = next[static_cast<std::size_t>(t.building[r])];
          g.order[alone ? at++
                        : std::atomic_ref<std::size_t>(at).fetch_add(
                              1, std::memory_order_relaxed)] = r;
        }
      },
      cancelled);
}

// A table's own fault, which names no statement.
Diagnostic table_fault(FailureKind kind, std::string message) {
  return Diagnostic{kind, std::move(message), {}};
}

std::string storey_text(double s) {
  if (s == std::floor(s) && std::fabs(s) < 1e15) return std::to_string(static_cast<long long>(s));
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", s);
  return text;
}

// Row r's storey number where it is one of 1 to n, else 0 with `text` saying
// what it is (empty where it is missing).
int storey_number(const StoreyTable& table, std::size_t r, int n, std::string& text) {
  if (table.storey == nullptr) {
    const std::int64_t storey = table.storey_i64[r];
    if (storey >= 1 && storey <= n) return static_cast<int>(storey);
    text = std::to_string(storey);
    return 0;
  }
  const double storey = table.storey[r];
  if (std::isnan(storey)) return 0;
  if (storey == std::floor(storey) && storey >= 1 && storey <= n) return static_cast<int>(storey);
  text = storey_text(storey);
  return 0;
}

std::string real_text(double x) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, x).ptr;
  return std::string(text, end);
}

// A value as the model takes it; false where it is missing. A finite double
// beyond the float range is stored as infinity and marked in `beyond`.
bool take_real(const RealColumn& c, std::size_t r, float& value, bool& beyond) {
  if (c.f32 != nullptr) {
    value = c.f32[r];
    return !std::isnan(value);
  }
  const double x = c.f64[r];
  if (std::isnan(x)) return false;
  beyond = std::isfinite(x) && std::fabs(x) > FLT_MAX;
  value = static_cast<float>(x);
  return true;
}

}  // namespace

struct TableScratch {
  Assessor assessor;
  Building building;
  Assessment assessment;
  std::size_t slot[max_storeys];
  float spare[most_values];
  // The piece's buildings as handed to the kernel.
  std::vector<float> values;
  std::vector<Prepared> prepared;
  std::vector<Assessed> assessed;
  std::vector<std::size_t> which;
  std::vector<std::uint8_t> collapsed;
  std::vector<std::int32_t> collapsed_storeys;  // the piece's collapses, joined at its end
  // The piece's weights as one pass over its weight columns found them
  // (weigh_piece), by building from `weighed_from`: a building's nine
  // together, whether all are present and in the float range, and whether
  // their sum's hint applies.
  std::size_t weighed_from = 0;
  float weights[piece_buildings][components];
  std::uint8_t weights_fine[piece_buildings];
  std::uint8_t weights_hint[piece_buildings];
  // By assessed building: whether a hint is to be looked for (set when one
  // may apply; any_value_hint decides).
  std::uint8_t may_hint[piece_buildings];
};

void TableScratchFree::operator()(TableScratch* s) const { delete s; }

namespace {

using Scratch = TableScratch;

// Where a valid building's values are: in the table's own columns, or
// gathered in the piece's buffer.
struct Gathered {
  const float* columns[4];
  const float* weights;
};

// What a piece of buildings gives beside the per-building columns, joined in
// piece order once every piece is done.
struct PieceOut {
  bool blanked = false;              // its buildings' columns set as for an error row
  std::size_t collapsed_before = 0;  // collapses of the pieces before
  std::vector<std::int32_t> collapsed;
  std::vector<std::int64_t> failed;
  std::vector<Diagnostic> failures;
  std::vector<std::int64_t> hinted;
  std::vector<std::vector<std::string>> hints;
};

struct Job {
  const StoreyTable& table;
  const WeightTable& weights;
  Grouping& grouping;
  BuildingColumns& out;
  StoreyColumns* storeys;
  std::vector<std::unique_ptr<Scratch, TableScratchFree>>& scratch;  // by thread, the engine's
  std::vector<PieceOut> pieces;
  std::vector<std::size_t> storey_at;  // with storeys: where each building's go
  std::int64_t kernel_target = 0;
  // The four storey columns all float32, the common table: found once a call.
  bool single_columns = false;

  Scratch& scratch_of(int thread) { return *scratch[static_cast<std::size_t>(thread)]; }
  // A thread's scratch, made before it takes any piece: where memory is
  // short, a thread that cannot have one leaves the work to the others.
  bool make_scratch(int thread) {
    auto& s = scratch[static_cast<std::size_t>(thread)];
    if (s) return true;
    try {
      std::unique_ptr<Scratch, TableScratchFree> made(new Scratch);
      made->values.resize(piece_buildings * most_values);
      made->collapsed.resize(piece_buildings * max_storeys);
      made->collapsed_storeys.resize(piece_buildings * max_storeys);
      made->prepared.resize(piece_buildings);
      made->assessed.resize(piece_buildings);
      made->which.resize(piece_buildings);
      s = std::move(made);
      return true;
    } catch (const std::bad_alloc&) {
      if (thread == 0) throw;
      return false;
    }
  }
  std::size_t storeys_of(std::size_t b) const { return grouping.first[b + 1] - grouping.first[b]; }
  void weigh_piece(Scratch& s, std::size_t from, std::size_t to) const;
  // Inlined where most buildings pass, so that they pay no call.
  [[gnu::always_inline]] bool quick(std::size_t b, int n, const Scratch& s, float* values,
                                    Gathered& at, bool& may_hint) const;
  std::optional<Diagnostic> check(std::size_t b, Scratch& s, float* values, Gathered& at,
                                  bool& may_hint, std::vector<std::string>& hints);
  void fail(std::size_t b, PieceOut& piece, Diagnostic d, std::vector<std::string>& hints);
  void blank_piece(std::size_t p);
  void blank_building(std::size_t b);
  void assess_piece(int thread, std::size_t p);
  void check_piece(int thread, std::size_t p);
};

void Job::fail(std::size_t b, PieceOut& piece, Diagnostic d, std::vector<std::string>& hints) {
  piece.failed.push_back(static_cast<std::int64_t>(b));
  piece.failures.push_back(std::move(d));
  if (!hints.empty()) {
    piece.hinted.push_back(static_cast<std::int64_t>(b));
    piece.hints.push_back(std::move(hints));
  }
}

// The weights of buildings from to to, as quick() takes them, in one pass
// with no branch a weight: the kernel's copy, whether they are fine, and
// whether their sum's hint applies.
void Job::weigh_piece(Scratch& s, std::size_t from, std::size_t to) const {
  s.weighed_from = from;
  bool singles = true;
  for (const RealColumn& c : weights.w) singles = singles && c.f32 != nullptr;
  for (std::size_t b = from; b < to; ++b) {
    const std::size_t k = b - from;
    bool fine = weights.present == nullptr || weights.present[b] != 0;
    double sum = 0.0;
    for (int J = 0; J < components; ++J) {
      const RealColumn& c = weights.w[J];
      float w = 0.0f;
      if (singles || c.f32 != nullptr) {
        w = c.f32[b];  // a NaN makes the sum NaN, looked for below
      } else {
        // Missing (NaN) or a finite double beyond the float range is not fine.
        const double x = c.f64[b];
        w = static_cast<float>(x);
        fine &= std::fabs(x) <= FLT_MAX || std::isinf(x);
      }
      s.weights[k][J] = w;
      sum += w;
    }
    // A sum of NaN also comes of infinities of both signs, which are fine:
    // check() then finds so.
    s.weights_fine[k] = static_cast<std::uint8_t>(fine && !std::isnan(sum));
    s.weights_hint[k] = static_cast<std::uint8_t>(dmg::weights_sum_hint(sum));
  }
}

// What the quick pass finds in a building of float32 columns.
struct Odd {
  std::uint64_t odd;  // 0 when every storey number and value is as most are
  bool hinted;        // a hint about a storey's value may apply
};

// The quick pass's tests over n >= 4 storeys, four at a time in vector
// registers, the last four overlapping those before where n is no multiple
// of four (the tests only gather bits, which a storey looked at twice leaves
// as they were), so that no loop runs a storey at a time and nothing past a
// building's rows is read. The storey numbers go two at a time, beside them,
// as doubles or as integers.
template <typename Storey>
Odd odd_in_blocks(const Storey* storey, const float* h, const float* d, const float* a,
                  const float* r, int n) {
  using Floats = float __attribute__((vector_size(16)));
  using Doubles = double __attribute__((vector_size(16)));
  using Bits = std::uint32_t __attribute__((vector_size(16)));
  const auto floats = [](const float* x) {
    Floats v;
    std::memcpy(&v, x, sizeof v);
    return v;
  };
  const auto doubles = [](const double* x) {
    Doubles v;
    std::memcpy(&v, x, sizeof v);
    return v;
  };
  const auto nonfinite = [](Floats v) {
    // NOLINTNEXTLINE(misc-redundant-expression): x - x is +0 for every finite x alone
    return reinterpret_cast<Bits>(v - v);
  };
  using Words = std::uint64_t __attribute__((vector_size(16)));
  const auto steps = [&](int k) {
    if constexpr (std::is_same_v<Storey, double>) {
      return reinterpret_cast<Words>(doubles(storey + k) - doubles(storey_numbers.data() + k));
    } else {
      Words v, numbers;
      std::memcpy(&v, storey + k, sizeof v);
      std::memcpy(&numbers, storey_integers.data() + k, sizeof numbers);
      return v ^ numbers;
    }
  };
  Bits odd{}, hinted{};
  Words stepped{};
  const auto block = [&](int k) __attribute__((always_inline)) {
    const Floats x = floats(h + k), y = floats(d + k), z = floats(a + k), w = floats(r + k);
    // A NaN or an infinity makes the sum one; a sum beyond the float range
    // of finite values sends the building to check(), which finds it valid.
    odd |= nonfinite(x + y + z + w);
    hinted |=
        reinterpret_cast<Bits>(dmg::height_hint(x)) | reinterpret_cast<Bits>(dmg::area_hint(w));
    stepped |= steps(k) | steps(k + 2);
  };
  for (int k = 0; k + 4 < n; k += 4) block(k);
  block(n - 4);
  // Each folded as two words, which takes fewer steps than four lanes.
  const Words all = stepped | reinterpret_cast<Words>(odd);
  const Words hints = reinterpret_cast<Words>(hinted);
  return Odd{all[0] | all[1], (hints[0] | hints[1]) != 0};
}

// Whether building b is valid as most are, found with a pass over its
// columns that looks for nothing in particular: its rows grouped and in
// storey order, every value present and within the float range, its weights
// fine as weigh_piece found them. Float32 columns are then used where they
// stand. False sends the building to check(), which finds what is wrong, if
// anything. `may_hint` is set where a hint about its values may apply.
inline bool Job::quick(std::size_t b, int n, const Scratch& s, float* values, Gathered& at,
                       bool& may_hint) const {
  if (!grouping.order.empty() || n == 0) return false;
  const std::size_t first = grouping.first[b];
  // Every test leaves bits in `odd`, with no branch, so that the loops run
  // in vector registers: a difference from the storey number, x - x for a
  // float (not +0 for a NaN or an infinity), the sign of FLT_MAX - |x| for
  // a double. An infinity, which is valid, is then looked at again.
  std::uint64_t odd = 0;
  const double* storey = table.storey != nullptr ? table.storey + first : nullptr;
  const std::int64_t* storey_i64 = table.storey_i64 != nullptr ? table.storey_i64 + first : nullptr;
  const auto storey_steps = [&] {
    if (storey != nullptr) {
      for (int k = 0; k < n; ++k) {
        odd |= std::bit_cast<std::uint64_t>(storey[k] - storey_numbers[k]);
      }
    } else {
      for (int k = 0; k < n; ++k) odd |= static_cast<std::uint64_t>(storey_i64[k] ^ (k + 1));
    }
  };
  if (single_columns) {
    // The common table: the four columns read side by side in one loop.
    const float* h = table.height.f32 + first;
    const float* d = table.displacement.f32 + first;
    const float* a = table.acceleration.f32 + first;
    const float* r = table.area.f32 + first;
    if (n >= 4) {
      const Odd found = storey != nullptr ? odd_in_blocks(storey, h, d, a, r, n)
                                          : odd_in_blocks(storey_i64, h, d, a, r, n);
      odd |= found.odd;
      may_hint = found.hinted;
    } else {
      storey_steps();
      std::uint32_t nonfinite = 0, hinted = 0;
      for (int k = 0; k < n; ++k) {
        nonfinite |=
            std::bit_cast<std::uint32_t>(h[k] - h[k]) | std::bit_cast<std::uint32_t>(d[k] - d[k]) |
            std::bit_cast<std::uint32_t>(a[k] - a[k]) | std::bit_cast<std::uint32_t>(r[k] - r[k]);
        hinted |= static_cast<std::uint32_t>(dmg::height_hint(h[k])) |
                  static_cast<std::uint32_t>(dmg::area_hint(r[k]));
      }
      odd |= nonfinite;
      may_hint = hinted != 0;
    }
    at.columns[0] = h;
    at.columns[1] = d;
    at.columns[2] = a;
    at.columns[3] = r;
  } else {
    const RealColumn* columns[] = {&table.height, &table.displacement, &table.acceleration,
                                   &table.area};
    storey_steps();
    for (int c = 0; c < 4; ++c) {
      if (columns[c]->f32 != nullptr) {
        const float* x = columns[c]->f32 + first;
        std::uint32_t nonfinite = 0;
        for (int k = 0; k < n; ++k) nonfinite |= std::bit_cast<std::uint32_t>(x[k] - x[k]);
        odd |= nonfinite;
        at.columns[c] = x;
      } else {
        const double* x = columns[c]->f64 + first;
        float* to = column_of(values, c, n);
        for (int k = 0; k < n; ++k) {
          to[k] = static_cast<float>(x[k]);
          odd |= std::bit_cast<std::uint64_t>(static_cast<double>(FLT_MAX) - std::fabs(x[k])) >> 63;
          odd |= std::bit_cast<std::uint32_t>(to[k] - to[k]);
        }
        at.columns[c] = to;
      }
    }
    may_hint = true;
  }
  const std::size_t k = b - s.weighed_from;
  if (s.weights_fine[k] == 0) return false;
  at.weights = s.weights[k];
  may_hint = may_hint || s.weights_hint[k] != 0;
  return odd == 0;
}

// Why building b cannot be assessed, or nothing, with its values gathered at
// `values` (4n + 9 of them). Faults are looked for in this order: the storey
// numbers, missing values storey by storey, the weights, then what the
// reader refuses and last what the assessment does (no storeys at all).
std::optional<Diagnostic> Job::check(std::size_t b, Scratch& s, float* values, Gathered& at,
                                     bool& may_hint, std::vector<std::string>& hints) {
  const std::size_t count = storeys_of(b);
  if (count > static_cast<std::size_t>(max_storeys)) {
    return dmg::engine::too_many_storeys(s.assessor, count);
  }
  const int n = static_cast<int>(count);
  if (quick(b, n, s, values, at, may_hint)) return std::nullopt;
  may_hint = true;
  for (int c = 0; c < 4; ++c) at.columns[c] = column_of(values, c, n);
  at.weights = column_of(values, 4, n);
  Grouping& g = grouping;
  if (!g.sorted) std::sort(g.order.begin() + g.first[b], g.order.begin() + g.first[b + 1]);
  std::fill(s.slot, s.slot + n, no_row);
  for (int k = 0; k < n; ++k) {
    const std::size_t r = g.row(b, k);
    std::string text;
    const int storey = storey_number(table, r, n, text);
    if (storey == 0 && text.empty()) {
      return table_fault(FailureKind::missing, "a storey number is missing");
    }
    if (storey == 0) {
      return table_fault(FailureKind::storeys, "storey " + text + " is not one of 1 to " +
                                                   std::to_string(n) + " (the building has " +
                                                   std::to_string(n) + " rows)");
    }
    std::size_t& place = s.slot[storey - 1];
    if (place != no_row) {
      return table_fault(FailureKind::storeys,
                         "storey " + std::to_string(storey) + " appears twice");
    }
    place = r;
  }
  const RealColumn* columns[] = {&table.height, &table.displacement, &table.acceleration,
                                 &table.area};
  // The reads of a data file that would refuse a value: 1 for the heights,
  // to 5 for the weights; 0 for none.
  int refused_read = 0;
  for (int I = 1; I <= n; ++I) {
    const std::size_t r = s.slot[I - 1];
    for (int c = 0; c < 4; ++c) {
      bool beyond = false;
      if (!take_real(*columns[c], r, column_of(values, c, n)[I - 1], beyond)) {
        return dmg::engine::missing_storey_value(I, value_names[c]);
      }
      if (beyond && (refused_read == 0 || c + 1 < refused_read)) refused_read = c + 1;
    }
  }
  if (weights.present != nullptr && weights.present[b] == 0) {
    return dmg::engine::no_weights();
  }
  float* w = column_of(values, 4, n);
  for (int k = 0; k < components; ++k) {
    bool beyond = false;
    if (!take_real(weights.w[k], b, w[k], beyond)) {
      return dmg::engine::missing_weight(k + 1);
    }
    if (beyond && refused_read == 0) refused_read = 5;
  }
  if (refused_read == 0 && n > 0) return std::nullopt;

  // A rare building: put as the library's calls take it.
  Building& building = s.building;
  building.n = n;
  float* const arrays[] = {building.heights, building.displacements, building.accelerations,
                           building.areas};
  for (int c = 0; c < 4; ++c) {
    std::copy(column_of(values, c, n), column_of(values, c + 1, n), arrays[c]);
  }
  std::copy(w, w + components, building.weights);
  if (refused_read > 0) {
    // The data file the values would make, with those the reader takes as 0.
    std::string text = std::to_string(n) + "\n";
    const auto put = [&](const RealColumn& c, std::size_t r) {
      float value = 0.0f;
      bool beyond = false;
      take_real(c, r, value, beyond);
      text += beyond ? real_text(c.f64[r]) : "0";
      text += ' ';
    };
    for (int c = 0; c < 4; ++c) {
      for (int I = 1; I <= n; ++I) put(*columns[c], s.slot[I - 1]);
      text += '\n';
    }
    for (int k = 0; k < components; ++k) put(weights.w[k], b);
    hints = hint_texts(building, nullptr, refused_read);
    return dmg::engine::read_refusal(s.assessor, text);
  }
  std::optional<Diagnostic> d = s.assessor.assess(building, s.assessment);
  hints = hint_texts(building, nullptr);
  return d;
}

// Piece p's buildings' columns as for an error row, set by the piece's own
// thread rather than for the whole table before the work is shared out.
void Job::blank_piece(std::size_t p) {
  const std::size_t from = p * piece_buildings;
  const std::size_t to = std::min(weights.buildings, from + piece_buildings);
  std::fill(out.ok.begin() + from, out.ok.begin() + to, 0);
  std::fill(out.ratio.begin() + from, out.ratio.begin() + to, NAN);
  std::fill(out.result.begin() + from * dmg::frreal_width,
            out.result.begin() + to * dmg::frreal_width, ' ');
  std::fill(out.collapsed_at.begin() + from + 1, out.collapsed_at.begin() + to + 1, 0);
  pieces[p].blanked = true;
}

// Building b's columns, but for its collapses, as for an error row: where a
// piece's buildings are assessed, only those that are not.
void Job::blank_building(std::size_t b) {
  out.ok[b] = 0;
  out.ratio[b] = NAN;
  std::fill_n(out.result.begin() + static_cast<std::ptrdiff_t>(b * dmg::frreal_width),
              dmg::frreal_width, ' ');
}

// Buildings of piece p checked, gathered, assessed and their columns filled.
void Job::assess_piece(int thread, std::size_t p) {
  Scratch& s = scratch_of(thread);
  PieceOut& piece = pieces[p];
  const std::size_t buildings = weights.buildings;
  const std::size_t from = p * piece_buildings, to = std::min(buildings, from + piece_buildings);
  // Every building's columns are set below, the assessed ones' by their
  // results, the others' by blank_building().
  std::fill(out.collapsed_at.begin() + static_cast<std::ptrdiff_t>(from) + 1,
            out.collapsed_at.begin() + static_cast<std::ptrdiff_t>(to) + 1, 0);
  piece.blanked = true;
  weigh_piece(s, from, to);
  std::size_t count = 0, flagged = 0;
  const auto add = [&](std::size_t b, int n, const Gathered& at, bool may_hint)
      __attribute__((always_inline)) {
    Prepared& prepared = s.prepared[count];
    prepared.n = n;
    prepared.heights = at.columns[0];
    prepared.displacements = at.columns[1];
    prepared.accelerations = at.columns[2];
    prepared.areas = at.columns[3];
    prepared.weights = at.weights;
    Assessed& assessed = s.assessed[count];
    assessed = Assessed{};
    assessed.collapsed = s.collapsed.data() + flagged;
    if (storeys != nullptr) {
      const std::size_t row = storey_at[b];
      assessed.drift_ratios = storeys->drift_ratio.data() + row;
      assessed.area_ratios = storeys->area_ratio.data() + row;
      assessed.ranks = storeys->ranks.data() + row * components;
      assessed.ratios = storeys->ratios.data() + row * components;
      for (int I = 1; I <= n; ++I) {
        storeys->building[row + I - 1] = static_cast<std::int64_t>(b);
        storeys->storey[row + I - 1] = I;
      }
    }
    s.may_hint[count] = static_cast<std::uint8_t>(may_hint);
    s.which[count++] = b;
    flagged += static_cast<std::size_t>(n);
  };
  std::vector<std::string> hints;
  std::size_t used = 0;
  for (std::size_t b = from; b < to; ++b) {
    // The first pass found this one failing.
    if (storeys != nullptr && storey_at[b + 1] == storey_at[b]) {
      blank_building(b);
      continue;
    }
    float* values = s.values.data() + used;
    Gathered at{};
    bool may_hint = true;
    const std::size_t rows = storeys_of(b);
    const int n = static_cast<int>(rows);
    // Most buildings are found valid here, without check()'s call.
    if (rows > static_cast<std::size_t>(max_storeys) || !quick(b, n, s, values, at, may_hint)) {
      std::optional<Diagnostic> d = check(b, s, values, at, may_hint, hints);
      if (d) {
        if (storeys == nullptr) fail(b, piece, std::move(*d), hints);
        hints.clear();
        blank_building(b);
        continue;
      }
    }
    add(b, n, at, may_hint);
    used += 4 * static_cast<std::size_t>(n) + components;
  }
  dmg::engine::assess_prepared_on(kernel_target, s.prepared.data(), s.assessed.data(), count);
  std::size_t collapses = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t b = s.which[k];
    const Prepared& prepared = s.prepared[k];
    const Assessed& assessed = s.assessed[k];
    out.ok[b] = 1;
    out.ratio[b] = assessed.ratio;
    dmg::write_frreal(assessed.ratio, out.result.data() + b * dmg::frreal_width);
    if (assessed.collapses) {
      // Each storey's number written and kept where it collapses, with no
      // branch: which storeys collapse follows no pattern.
      std::int32_t* const numbers = s.collapsed_storeys.data() + collapses;
      std::size_t kept = 0;
      for (int I = 1; I <= prepared.n; ++I) {
        numbers[kept] = I;
        kept += assessed.collapsed[I - 1] != 0 ? 1 : 0;
      }
      collapses += kept;
      out.collapsed_at[b + 1] = static_cast<std::int64_t>(kept);
    }
    if ((s.may_hint[k] != 0 || !std::isfinite(assessed.ratio)) &&
        dmg::any_value_hint(prepared.heights, prepared.areas, prepared.weights, prepared.n,
                            &assessed.ratio, 6)) {
      Building& building = s.building;
      building.n = prepared.n;
      std::copy(prepared.heights, prepared.heights + prepared.n, building.heights);
      std::copy(prepared.areas, prepared.areas + prepared.n, building.areas);
      std::copy(prepared.weights, prepared.weights + components, building.weights);
      s.assessment.ratio = assessed.ratio;
      piece.hinted.push_back(static_cast<std::int64_t>(b));
      piece.hints.push_back(hint_texts(building, &s.assessment));
    }
  }
  piece.collapsed.assign(s.collapsed_storeys.begin(),
                         s.collapsed_storeys.begin() + static_cast<std::ptrdiff_t>(collapses));
}

// With storeys asked for, a first pass finds the buildings that fail, so
// that the others' storeys have their places before any is assessed.
void Job::check_piece(int thread, std::size_t p) {
  Scratch& s = scratch_of(thread);
  PieceOut& piece = pieces[p];
  const std::size_t from = p * piece_buildings;
  const std::size_t to = std::min(weights.buildings, from + piece_buildings);
  std::vector<std::string> hints;
  weigh_piece(s, from, to);
  for (std::size_t b = from; b < to; ++b) {
    Gathered at{};
    bool may_hint = true;
    std::optional<Diagnostic> d = check(b, s, s.spare, at, may_hint, hints);
    if (d) {
      fail(b, piece, std::move(*d), hints);
      hints.clear();
    } else {
      storey_at[b + 1] = storeys_of(b);
    }
  }
}

void clear_columns(StoreyColumns& c) {
  c.building.clear();
  c.storey.clear();
  c.drift_ratio.clear();
  c.area_ratio.clear();
  c.ranks.clear();
  c.ratios.clear();
}

template <typename T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A piece's hints come from its failures first and its assessments after;
// the columns list them by building.
void put_in_order(PieceOut& piece) {
  if (std::is_sorted(piece.hinted.begin(), piece.hinted.end())) return;
  std::vector<std::size_t> by(piece.hinted.size());
  for (std::size_t k = 0; k < by.size(); ++k) by[k] = k;
  std::sort(by.begin(), by.end(),
            [&](std::size_t a, std::size_t b) { return piece.hinted[a] < piece.hinted[b]; });
  std::vector<std::int64_t> hinted(by.size());
  std::vector<std::vector<std::string>> hints(by.size());
  for (std::size_t k = 0; k < by.size(); ++k) {
    hinted[k] = piece.hinted[by[k]];
    hints[k] = std::move(piece.hints[by[k]]);
  }
  piece.hinted = std::move(hinted);
  piece.hints = std::move(hints);
}

}  // namespace

Outcome Engine::assess_table(const StoreyTable& table, const WeightTable& weights,
                             BuildingColumns& out, StoreyColumns* storeys) {
  for (const RealColumn* c :
       {&table.height, &table.displacement, &table.acceleration, &table.area}) {
    check_column(*c, table.rows);
  }
  for (const RealColumn& c : weights.w) check_column(c, weights.buildings);
  if (table.rows > 0 && (table.storey == nullptr) == (table.storey_i64 == nullptr)) {
    throw std::invalid_argument("the storey numbers need exactly one of double and int64");
  }
  dmg::engine::Pool& pool = state_->pool;
  const std::function<bool()>& cancelled = state_->options.cancelled;
  const std::size_t buildings = weights.buildings;

  Grouping grouping{state_->table_starts, {}};
  if (!group_rows(pool, cancelled, table, buildings, grouping)) return Outcome::cancelled;

  // Cleared rather than made anew, so that a caller's columns reused call
  // after call keep their memory; the per-building ones are only sized
  // here, and each piece sets its own.
  out.collapsed.clear();
  out.failed.clear();
  out.failures.clear();
  out.hinted.clear();
  out.hints.clear();
  out.ok.resize(buildings);
  out.ratio.resize(buildings);
  out.result.resize(buildings * dmg::frreal_width);
  out.collapsed_at.resize(buildings + 1);
  out.collapsed_at[0] = 0;
  state_->table_scratch.resize(static_cast<std::size_t>(pool.threads()));
  Job job{
      table, weights, grouping, out, storeys, state_->table_scratch, {}, {}, state_->kernel_target};
  job.single_columns = table.height.f32 != nullptr && table.displacement.f32 != nullptr &&
                       table.acceleration.f32 != nullptr && table.area.f32 != nullptr;
  const std::function<bool(int)> ready = [&](int thread) { return job.make_scratch(thread); };
  const std::size_t pieces = pieces_of(buildings, piece_buildings);
  job.pieces.resize(pieces);
  // After a cancellation the pieces not begun are left as error rows.
  const auto stopped = [&] {
    for (std::size_t p = 0; p < pieces; ++p) {
      if (!job.pieces[p].blanked) job.blank_piece(p);
    }
    return Outcome::cancelled;
  };
  if (storeys != nullptr) {
    job.storey_at.assign(buildings + 1, 0);
    if (!pool.for_each(
            pieces, [&](int thread, std::size_t p) { job.check_piece(thread, p); }, cancelled,
            ready)) {
      return stopped();
    }
    for (std::size_t b = 0; b < buildings; ++b) job.storey_at[b + 1] += job.storey_at[b];
    const std::size_t rows = job.storey_at[buildings];
    clear_columns(*storeys);
    storeys->building.resize(rows);
    storeys->storey.resize(rows);
    storeys->drift_ratio.resize(rows);
    storeys->area_ratio.resize(rows);
    storeys->ranks.resize(rows * components);
    storeys->ratios.resize(rows * components);
  }
  if (!pool.for_each(
          pieces, [&](int thread, std::size_t p) { job.assess_piece(thread, p); }, cancelled,
          ready)) {
    return stopped();
  }

  // Collapses are many in a large portfolio: each piece's counts are summed
  // and its collapses go to their place in parallel, from where the pieces
  // before end; failures and hints are few and joined in turn.
  std::size_t collapses = 0;
  for (PieceOut& piece : job.pieces) {
    piece.collapsed_before = collapses;
    collapses += piece.collapsed.size();
  }
  out.collapsed.resize(collapses);
  pool.for_each(
      pieces,
      [&](int, std::size_t p) {
        const PieceOut& piece = job.pieces[p];
        const std::size_t from = p * piece_buildings,
                          to = std::min(buildings, from + piece_buildings);
        auto at = static_cast<std::int64_t>(piece.collapsed_before);
        for (std::size_t b = from; b < to; ++b) {
          at += out.collapsed_at[b + 1];
          out.collapsed_at[b + 1] = at;
        }
        std::copy(piece.collapsed.begin(), piece.collapsed.end(),
                  out.collapsed.begin() + static_cast<std::ptrdiff_t>(piece.collapsed_before));
      },
      nullptr);
  for (PieceOut& piece : job.pieces) {
    put_in_order(piece);
    append(out.failed, piece.failed);
    append(out.failures, piece.failures);
    append(out.hinted, piece.hinted);
    append(out.hints, piece.hints);
  }
  return Outcome::done;
}

}  // namespace dmgratio
