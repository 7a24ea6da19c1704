// The engine's realisations on numpy arrays: each building's values at an
// offset into flat arrays, its demands a dense R x N block. The work runs
// without the GIL; the columns come back as new numpy arrays.
#include "realisations.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dmgratio/engine.h"
#include "dmgratio/realisations.h"
#include "interrupt.h"

namespace {

using Offsets = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// A flat float32 or float64 array, as the engine reads either.
struct Reals {
  explicit Reals(const py::array& array, const char* name) : held(array) {
    if (py::isinstance<py::array_t<float>>(array)) {
      f32 = static_cast<const float*>(array.data());
    } else if (py::isinstance<py::array_t<double>>(array)) {
      f64 = static_cast<const double*>(array.data());
    } else {
      throw py::type_error(std::string(name) + " must be float32 or float64");
    }
    if (!(array.flags() & py::array::c_style)) {
      throw py::value_error(std::string(name) + " must be contiguous");
    }
    size = array.size();
  }
  dmgratio::RealColumn at(std::int64_t offset) const {
    dmgratio::RealColumn c;
    if (f32 != nullptr) c.f32 = f32 + offset;
    if (f64 != nullptr) c.f64 = f64 + offset;
    return c;
  }
  py::array held;
  const float* f32 = nullptr;
  const double* f64 = nullptr;
  py::ssize_t size = 0;
};

template <typename T>
py::array_t<T> copied(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), sizeof(T) * values.size());
  return array;
}

py::dict statistics_dict(const dmgratio::RealisationStatistics& s, std::size_t quantiles) {
  py::dict d;
  d["realisations"] = copied(s.realisations);
  d["failed"] = copied(s.failed);
  d["nan"] = copied(s.nan);
  d["mean"] = copied(s.mean);
  d["std"] = copied(s.std_dev);
  d["min"] = copied(s.min);
  d["max"] = copied(s.max);
  py::array_t<double> q = copied(s.quantiles);
  d["quantiles"] =
      q.reshape({static_cast<py::ssize_t>(s.mean.size()), static_cast<py::ssize_t>(quantiles)});
  d["collapse_fraction"] = copied(s.collapse_fraction);
  d["storey_at"] = copied(s.storey_at);
  d["storey_collapse"] = copied(s.storey_collapse);
  return d;
}

py::dict rows_dict(const dmgratio::RealisationRows& r) {
  py::dict d;
  d["building"] = copied(r.building);
  d["realisation"] = copied(r.realisation);
  d["ok"] = copied(r.ok);
  d["ratio"] = copied(r.ratio);
  d["collapsed_at"] = copied(r.collapsed_at);
  d["collapsed"] = copied(r.collapsed);
  d["failed"] = copied(r.failed);
  py::list failures;
  for (const dmgratio::Diagnostic& f : r.failures) {
    py::tuple statements(f.statements.size());
    for (std::size_t k = 0; k < f.statements.size(); ++k) statements[k] = f.statements[k].number;
    failures.append(py::make_tuple(std::string(f.code()), f.message, statements));
  }
  d["failures"] = failures;
  return d;
}

// n[b] storeys, R[b] realisations; building b's heights and areas at
// storey_at[b], its weights at 9 b (when has_weights[b]), its demands at
// demand_at[b].
struct Portfolio {
  Portfolio(const Offsets& n, const Offsets& storey_at, const py::array& heights,
            const py::array& areas, const py::array& weights, const py::array_t<bool>& has_weights,
            const Offsets& realisations, const Offsets& demand_at, const py::array& displacements,
            const py::array& accelerations, const Offsets& classes)
      : h(heights, "heights"),
        a(areas, "areas"),
        w(weights, "weights"),
        d(displacements, "displacements"),
        ac(accelerations, "accelerations") {
    const py::ssize_t count = n.size();
    for (const py::ssize_t size : {storey_at.size(), has_weights.size(), realisations.size(),
                                   demand_at.size(), classes.size()}) {
      if (size != count) throw py::value_error("the buildings' arrays differ in length");
    }
    buildings.resize(static_cast<std::size_t>(count));
    for (py::ssize_t b = 0; b < count; ++b) {
      dmgratio::RealisationBuilding& r = buildings[static_cast<std::size_t>(b)];
      r.n = static_cast<std::int32_t>(n.at(b));
      r.heights = h.at(storey_at.at(b));
      r.areas = a.at(storey_at.at(b));
      if (has_weights.at(b)) r.weights = w.at(9 * b);
      r.realisations = static_cast<std::size_t>(realisations.at(b));
      r.displacements = d.at(demand_at.at(b));
      r.accelerations = ac.at(demand_at.at(b));
      r.class_code = classes.at(b);
    }
  }
  Reals h, a, w, d, ac;
  std::vector<dmgratio::RealisationBuilding> buildings;
};

