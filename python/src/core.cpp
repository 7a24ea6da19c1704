// The Python package's native part: the library's calls on numpy arrays.
// Failures come back as values, not exceptions; the package's Python layer
// raises them as its own error classes.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace py = pybind11;

namespace {

using Floats = py::array_t<float, py::array::c_style>;

// (code, message, ((number, routine), ...)) for the Python layer.
py::object diagnostic_tuple(const std::optional<dmgratio::Diagnostic>& d) {
  if (!d) return py::none();
  py::tuple statements(d->statements.size());
  for (std::size_t k = 0; k < d->statements.size(); ++k) {
    statements[k] = py::make_tuple(d->statements[k].number, d->statements[k].routine);
  }
  return py::make_tuple(d->code(), d->message, statements, d->text());
}

Floats floats(const float* values, py::ssize_t n) {
  Floats array(n);
  if (n > 0) std::memcpy(array.mutable_data(), values, sizeof(float) * n);
  return array;
}

// A building read or filled, and its assessment when it has one.
struct Result {
  dmgratio::Building building;
  dmgratio::Assessment assessment;
  bool assessed = false;
};

// The reader's own verdict on a building of more than 99 storeys, so that
// arrays that long fail exactly as a data file with that N does.
dmgratio::Diagnostic too_many_storeys(dmgratio::Assessor& assessor, py::ssize_t n) {
  std::string text = std::to_string(n) + "\n";
  for (int k = 0; k < dmgratio::max_storeys; ++k) text += "0 ";
  dmgratio::Building scratch;
  std::optional<dmgratio::Diagnostic> d = assessor.read_bytes(text, scratch, "arrays");
  // Arrays have no file and record to point at: the made-up text's place goes.
  const std::string place = "arrays:1: ";
  if (d->message.rfind(place, 0) == 0) d->message.erase(0, place.size());
  return std::move(*d);
}

void fill(float* into, const Floats& from) {
  if (from.size() > 0) std::memcpy(into, from.data(), sizeof(float) * from.size());
}

py::tuple assess_arrays(const Floats& heights, const Floats& displacements,
                        const Floats& accelerations, const Floats& areas, const Floats& weights) {
  dmgratio::Assessor assessor;
  const py::ssize_t n = heights.size();
  if (n > dmgratio::max_storeys) {
    return py::make_tuple(diagnostic_tuple(too_many_storeys(assessor, n)), py::none());
  }
  auto result = std::make_unique<Result>();
  dmgratio::Building& b = result->building;
  b.n = static_cast<std::int32_t>(n);
  fill(b.heights, heights);
  fill(b.displacements, displacements);
  fill(b.accelerations, accelerations);
  fill(b.areas, areas);
  fill(b.weights, weights);
  std::optional<dmgratio::Diagnostic> d = assessor.assess(b, result->assessment);
  if (d) return py::make_tuple(diagnostic_tuple(d), py::none());
  result->assessed = true;
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

py::tuple read_path(const std::string& path) {
  dmgratio::Assessor assessor;
  auto result = std::make_unique<Result>();
  std::optional<dmgratio::Diagnostic> d = assessor.read_file(path.c_str(), result->building);
  if (d) return py::make_tuple(diagnostic_tuple(d), py::none());
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

py::tuple assess_result(const Result& read) {
  dmgratio::Assessor assessor;
  auto result = std::make_unique<Result>();
  result->building = read.building;
  std::optional<dmgratio::Diagnostic> d = assessor.assess(result->building, result->assessment);
  if (d) return py::make_tuple(diagnostic_tuple(d), py::none());
  result->assessed = true;
  return py::make_tuple(py::none(), py::cast(std::move(result)));
}

py::tuple hints_of(const Result& r) {
  const std::vector<std::string> hints =
      dmgratio::hint_texts(r.building, r.assessed ? &r.assessment : nullptr);
  py::tuple t(hints.size());
  for (std::size_t k = 0; k < hints.size(); ++k) t[k] = py::str(hints[k]);
  return t;
}

// Component k of storey I, as the library keeps it, to the package's 9 x N.
template <typename T>
py::array_t<T> by_component(const T* values, int n) {
  py::array_t<T> array({dmgratio::components, n});
  auto out = array.template mutable_unchecked<2>();
  for (int I = 0; I < n; ++I) {
    for (int k = 0; k < dmgratio::components; ++k) out(k, I) = values[I * dmgratio::components + k];
  }
  return array;
}

// Many buildings in one call: the rows of a long table, already numbered by
// building (in order of first appearance) and converted to float32 by the
// Python layer. The work runs without the GIL on `threads` threads, each with
// its own Assessor; only the Python objects of the results are made with it.
struct Table {
  py::ssize_t rows = 0;
  py::ssize_t buildings = 0;
  const std::int64_t* building = nullptr;
  const double* storey = nullptr;
  const float* height = nullptr;
  const float* displacement = nullptr;
  const float* acceleration = nullptr;
  const float* area = nullptr;
  const float* weights = nullptr;  // 9 a building
  const bool* has_weights = nullptr;
};

// One building's outcome; its storeys' values go to the per-storey arrays.
struct Row {
  bool ok = false;
  float ratio = NAN;
  char result[17] = {};
  std::unique_ptr<dmgratio::Diagnostic> failure;
  std::vector<std::string> hints;
};

struct Storeys {
  std::vector<float> drift, area, ratios;
  std::vector<std::int8_t> ranks, collapsed;
};

std::unique_ptr<dmgratio::Diagnostic> table_failure(dmgratio::FailureKind kind,
                                                    std::string message) {
  auto d = std::make_unique<dmgratio::Diagnostic>();
  d->kind = kind;
  d->message = std::move(message);
  return d;
}

std::string storey_text(double s) {
  if (s == std::floor(s) && std::fabs(s) < 1e15) return std::to_string(static_cast<long long>(s));
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", s);
  return text;
}

// Places the building's rows by storey number, or says why they are not
// exactly storeys 1 to N. `slot` has room for N rows. The building's rows are
// rows[0..n), or first..first+n when `rows` is null.
std::unique_ptr<dmgratio::Diagnostic> place_storeys(const Table& t, const std::int64_t* rows,
                                                    py::ssize_t first, int n, std::int64_t* slot) {
  std::fill(slot, slot + n, -1);
  for (int k = 0; k < n; ++k) {
    const std::int64_t r = rows != nullptr ? rows[k] : first + k;
    const double s = t.storey[r];
    if (std::isnan(s))
      return table_failure(dmgratio::FailureKind::missing, "a storey number is missing");
    if (s != std::floor(s) || s < 1 || s > n) {
      return table_failure(dmgratio::FailureKind::storeys,
                           "storey " + storey_text(s) + " is not one of 1 to " + std::to_string(n) +
                               " (the building has " + std::to_string(n) + " rows)");
    }
    std::int64_t& at = slot[static_cast<int>(s) - 1];
    if (at >= 0)
      return table_failure(dmgratio::FailureKind::storeys,
                           "storey " + storey_text(s) + " appears twice");
    at = r;
  }
  return nullptr;
}

// A worker's own building and assessment, reused: only storeys 1 to N of a
// building are ever looked at, so nothing needs clearing between buildings.
struct Scratch {
  dmgratio::Assessor assessor;
  dmgratio::Building building;
  dmgratio::Assessment assessment;
};

void assess_one(const Table& t, py::ssize_t b, const std::int64_t* rows, int n,
                py::ssize_t first_storey, Scratch& scratch, Row& row, Storeys& out) {
  dmgratio::Assessor& assessor = scratch.assessor;
  if (n > dmgratio::max_storeys) {
    row.failure = std::make_unique<dmgratio::Diagnostic>(too_many_storeys(assessor, n));
    return;
  }
  std::int64_t slot[dmgratio::max_storeys];
  row.failure = place_storeys(t, rows, first_storey, n, slot);
  if (row.failure) return;
  dmgratio::Building& building = scratch.building;
  building.n = n;
  const char* const names[] = {"height", "displacement", "acceleration", "area"};
  for (int I = 1; I <= n; ++I) {
    const std::int64_t r = slot[I - 1];
    const float values[] = {t.height[r], t.displacement[r], t.acceleration[r], t.area[r]};
    for (int c = 0; c < 4; ++c) {
      if (std::isnan(values[c])) {
        row.failure = table_failure(dmgratio::FailureKind::missing,
                                    "storey " + std::to_string(I) + " has no " + names[c]);
        return;
      }
    }
    building.heights[I - 1] = values[0];
    building.displacements[I - 1] = values[1];
    building.accelerations[I - 1] = values[2];
    building.areas[I - 1] = values[3];
  }
  if (!t.has_weights[b]) {
    row.failure =
        table_failure(dmgratio::FailureKind::weights, "the building has no row in the weights");
    return;
  }
  for (int k = 0; k < dmgratio::components; ++k) {
    const float w = t.weights[b * dmgratio::components + k];
    if (std::isnan(w)) {
      row.failure = table_failure(dmgratio::FailureKind::missing,
                                  "weight w" + std::to_string(k + 1) + " has no value");
      return;
    }
    building.weights[k] = w;
  }
  dmgratio::Assessment& a = scratch.assessment;
  std::optional<dmgratio::Diagnostic> d = assessor.assess(building, a);
  if (d) {
    row.failure = std::make_unique<dmgratio::Diagnostic>(std::move(*d));
    row.hints = dmgratio::hint_texts(building, nullptr);
    return;
  }
  row.ok = true;
  row.ratio = a.ratio;
  std::memcpy(row.result, a.result, sizeof row.result);
  row.hints = dmgratio::hint_texts(building, &a);
  const py::ssize_t at = first_storey;
  for (int k = 0; k < a.collapsed_count; ++k) out.collapsed[at + a.collapsed_storeys[k] - 1] = 1;
  if (out.drift.empty()) return;
  std::memcpy(&out.drift[at], a.drift_ratios, sizeof(float) * n);
  std::memcpy(&out.area[at], a.area_ratios, sizeof(float) * n);
  std::memcpy(&out.ratios[at * dmgratio::components], a.ratios,
              sizeof(float) * n * dmgratio::components);
  std::memcpy(&out.ranks[at * dmgratio::components], a.ranks, n * dmgratio::components);
}

// An object array whose items are set from new references.
class Objects {
 public:
  explicit Objects(py::ssize_t size)
      : array_(py::module_::import("numpy").attr("empty")(size, py::arg("dtype") = "object")) {}
  void set(py::ssize_t k, PyObject* owned) {
    PyObject** items = static_cast<PyObject**>(array_.mutable_data());
    Py_XDECREF(items[k]);
    items[k] = owned;
  }
  void set(py::ssize_t k, const py::object& shared) { set(k, shared.inc_ref().ptr()); }
  py::array& array() { return array_; }

 private:
  py::array array_;
};

py::dict assess_table(py::array_t<std::int64_t, py::array::c_style> building,
                      py::array_t<double, py::array::c_style> storey, const Floats& height,
                      const Floats& displacement, const Floats& acceleration, const Floats& area,
                      py::ssize_t buildings, const Floats& weights,
                      py::array_t<bool, py::array::c_style> has_weights, int threads,
                      bool per_storey) {
  Table t;
  t.rows = building.size();
  t.buildings = buildings;
  for (const py::ssize_t size :
       {storey.size(), height.size(), displacement.size(), acceleration.size(), area.size()}) {
    if (size != t.rows) throw py::value_error("the table's columns differ in length");
  }
  if (weights.size() != buildings * dmgratio::components || has_weights.size() != buildings) {
    throw py::value_error("the weights do not match the buildings");
  }
  t.building = building.data();
  t.storey = storey.data();
  t.height = height.data();
  t.displacement = displacement.data();
  t.acceleration = acceleration.data();
  t.area = area.data();
  t.weights = weights.data();
  t.has_weights = has_weights.data();

  std::vector<Row> rows(buildings);
  std::vector<py::ssize_t> first(buildings + 1, 0);
  std::vector<std::int64_t> order;  // empty when each building's rows are together
  Storeys out;
  {
    py::gil_scoped_release unlocked;
    // The rows of each building together, in table order (a counting sort),
    // unless they are so already: numbered by first appearance, they then
    // never decrease.
    bool together = true;
    for (py::ssize_t r = 0; r < t.rows; ++r) {
      if (t.building[r] < 0 || t.building[r] >= buildings) {
        throw std::out_of_range("a building number is outside the buildings");
      }
      ++first[t.building[r] + 1];
      together = together && (r == 0 || t.building[r] >= t.building[r - 1]);
    }
    for (py::ssize_t b = 0; b < buildings; ++b) first[b + 1] += first[b];
    if (!together) {
      order.resize(t.rows);
      std::vector<py::ssize_t> next(first.begin(), first.end() - 1);
      for (py::ssize_t r = 0; r < t.rows; ++r) order[next[t.building[r]]++] = r;
    }
    out.collapsed.assign(t.rows, 0);
    if (per_storey) {
      out.drift.assign(t.rows, 0.0f);
      out.area.assign(t.rows, 0.0f);
      out.ratios.assign(t.rows * dmgratio::components, 0.0f);
      out.ranks.assign(t.rows * dmgratio::components, 0);
    }
    // Chunks of buildings handed out in turn, so that uneven sizes even out.
    constexpr py::ssize_t chunk = 64;
    std::atomic<py::ssize_t> next_chunk{0};
    auto work = [&] {
      auto scratch = std::make_unique<Scratch>();
      for (;;) {
        const py::ssize_t begin = next_chunk.fetch_add(chunk);
        if (begin >= buildings) return;
        const py::ssize_t end = std::min(begin + chunk, buildings);
        for (py::ssize_t b = begin; b < end; ++b) {
          const py::ssize_t n = first[b + 1] - first[b];
          assess_one(t, b, order.empty() ? nullptr : &order[first[b]],
                     static_cast<int>(std::min<py::ssize_t>(n, 1 << 30)), first[b], *scratch,
                     rows[b], out);
        }
      }
    };
    const py::ssize_t wanted =
        std::max<py::ssize_t>(1, std::min<py::ssize_t>(threads, (buildings + chunk - 1) / chunk));
    std::vector<std::thread> pool;
    for (py::ssize_t k = 1; k < wanted; ++k) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();
  }

  // The Python objects, made with the GIL held.
  const py::str ok("ok"), error("error"), empty("");
  const py::tuple none;
  Objects status(buildings), result(buildings), collapsed(buildings), code(buildings),
      statements(buildings), message(buildings), hints(buildings);
  Floats ratio(buildings);
  float* ratios = ratio.mutable_data();
  py::ssize_t storeys_ok = 0;
  for (py::ssize_t b = 0; b < buildings; ++b) {
    const Row& row = rows[b];
    ratios[b] = row.ratio;
    status.set(b, row.ok ? ok : error);
    if (row.ok) {
      const char* field = row.result;
      while (*field == ' ') ++field;
      result.set(b, PyUnicode_FromString(field));
      code.set(b, empty);
      message.set(b, empty);
      statements.set(b, none);
      storeys_ok += first[b + 1] - first[b];
    } else {
      result.set(b, empty);
      code.set(b, py::str(row.failure->code()));
      message.set(b, py::str(row.failure->message));
      py::tuple numbers(row.failure->statements.size());
      for (std::size_t k = 0; k < row.failure->statements.size(); ++k) {
        numbers[k] = row.failure->statements[k].number;
      }
      statements.set(b, numbers);
    }
    int count = 0;
    for (py::ssize_t r = first[b]; r < first[b + 1]; ++r) count += out.collapsed[r];
    if (count == 0) {
      collapsed.set(b, none);
    } else {
      py::tuple list(count);
      int k = 0;
      for (py::ssize_t r = first[b]; r < first[b + 1]; ++r) {
        if (out.collapsed[r]) list[k++] = r - first[b] + 1;
      }
      collapsed.set(b, list);
    }
    if (row.hints.empty()) {
      hints.set(b, none);
    } else {
      py::tuple list(row.hints.size());
      for (std::size_t k = 0; k < row.hints.size(); ++k) list[k] = py::str(row.hints[k]);
      hints.set(b, list);
    }
  }
  py::dict d;
  d["status"] = status.array();
  d["ratio"] = ratio;
  d["result"] = result.array();
  d["collapsed_storeys"] = collapsed.array();
  d["code"] = code.array();
  d["statements"] = statements.array();
  d["message"] = message.array();
  d["hints"] = hints.array();
  if (per_storey) {
    // The storeys of the buildings assessed, building by building.
    py::array_t<std::int64_t> s_building(storeys_ok);
    py::array_t<std::int32_t> s_storey(storeys_ok);
    Floats drift(storeys_ok), area_ratio(storeys_ok);
    Floats s_ratios({storeys_ok, static_cast<py::ssize_t>(dmgratio::components)});
    py::array_t<std::int8_t> s_ranks({storeys_ok, static_cast<py::ssize_t>(dmgratio::components)});
    py::ssize_t at = 0;
    for (py::ssize_t b = 0; b < buildings; ++b) {
      if (!rows[b].ok) continue;
      const py::ssize_t n = first[b + 1] - first[b];
      for (py::ssize_t I = 1; I <= n; ++I) {
        s_building.mutable_data()[at + I - 1] = b;
        s_storey.mutable_data()[at + I - 1] = static_cast<std::int32_t>(I);
      }
      std::memcpy(drift.mutable_data() + at, &out.drift[first[b]], sizeof(float) * n);
      std::memcpy(area_ratio.mutable_data() + at, &out.area[first[b]], sizeof(float) * n);
      std::memcpy(s_ratios.mutable_data() + at * dmgratio::components,
                  &out.ratios[first[b] * dmgratio::components],
                  sizeof(float) * n * dmgratio::components);
      std::memcpy(s_ranks.mutable_data() + at * dmgratio::components,
                  &out.ranks[first[b] * dmgratio::components], n * dmgratio::components);
      at += n;
    }
    d["s_building"] = s_building;
    d["s_storey"] = s_storey;
    d["s_drift"] = drift;
    d["s_area"] = area_ratio;
    d["s_ratios"] = s_ratios;
    d["s_ranks"] = s_ranks;
  }
  return d;
}

}  // namespace

// For the benchmark: seconds one Assessor takes over buildings of `n`
// storeys each, given building after building, with no Python around it.
double api_seconds(const Floats& heights, const Floats& displacements, const Floats& accelerations,
                   const Floats& areas, const Floats& weights, int n) {
  const py::ssize_t count = heights.size() / n;
  std::vector<dmgratio::Building> buildings(count);
  for (py::ssize_t b = 0; b < count; ++b) {
    dmgratio::Building& building = buildings[b];
    building.n = n;
    std::memcpy(building.heights, heights.data() + b * n, sizeof(float) * n);
    std::memcpy(building.displacements, displacements.data() + b * n, sizeof(float) * n);
    std::memcpy(building.accelerations, accelerations.data() + b * n, sizeof(float) * n);
    std::memcpy(building.areas, areas.data() + b * n, sizeof(float) * n);
    std::memcpy(building.weights, weights.data() + b * dmgratio::components,
                sizeof(float) * dmgratio::components);
  }
  py::gil_scoped_release unlocked;
  dmgratio::Assessor assessor;
  dmgratio::Assessment assessment;
  const auto start = std::chrono::steady_clock::now();
  for (const dmgratio::Building& building : buildings) assessor.assess(building, assessment);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PYBIND11_MODULE(_core, m) {
  m.doc() = "dmgratio's library calls on numpy arrays";
  m.attr("__version__") = dmgratio::version();
  m.attr("max_storeys") = dmgratio::max_storeys;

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
                               py::tuple t(r.assessment.collapsed_count);
                               for (int k = 0; k < r.assessment.collapsed_count; ++k) {
                                 t[k] = r.assessment.collapsed_storeys[k];
                               }
                               return t;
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
      .def("log", [](const Result& r) {
        // The log is written again on request: most callers never look at it.
        dmgratio::Assessor assessor;
        dmgratio::Assessment again;
        std::string log;
        assessor.assess(r.building, again, &log);
        return py::str(log);
      });

  m.def("assess", &assess_arrays, py::arg("heights"), py::arg("displacements"),
        py::arg("accelerations"), py::arg("areas"), py::arg("weights"));
  m.def("read_file", &read_path, py::arg("path"));
  m.def("assess_read", &assess_result, py::arg("building"));
  m.def("assess_table", &assess_table);
  m.def("_api_seconds", &api_seconds);
}
