// The Python package's native part: numpy arrays to the engine's columns and
// its columns to numpy arrays and the few Python objects a result table
// needs. Every call that reads a file or assesses buildings runs with the GIL
// released and stops on Ctrl-C. Failures come back as values, not
// exceptions; the package's Python layer raises them as its own classes.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adopt.h"
#include "collapses.h"
#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"
#include "dmgratio/schema.h"
#include "interrupt.h"
#include "realisations.h"

namespace py = pybind11;

namespace {

using Floats = py::array_t<float, py::array::c_style>;
using Reals = py::array;  // float32 or float64, one-dimensional and contiguous

// A text of the library's as Python reads a file name: UTF-8, any other
// byte kept as os.fsdecode keeps it.
py::str text(const std::string& s) {
  // A byte that is not valid UTF-8, such as 0xFF, becomes the lone surrogate U+DCFF, which
  // os.fsencode turns back into the same byte. The decoder returns a new reference, and
  // reinterpret_steal takes it over without adding another.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<py::ssize_t>(s.size()), "surrogateescape"));
}

// (code, message, ((number, routine), ...), text) for the Python layer.
py::object diagnostic_tuple(const dmgratio::Diagnostic& d) {
  py::tuple statements(d.statements.size());
  for (std::size_t k = 0; k < d.statements.size(); ++k) {
    statements[k] = py::make_tuple(d.statements[k].number, d.statements[k].routine);
  }
  return py::make_tuple(text(d.code()), text(d.message), statements, text(d.text()));
}

// The values are copied, so the array may outlive the Result it came from, and writing to it
// leaves that Result as it was.
Floats floats(const float* values, py::ssize_t n) {
  Floats array(n);
  if (n > 0) std::memcpy(array.mutable_data(), values, sizeof(float) * n);
  return array;
}

// A building read or filled, its assessment when it has one, and its hints
// as the library words them.
struct Result {
  dmgratio::Building building;
  dmgratio::Assessment assessment;
  // Stays false for a building that read_path only read; assess_path and assess_arrays set it once
  // the assessment has been filled in.
  bool assessed = false;
  std::vector<std::string> hints;
};

py::bytes bytes_of(const void* data, std::size_t size) {
  return {static_cast<const char*>(data), size};
}

template <typename T>
void from_bytes(const py::bytes& b, T* into, std::size_t count) {
  // The length has to match exactly: nine floats must arrive as 36 bytes. It is checked before the
  // copy, since `into` is a fixed array that a longer text would overrun. T has to be a type that
  // may be copied as plain bytes.
  const std::string text = b;
  if (text.size() != sizeof(T) * count)
    throw py::value_error("a pickled dmgratio result is damaged");
  std::memcpy(into, text.data(), text.size());
}

// Every field by value, so that a result pickles and compares field by field
// (a struct's padding never enters).
py::tuple state_of(const Result& r) {
  const dmgratio::Building& b = r.building;
  const dmgratio::Assessment& a = r.assessment;
  const dmgratio::ReadHints& h = b.hints;
  // The arrays go out at their full fixed length, not cut at the building's n, so result_of_state
  // can ask for one known size for each. Raw bytes keep every bit of a float, which a decimal text
  // might not.
  constexpr std::size_t n = dmgratio::max_storeys;
  constexpr std::size_t nk = dmgratio::max_storeys * dmgratio::components;
  // The positions in this tuple are the pickle's format. result_of_state reads them back by index,
  // so an item added, dropped or moved here needs the same change there, along with its size
  // check.
  return py::make_tuple(
      b.n, bytes_of(b.heights, sizeof b.heights), bytes_of(b.displacements, sizeof b.displacements),
      bytes_of(b.accelerations, sizeof b.accelerations), bytes_of(b.areas, sizeof b.areas),
      bytes_of(b.weights, sizeof b.weights),
      py::make_tuple(h.trailing_count, bytes_of(h.trailing_records, sizeof h.trailing_records),
                     h.cut_count, h.first_cut_record),
      py::bytes(b.n_place), r.assessed,
      py::make_tuple(bytes_of(&a.ratio, sizeof a.ratio), py::bytes(a.result, 16), a.n,
                     a.collapsed_count, bytes_of(a.collapsed_storeys, sizeof(std::int32_t) * n),
                     bytes_of(a.area_ratios, sizeof(float) * n),
                     bytes_of(a.drift_ratios, sizeof(float) * n),
                     bytes_of(a.ratios, sizeof(float) * nk), bytes_of(a.ranks, nk)),
      py::cast(r.hints));
}

// The inverse of state_of. A wrong number of items or a byte text of the wrong length raises
// ValueError, and the half-filled Result is freed by its unique_ptr.
std::unique_ptr<Result> result_of_state(const py::tuple& s) {
  if (s.size() != 11) throw py::value_error("a pickled dmgratio result is damaged");
  auto r = std::make_unique<Result>();
  dmgratio::Building& b = r->building;
  dmgratio::Assessment& a = r->assessment;
  constexpr std::size_t n = dmgratio::max_storeys;
  constexpr std::size_t nk = dmgratio::max_storeys * dmgratio::components;
  b.n = s[0].cast<std::int32_t>();
  from_bytes(s[1], b.heights, n);
  from_bytes(s[2], b.displacements, n);
  from_bytes(s[3], b.accelerations, n);
  from_bytes(s[4], b.areas, n);
  from_bytes(s[5], b.weights, dmgratio::components);
  const py::tuple h = s[6];
  b.hints.trailing_count = h[0].cast<int>();
  from_bytes(h[1], b.hints.trailing_records, dmgratio::ReadHints::most_trailing);
  b.hints.cut_count = h[2].cast<long long>();
  b.hints.first_cut_record = h[3].cast<long long>();
  b.n_place = s[7].cast<std::string>();
  r->assessed = s[8].cast<bool>();
  const py::tuple t = s[9];
  from_bytes(t[0], &a.ratio, 1);
  from_bytes(t[1], a.result, 16);
  a.n = t[2].cast<std::int32_t>();
  a.collapsed_count = t[3].cast<int>();
  from_bytes(t[4], a.collapsed_storeys, n);
  from_bytes(t[5], a.area_ratios, n);
  from_bytes(t[6], a.drift_ratios, n);
  from_bytes(t[7], a.ratios, nk);
  from_bytes(t[8], a.ranks, nk);
  r->hints = s[10].cast<std::vector<std::string>>();
  return r;
}

py::tuple hints_of(const Result& r) {
  py::tuple t(r.hints.size());
  for (std::size_t k = 0; k < r.hints.size(); ++k) t[k] = text(r.hints[k]);
  return t;
}

// Component k of storey I, as the library keeps it, to the package's 9 x N.
template <typename T>
py::array_t<T> by_component(const T* values, int n) {
  py::array_t<T> array({dmgratio::components, n});
  auto out = array.template mutable_unchecked<2>();
  for (int I = 0; I < n; ++I) {
    // The library keeps a storey's nine values together, while the array has a row for each
    // component. Component 2 of storey index 1, both counted from 0, moves from values[11] to
    // out(2, 1).
    for (int k = 0; k < dmgratio::components; ++k) out(k, I) = values[I * dmgratio::components + k];
  }
  return array;
}

// Sets one of the two pointers and leaves the choice of type to whoever reads the column. Nothing
// is copied: the column points into the numpy array, which the caller must keep alive for as long
// as the column is used.
dmgratio::RealColumn real_column(const Reals& values) {
  dmgratio::RealColumn c;
  if (py::isinstance<py::array_t<float>>(values)) {
    c.f32 = static_cast<const float*>(values.data());
  } else if (py::isinstance<py::array_t<double>>(values)) {
    c.f64 = static_cast<const double*>(values.data());
  } else {
    throw py::type_error("values must be float32 or float64");
  }
  // The engine is given a bare pointer with no stride, so a slice such as a[::2], whose elements
  // are not adjacent, has to be refused here.
  if (values.ndim() != 1 || !(values.flags() & py::array::c_style)) {
    throw py::value_error("values must be one-dimensional and contiguous");
  }
  return c;
}

// The storey numbers as the engine takes them: int64 where they stand, as a
// table's integer column gives them; float64 otherwise (NaN where missing).
// `held` keeps a cast or contiguous copy alive.
void set_storeys(dmgratio::StoreyTable& table, const py::array& storey, py::array& held) {
  if (storey.ndim() != 1) throw py::value_error("storey numbers must be one-dimensional");
  if (py::isinstance<py::array_t<std::int64_t>>(storey)) {
    // An array that is already contiguous comes back as itself, and another as a contiguous copy.
    // The pointer stays good after the move into `held`, because moving the handle does not move
    // the data; without `held`, a copy would die at the end of this block.
    auto numbers = py::array_t<std::int64_t, py::array::c_style>::ensure(storey);
    table.storey_i64 = numbers.data();
    held = std::move(numbers);
  } else if (py::isinstance<py::array_t<double>>(storey)) {
    auto numbers = py::array_t<double, py::array::c_style>::ensure(storey);
    table.storey = numbers.data();
    held = std::move(numbers);
  } else {
    throw py::type_error("storey numbers must be int64 or float64");
  }
}

// The element as the engine's single precision: a float64 column is narrowed here, so a Building
// filled from it holds floats whichever type the caller passed.
float real_at(const dmgratio::RealColumn& c, std::size_t k) {
  return c.f32 != nullptr ? c.f32[k] : static_cast<float>(c.f64[k]);
}

// One data file through the engine, as a list of one.
struct OnePath final : dmgratio::PathSource {
  explicit OnePath(std::string p) : path(std::move(p)) {}
  bool next(std::string& into) override {
    // The path is handed out once; the second call answers false, which ends the list.
    if (given) return false;
    into = path;
    given = true;
    return true;
  }
  std::string path;
  bool given = false;
};

// The engine's row for the file at `path`, or the Python error of Ctrl-C.
dmgratio::FileRow file_row(const std::string& path) {
  // Declared outside the inner block because the callback fills it while the engine is at work,
  // and it has to outlive that engine. The row is copied, since the callback gets only a reference
  // to it.
  dmgratio::FileRow got;
  Interrupt interrupt;
  {
    // The GIL is released for this block alone. Its closing brace takes the GIL back, which has to
    // happen before the pending Python error is picked up below.
    py::gil_scoped_release unlocked;
    dmgratio::Engine engine(options(1, interrupt));
    OnePath paths(path);
    dmgratio::FileOptions o;
    o.storeys = true;
    engine.assess_files(paths, o, [&](const dmgratio::FileRow& row) {
      got = row;
      return true;
    });
  }
  if (interrupt.raised) throw py::error_already_set();
  return got;
}

// Answers with a pair in which one side is None: (diagnostic, None) for a failure, (None, Result)
// for a success. read_path and assess_arrays answer in the same form, so the Python layer can tell
// failures apart without an exception crossing over.
py::tuple assess_path(const py::bytes& name) {
  dmgratio::FileRow row = file_row(name);
  if (row.failure) return py::make_tuple(diagnostic_tuple(*row.failure), py::none());
  auto result = std::make_unique<Result>();
  result->building = row.building;
  result->assessment = row.assessment;
  result->assessed = true;
  result->hints = std::move(row.hints);
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

py::tuple read_path(const py::bytes& name) {
  const std::string path = name;
  // The file is assessed as well as read here, although only the reading is wanted, so a failure
  // in the row need not mean that the building could not be read.
  dmgratio::FileRow row = file_row(path);
  auto result = std::make_unique<Result>();
  if (row.failure) {
    // An input or output failure is returned as it stands, without opening the file a second time.
    if (row.failure->kind == dmgratio::FailureKind::input_output) {
      return py::make_tuple(diagnostic_tuple(*row.failure), py::none());
    }
    // The reading or only the assessment failed: the reader's own verdict.
    std::optional<dmgratio::Diagnostic> d;
    {
      // The second reading decides. If it succeeds, the first failure came from the assessment,
      // and the building now in result->building is returned as a good reading.
      py::gil_scoped_release unlocked;
      dmgratio::Assessor assessor;
      d = assessor.read_file(path.c_str(), result->building);
    }
    if (d) return py::make_tuple(diagnostic_tuple(*d), py::none());
  } else {
    result->building = row.building;
  }
  // No assessment is passed, so the hints are worded from the building alone, and `assessed` keeps
  // its false.
  result->hints = dmgratio::hint_texts(result->building, nullptr);
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

// One building through the engine, as a table of one: the same conversions,
// the same MISSING, REALOVF and storey counts as assess_table's.
py::tuple assess_arrays(const Reals& heights, const Reals& displacements,
                        const Reals& accelerations, const Reals& areas, const Reals& weights) {
  // Arrays of no storey or of more than 99 fail in the engine as a data file
  // with that N does.
  const py::ssize_t n = heights.size();
  dmgratio::StoreyTable table;
  table.rows = static_cast<std::size_t>(n);
  // Each row belongs to building 0, and the storeys are numbered from 1 in the order given: three
  // heights make codes 0, 0, 0 and storeys 1, 2, 3. These vectors must live until the engine is
  // done, as the table only points at them.
  std::vector<std::int64_t> codes(n, 0);
  std::vector<double> numbers(n);
  for (py::ssize_t k = 0; k < n; ++k) numbers[k] = static_cast<double>(k + 1);
  table.building = codes.data();
  table.storey = numbers.data();
  table.height = real_column(heights);
  table.displacement = real_column(displacements);
  table.acceleration = real_column(accelerations);
  table.area = real_column(areas);
  const dmgratio::RealColumn w = real_column(weights);
  dmgratio::WeightTable wt;
  wt.buildings = 1;
  // A weight table has a column for each component and a row for each building. With one building,
  // column k is one value long and starts at element k of the caller's array.
  for (int k = 0; k < dmgratio::components; ++k) {
    if (w.f32 != nullptr) wt.w[k].f32 = w.f32 + k;
    if (w.f64 != nullptr) wt.w[k].f64 = w.f64 + k;
  }
  dmgratio::BuildingColumns out;
  dmgratio::StoreyColumns storeys;
  Interrupt interrupt;
  {
    py::gil_scoped_release unlocked;
    dmgratio::Engine engine(options(1, interrupt));
    engine.assess_table(table, wt, out, &storeys);
  }
  if (interrupt.raised) throw py::error_already_set();
  // This return must stay ahead of the copies below. A storey count the engine refuses leaves
  // here, and so never reaches the loops that write into the fixed arrays of Building.
  if (!out.failures.empty()) {
    return py::make_tuple(diagnostic_tuple(out.failures.front()), py::none());
  }
  auto result = std::make_unique<Result>();
  dmgratio::Building& b = result->building;
  b.n = static_cast<std::int32_t>(n);
  for (py::ssize_t I = 0; I < n; ++I) {
    b.heights[I] = real_at(table.height, I);
    b.displacements[I] = real_at(table.displacement, I);
    b.accelerations[I] = real_at(table.acceleration, I);
    b.areas[I] = real_at(table.area, I);
  }
  for (int k = 0; k < dmgratio::components; ++k) b.weights[k] = real_at(w, k);
  dmgratio::Assessment& a = result->assessment;
  a.n = b.n;
  a.ratio = out.ratio[0];
  std::memcpy(a.result, out.result.data(), 16);
  // Building b's collapses lie between collapsed_at[b] and collapsed_at[b + 1]. With a single
  // building, offsets 0 and 2 mean two collapsed storeys.
  a.collapsed_count = static_cast<int>(out.collapsed_at[1] - out.collapsed_at[0]);
  std::copy(out.collapsed.begin(), out.collapsed.end(), a.collapsed_storeys);
  std::copy(storeys.drift_ratio.begin(), storeys.drift_ratio.end(), a.drift_ratios);
  std::copy(storeys.area_ratio.begin(), storeys.area_ratio.end(), a.area_ratios);
  std::copy(storeys.ratios.begin(), storeys.ratios.end(), a.ratios);
  std::copy(storeys.ranks.begin(), storeys.ranks.end(), a.ranks);
  result->assessed = true;
  // The outer list has an entry only for a building with hints, so it is either empty or holds
  // this one building's.
  if (!out.hints.empty()) result->hints = out.hints.front();
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

// The result's object columns as the rows of one object array, in the
// schema's order, so that the table holds them as one block: pandas
// concatenates a frame of many one-column blocks far more slowly, and so do
// Dask's partitions joined. `row(name)` is one column's items, set from new
// references.
class ObjectBlock {
 public:
  explicit ObjectBlock(py::ssize_t size)
      : size_(size),
        array_(py::module_::import("numpy").attr("empty")(
            py::make_tuple(static_cast<py::ssize_t>(names().size()), size),
            py::arg("dtype") = "object")) {}

  // The object columns: every column of the schema but the ratio.
  static std::vector<std::string_view> names() {
    // Schema order decides the rows of the block. The module exports the same list as
    // `object_columns`, so the Python side can match rows to names without a list of its own.
    std::vector<std::string_view> v;
    for (const std::string_view c : dmgratio::building_columns) {
      if (c != "ratio") v.push_back(c);
    }
    return v;
  }

  // A bare pointer into the block's memory that holds no reference to the array, so a Row must not
  // be used after its ObjectBlock is gone.
  class Row {
   public:
    Row(PyObject** items, py::ssize_t size, const py::object& fill) : items_(items) {
      // Every cell is given the fill at the start, so later code has to write only the cells that
      // differ.
      for (py::ssize_t k = 0; k < size; ++k) set(k, fill);
    }
    // Takes over the caller's reference and drops the one the cell held, so a cell may be set
    // repeatedly without a leak. A null stands for a failed Python call whose error is already
    // set, which lets callers pass the result of a C API call straight in.
    void set(py::ssize_t k, PyObject* owned) {
      if (owned == nullptr) throw py::error_already_set();
      Py_XDECREF(items_[k]);
      items_[k] = owned;
    }
    // For an object that many cells share: each cell owns a reference of its own, hence the
    // increment before the pointer is handed on.
    void set(py::ssize_t k, const py::object& shared) { set(k, shared.inc_ref().ptr()); }

   private:
    PyObject** items_;
  };

  Row row(std::string_view name, const py::object& fill) {
    const auto all = names();
    const auto at = std::find(all.begin(), all.end(), name) - all.begin();
    if (at == static_cast<std::ptrdiff_t>(all.size())) throw std::logic_error("no such column");
    // The rows lie one after another, so with five buildings the row at index 2 starts at item 10.
    return {static_cast<PyObject**>(array_.mutable_data()) + at * size_, size_, fill};
  }
  py::array& array() { return array_; }

 private:
  py::ssize_t size_;
  py::array array_;
};

// An ASCII text, as a result field is, made without decoding.
PyObject* ascii(const char* text, py::ssize_t size) {
  // A maximum character of 127 asks for the ASCII form, one byte to a character, so the text must
  // hold no byte above 127. The memory is filled before anyone else sees the string.
  PyObject* s = PyUnicode_New(size, 127);
  if (s != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(s), text, static_cast<std::size_t>(size));
  return s;
}

// Every building of a long table: `codes` numbers each row's building in
// order of first appearance; `weights` are nine columns a building;
// `present` says which buildings have weights (None: all).
py::dict assess_table(py::array_t<std::int64_t, py::array::c_style> codes, py::ssize_t buildings,
                      const py::array& storey, const Reals& height, const Reals& displacement,
                      const Reals& acceleration, const Reals& area,
                      const std::vector<Reals>& weights, const py::object& present,
                      std::uint64_t threads, bool per_storey, const py::object& na) {
  dmgratio::StoreyTable table;
  table.rows = static_cast<std::size_t>(codes.size());
  // The engine takes one row count for the whole table, so a shorter column would be read past its
  // end. The lengths are therefore compared before any pointer is taken.
  for (const py::ssize_t size :
       {storey.size(), height.size(), displacement.size(), acceleration.size(), area.size()}) {
    if (size != codes.size()) throw py::value_error("the table's columns differ in length");
  }
  table.building = codes.data();
  py::array storey_held;
  set_storeys(table, storey, storey_held);
  table.height = real_column(height);
  table.displacement = real_column(displacement);
  table.acceleration = real_column(acceleration);
  table.area = real_column(area);
  // The codes serve as indexes into the columns kept for each building, so each one is checked
  // while an error can still be raised as a Python exception, before the GIL is released.
  const std::int64_t* code = codes.data();
  for (std::size_t r = 0; r < table.rows; ++r) {
    if (code[r] < 0 || code[r] >= buildings) {
      throw py::value_error("a building number is outside the buildings");
    }
  }
  dmgratio::WeightTable wt;
  wt.buildings = static_cast<std::size_t>(buildings);
  if (weights.size() != dmgratio::components) throw py::value_error("nine weight columns");
  for (int k = 0; k < dmgratio::components; ++k) {
    if (weights[k].size() != buildings) throw py::value_error("a weight column's length");
    wt.w[k] = real_column(weights[k]);
  }
  // Declared outside the branch because wt.present points into it, and the engine reads it later.
  py::array_t<std::uint8_t, py::array::c_style> has;
  if (!present.is_none()) {
    has = present.cast<py::array_t<std::uint8_t, py::array::c_style>>();
    if (has.size() != buildings) throw py::value_error("present's length");
    wt.present = has.data();
  }

  dmgratio::BuildingColumns out;
  dmgratio::StoreyColumns storeys;
  Interrupt interrupt;
  {
    py::gil_scoped_release unlocked;
    dmgratio::Engine engine(options(threads, interrupt));
    engine.assess_table(table, wt, out, per_storey ? &storeys : nullptr);
  }
  // Looked at before any output is used, since an interrupted run may have left the columns
  // incomplete.
  if (interrupt.raised) throw py::error_already_set();

  // The Python objects: shared ones wherever a cell is absent or alike, a new
  // one only where a row has a value of its own.
  const py::str ok("ok"), error("error");
  // Despite its name this is an empty tuple, not None. It is what the collapse and hint cells show
  // when there is nothing to list.
  const py::tuple none;
  CollapseTuples collapses;
  ObjectBlock block(buildings);
  // The fills describe a building that passed with no collapse and no hint; the loops below
  // overwrite the rest. A failed building keeps `na` as its result, and a good one keeps `na` as
  // its code, statements and message.
  ObjectBlock::Row status = block.row("status", ok), result = block.row("result", na),
                   collapsed = block.row("collapsed_storeys", none),
                   code_column = block.row("code", na), statements = block.row("statements", na),
                   message = block.row("message", na), hints = block.row("hints", none);
  // Ctrl-C is looked at every so many rows, as the engine looks between pieces.
  const auto interrupted = [](std::size_t k) {
    // Checking for signals on each row would slow the loop, so it is done at rows 0, 65536, 131072
    // and so on. A handler that raised has set the Python error already.
    if (k % 65536 == 0 && PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
  for (py::ssize_t b = 0; b < buildings; ++b) {
    interrupted(static_cast<std::size_t>(b));
    if (out.ok[b] != 0) {
      // Results stand in one text of 16 characters a building, with no separator between them.
      // Leading blanks are skipped, so twelve blanks and "0.25" give the cell "0.25"; a field of
      // nothing but blanks gives an empty text.
      const char* field = &out.result[static_cast<std::size_t>(b) * 16];
      const char* end = field + 16;
      while (field < end && *field == ' ') ++field;
      result.set(b, ascii(field, end - field));
    }
    // With offsets 0, 2, 2, 3, building 0 has two collapsed storeys, building 1 none and building
    // 2 one. Where there are none, the shared empty tuple stays in place.
    const std::int64_t from = out.collapsed_at[b], to = out.collapsed_at[b + 1];
    if (from != to) {
      collapsed.set(b, collapses.tuple(&out.collapsed[from], static_cast<std::size_t>(to - from)));
    }
  }
  // The failures are kept as a sparse list: failures[k] belongs to building failed[k], not to
  // building k. The hints below follow the same pattern with `hinted`.
  for (std::size_t k = 0; k < out.failed.size(); ++k) {
    interrupted(k);
    const py::ssize_t b = out.failed[k];
    const dmgratio::Diagnostic& d = out.failures[k];
    status.set(b, error);
    code_column.set(b, text(d.code()));
    message.set(b, text(d.message));
    // The table keeps only the statement numbers, in the diagnostic's order; the routine names are
    // dropped, which is why csv_buildings rebuilds its statements with empty ones.
    std::vector<std::int32_t> numbers;
    for (const dmgratio::Statement& s : d.statements) numbers.push_back(s.number);
    statements.set(b, int_tuple(numbers.data(), numbers.size()));
  }
  for (std::size_t k = 0; k < out.hinted.size(); ++k) {
    interrupted(k);
    py::tuple list(out.hints[k].size());
    for (std::size_t j = 0; j < out.hints[k].size(); ++j) list[j] = text(out.hints[k][j]);
    PyObject_GC_UnTrack(list.ptr());  // texts make no cycle either
    hints.set(out.hinted[k], list);
  }
  py::dict d;
  d["objects"] = block.array();
  // adopt moves the vector out, so out.ratio is not to be read after this line. The array then
  // frees the memory itself when Python is done with it.
  d["ratio"] = adopt(std::move(out.ratio), {buildings});
  if (per_storey) {
    const auto rows = static_cast<py::ssize_t>(storeys.building.size());
    const auto k = static_cast<py::ssize_t>(dmgratio::components);
    d["s_building"] = adopt(std::move(storeys.building), {rows});
    d["s_storey"] = adopt(std::move(storeys.storey), {rows});
    d["s_drift"] = adopt(std::move(storeys.drift_ratio), {rows});
    d["s_area"] = adopt(std::move(storeys.area_ratio), {rows});
    // Here a storey is a row of nine values, as the engine lays them out, and not the 9 x N that
    // by_component makes for a single Result.
    d["s_ranks"] = adopt(std::move(storeys.ranks), {rows, k});
    d["s_ratios"] = adopt(std::move(storeys.ratios), {rows, k});
  }
  return d;
}

// The kind whose code a table holds.
dmgratio::FailureKind kind_of(const std::string& code) {
  // Tries the kinds in turn from value 0 up to `weights`, comparing codes. A kind whose value lies
  // above `weights` would not be found, so the bound has to move if one is added after it.
  for (int k = 0; k <= static_cast<int>(dmgratio::FailureKind::weights); ++k) {
    dmgratio::Diagnostic d{static_cast<dmgratio::FailureKind>(k), {}, {}};
    if (code == d.code()) return d.kind;
  }
  throw py::value_error("no diagnostic has the code " + code);
}

// A package table as dmgratio-batch's CSV, written by the schema's own rows:
// the cells are taken back into an assessment and a diagnostic.
py::bytes csv_buildings(const std::string& key, const py::list& keys, const py::list& status,
                        const py::list& result, const Floats& ratio, const py::list& collapsed,
                        const py::list& code, const py::list& statements, const py::list& message,
                        const py::list& hints) {
  std::string out = dmgratio::building_header(key);
  const auto count = static_cast<py::ssize_t>(keys.size());
  // One assessment and one diagnostic serve all the rows, so what a row does not set is left over
  // from an earlier one. The steps below reset or bypass such leftovers.
  auto a = std::make_unique<dmgratio::Assessment>();
  dmgratio::Diagnostic d;
  std::vector<std::string> texts;
  for (py::ssize_t b = 0; b < count; ++b) {
    const bool is_ok = status[b].cast<std::string>() == "ok";
    std::fill(std::begin(a->result), std::end(a->result), '\0');
    if (is_ok) {
      const std::string field = result[b].cast<std::string>();
      if (field.size() > 16) throw py::value_error("a result longer than 16 characters");
      // Puts back the blanks that assess_table stripped: "0.25" becomes twelve blanks and four
      // characters. The length test above keeps the subtraction from wrapping round.
      std::memset(a->result, ' ', 16 - field.size());
      std::memcpy(a->result + 16 - field.size(), field.data(), field.size());
      a->ratio = ratio.at(b);
    }
    const py::tuple storeys = collapsed[b];
    // The count is kept in full, while the copy stops at the room in the fixed array.
    a->collapsed_count = static_cast<int>(storeys.size());
    for (int k = 0; k < a->collapsed_count && k < dmgratio::max_storeys; ++k) {
      a->collapsed_storeys[k] = storeys[k].cast<std::int32_t>();
    }
    if (!is_ok) {
      d.kind = kind_of(code[b].cast<std::string>());
      d.message = message[b].cast<std::string>();
      d.statements.clear();
      for (const py::handle s : py::tuple(statements[b]))
        d.statements.push_back({s.cast<int>(), ""});
    }
    texts = hints[b].cast<std::vector<std::string>>();
    // A good row passes no diagnostic, since `d` may still hold the failure of an earlier row.
    dmgratio::append_building_row(out, keys[b].cast<std::string>(), a.get(), is_ok ? nullptr : &d,
                                  texts);
  }
  return py::bytes(out);
}

py::bytes csv_storeys(const std::string& key, const py::list& keys,
                      py::array_t<std::int32_t, py::array::c_style> storey, const Floats& drift,
                      const Floats& area, py::array_t<std::int8_t, py::array::c_style> ranks,
                      const Floats& ratios) {
  std::string out = dmgratio::storeys_header(key);
  dmgratio::StoreyColumns s;
  const auto rows = static_cast<std::size_t>(keys.size());
  // The building numbers are placeholders: each row is named by its key, which is passed to
  // append_storey_row separately.
  s.building.resize(rows, 0);
  s.storey.assign(storey.data(), storey.data() + rows);
  s.drift_ratio.assign(drift.data(), drift.data() + rows);
  s.area_ratio.assign(area.data(), area.data() + rows);
  // Ranks and ratios hold nine values a storey, so rows * components elements are taken, in the
  // storey-by-storey layout that assess_table returns.
  s.ranks.assign(ranks.data(), ranks.data() + rows * dmgratio::components);
  s.ratios.assign(ratios.data(), ratios.data() + rows * dmgratio::components);
  for (std::size_t r = 0; r < rows; ++r) {
    dmgratio::append_storey_row(out, keys[r].cast<std::string>(), s, r);
  }
  return py::bytes(out);
}

// Integer keys in non-decreasing order, as a sorted table holds them,
// numbered by where they change: each row's code, and the first row of each
// building. None when a key decreases somewhere.
py::object number_sorted(py::array_t<std::int64_t, py::array::c_style> keys) {
  const std::int64_t* key = keys.data();
  const auto rows = static_cast<std::size_t>(keys.size());
  py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(rows));
  std::int64_t* code = codes.mutable_data();
  std::vector<std::int64_t> firsts;
  bool sorted = true;
  {
    // The loop touches raw memory and a C++ vector only, so other Python threads can run during
    // it. The array objects themselves stay alive as this function's own references.
    py::gil_scoped_release unlocked;
    std::int64_t at = 0;
    // Row 0 opens building 0 without a comparison, and the loop can then always look back one row.
    // An empty table skips this and gives two empty arrays.
    if (rows > 0) {
      firsts.push_back(0);
      code[0] = 0;
    }
    for (std::size_t r = 1; r < rows; ++r) {
      // Keys 5, 5, 8 give the codes 0, 0, 1 and the first rows 0, 2. A fall, as in 5, 8, 5, ends
      // the loop at once, and the partly filled codes are dropped in favour of None.
      if (key[r] != key[r - 1]) {
        if (key[r] < key[r - 1]) {
          sorted = false;
          break;
        }
        ++at;
        firsts.push_back(static_cast<std::int64_t>(r));
      }
      code[r] = at;
    }
  }
  if (!sorted) return py::none();
  const auto count = static_cast<py::ssize_t>(firsts.size());
  return py::make_tuple(codes, adopt(std::move(firsts), {count}));
}

// For the benchmark: seconds the engine alone takes over a table, columns to
// columns, with no Python object made.
double engine_seconds(py::array_t<std::int64_t, py::array::c_style> codes, py::ssize_t buildings,
                      const py::array& storey, const Reals& height, const Reals& displacement,
                      const Reals& acceleration, const Reals& area,
                      const std::vector<Reals>& weights, std::uint64_t threads) {
  dmgratio::StoreyTable table;
  table.rows = static_cast<std::size_t>(codes.size());
  table.building = codes.data();
  py::array storey_held;
  set_storeys(table, storey, storey_held);
  table.height = real_column(height);
  table.displacement = real_column(displacement);
  table.acceleration = real_column(acceleration);
  table.area = real_column(area);
  dmgratio::WeightTable wt;
  wt.buildings = static_cast<std::size_t>(buildings);
  for (int k = 0; k < dmgratio::components; ++k) wt.w[k] = real_column(weights.at(k));
  // Held to the end of the function, unlike elsewhere. Locals die in reverse order, so the engine
  // and its columns go first, the GIL comes back next, and only then is the Python reference in
  // storey_held dropped.
  py::gil_scoped_release unlocked;
  dmgratio::EngineOptions o;
  o.threads = dmgratio::capped_threads(threads);
  dmgratio::Engine engine(o);
  dmgratio::BuildingColumns out;
  // Started after the engine has been built, so that setting it up is not counted.
  const auto start = std::chrono::steady_clock::now();
  engine.assess_table(table, wt, out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For the tests: the tuples a table's rows get for these collapses, made
// by one CollapseTuples in turn.
py::list collapse_tuples(const std::vector<std::vector<std::int32_t>>& rows) {
  CollapseTuples shared;
  py::list out;
  for (const auto& storeys : rows) {
    PyObject* t = shared.tuple(storeys.data(), storeys.size());
    if (t == nullptr) throw py::error_already_set();
    // The reference that tuple() returned passes to a temporary object, and the list takes one of
    // its own. `shared` keeps a further one for each set it holds until it is destroyed.
    out.append(py::reinterpret_steal<py::object>(t));
  }
  return out;
}

// Takes anything with a size and an index whose items convert to std::string, so the schema's
// column lists and the vector from ObjectBlock::names() share it.
py::tuple names(const auto& columns) {
  py::tuple t(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) t[k] = py::str(std::string(columns[k]));
  return t;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "dmgratio's engine on numpy arrays";
  m.attr("__version__") = dmgratio::version();
  m.attr("max_storeys") = dmgratio::max_storeys;
  m.attr("result_columns") = names(dmgratio::building_columns);
  m.attr("storey_result_columns") = names(dmgratio::storey_columns);
  m.attr("building_key") = std::string(dmgratio::building_key);
  m.attr("object_columns") = names(ObjectBlock::names());

  // No constructor is bound, so Python gets a Result from the functions below or from a pickle.
  // The array properties build a new array at each access.
  py::class_<Result>(m, "Result")
      .def_property_readonly("n", [](const Result& r) { return r.building.n; })
      .def_property_readonly(
          "heights", [](const Result& r) { return floats(r.building.heights, r.building.n); })
      .def_property_readonly(
          "displacements",
          [](const Result& r) { return floats(r.building.displacements, r.building.n); })
      .def_property_readonly(
          "accelerations",
          [](const Result& r) { return floats(r.building.accelerations, r.building.n); })
      .def_property_readonly("areas",
                             [](const Result& r) { return floats(r.building.areas, r.building.n); })
      .def_property_readonly(
          "weights",
          [](const Result& r) { return floats(r.building.weights, dmgratio::components); })
      .def_property_readonly("hints", &hints_of)
      .def_property_readonly("ratio", [](const Result& r) { return r.assessment.ratio; })
      .def_property_readonly("result",
                             [](const Result& r) { return std::string(r.assessment.result); })
      .def_property_readonly("collapsed_storeys",
                             [](const Result& r) {
                               // int_tuple returns a new reference, so it is taken over as it is;
                               // borrowing it instead would leak a tuple at each access.
                               return py::reinterpret_steal<py::tuple>(int_tuple(
                                   r.assessment.collapsed_storeys,
                                   static_cast<std::size_t>(r.assessment.collapsed_count)));
                             })
      .def_property_readonly(
          "drift_ratios",
          [](const Result& r) { return floats(r.assessment.drift_ratios, r.assessment.n); })
      .def_property_readonly(
          "area_ratios",
          [](const Result& r) { return floats(r.assessment.area_ratios, r.assessment.n); })
      .def_property_readonly(
          "ratios",
          [](const Result& r) { return by_component(r.assessment.ratios, r.assessment.n); })
      .def_property_readonly(
          "ranks", [](const Result& r) { return by_component(r.assessment.ranks, r.assessment.n); })
      .def("state", &state_of)
      .def("log",
           [](const Result& r) {
             // The log is written again on request: most callers never look at it.
             dmgratio::Assessor assessor;
             // The repeated assessment goes into a scratch object, so asking for the log leaves
             // the Result unchanged. The log is decoded as Latin-1, in which every byte stands for
             // a character, so the decoding cannot fail on its content.
             auto again = std::make_unique<dmgratio::Assessment>();
             std::string log;
             assessor.assess(r.building, *again, &log);
             return py::reinterpret_steal<py::str>(
                 PyUnicode_DecodeLatin1(log.data(), static_cast<py::ssize_t>(log.size()), nullptr));
           })
      .def(py::pickle(&state_of, &result_of_state));

  // The functions are bound without argument names, so Python must pass their arguments by
  // position, and a change of order in a signature above changes the call.
  m.def("assess", &assess_arrays);
  m.def("read_file", &read_path);
  m.def("assess_file", &assess_path);
  m.def("assess_table", &assess_table);
  m.def("csv_buildings", &csv_buildings);
  m.def("csv_storeys", &csv_storeys);
  m.def("available_cpus", &dmgratio::available_cpus);
  m.def("capped_threads", &dmgratio::capped_threads);
  m.def("number_sorted", &number_sorted);
  m.def("_engine_seconds", &engine_seconds);
  m.def("_collapse_tuples", &collapse_tuples);
  m.attr("_collapse_sets_shared") = CollapseTuples::most;
  bind_realisations(m);
}