dmgratio::RealisationOptions realisation_options(std::vector<double> quantiles,
                                                 bool storey_collapse, bool per_realisation,
                                                 std::size_t class_count) {
  dmgratio::RealisationOptions options;
  options.quantiles = std::move(quantiles);
  options.storey_collapse = storey_collapse;
  options.per_realisation = per_realisation;
  options.classes = class_count;
  return options;
}

py::dict assess_realisations(const Offsets& n, const Offsets& storey_at, const py::array& heights,
                             const py::array& areas, const py::array& weights,
                             const py::array_t<bool>& has_weights, const Offsets& realisations,
                             const Offsets& demand_at, const py::array& displacements,
                             const py::array& accelerations, const Offsets& classes,
                             std::size_t class_count, std::vector<double> quantiles,
                             bool storey_collapse, bool per_realisation, std::uint64_t threads) {
  const Portfolio p(n, storey_at, heights, areas, weights, has_weights, realisations, demand_at,
                    displacements, accelerations, classes);
  const dmgratio::RealisationOptions options =
      realisation_options(std::move(quantiles), storey_collapse, per_realisation, class_count);
  dmgratio::RealisationResult result;
  Interrupt interrupt;
  {
    py::gil_scoped_release unlocked;
    dmgratio::Engine engine(::options(threads, interrupt));
    engine.assess_realisations(p.buildings.data(), p.buildings.size(), options, result);
  }
  if (interrupt.raised) throw py::error_already_set();
  py::dict out;
  out["buildings"] = statistics_dict(result.buildings, options.quantiles.size());
  if (per_realisation) out["rows"] = rows_dict(result.rows);
  if (class_count > 0) {
    py::dict c = statistics_dict(result.classes, options.quantiles.size());
    c["buildings"] = copied(result.class_buildings);
    c["mean_of_means"] = copied(result.class_mean_of_means);
    out["classes"] = c;
  }
  return out;
}

// For the benchmark: seconds the engine alone takes over the same arrays,
// statistics included, with no Python object made.
double realisation_seconds(const Offsets& n, const Offsets& storey_at, const py::array& heights,
                           const py::array& areas, const py::array& weights,
                           const py::array_t<bool>& has_weights, const Offsets& realisations,
                           const Offsets& demand_at, const py::array& displacements,
                           const py::array& accelerations, const Offsets& classes,
                           std::size_t class_count, std::vector<double> quantiles,
                           bool storey_collapse, bool per_realisation, std::uint64_t threads) {
  const Portfolio p(n, storey_at, heights, areas, weights, has_weights, realisations, demand_at,
                    displacements, accelerations, classes);
  const dmgratio::RealisationOptions options =
      realisation_options(std::move(quantiles), storey_collapse, per_realisation, class_count);
  dmgratio::RealisationResult result;
  py::gil_scoped_release unlocked;
  dmgratio::EngineOptions o;
  o.threads = dmgratio::capped_threads(threads);
  dmgratio::Engine engine(o);
  const auto start = std::chrono::steady_clock::now();
  engine.assess_realisations(p.buildings.data(), p.buildings.size(), options, result);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void bind_realisations(py::module_& m) {
  m.def("assess_realisations", &assess_realisations);
  m.def("_realisation_seconds", &realisation_seconds);
}
