// The Python package's native part: the library's calls on numpy arrays.
// Failures come back as values, not exceptions; the package's Python layer
// raises them as its own error classes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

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
  return py::make_tuple(d->code, d->message, statements, d->text());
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
  std::optional<dmgratio::Diagnostic> d = assessor.read_bytes(text, scratch);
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

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "dmgratio's library calls on numpy arrays";
  m.attr("__version__") = DMGRATIO_VERSION;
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
}
