// The engine's realisations on numpy arrays: each building's values at an
// offset into flat arrays, its demands a dense R x N block. The work runs
// without the GIL; the columns come back as new numpy arrays.
#include "realisations.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "adopt.h"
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

// A long table's demand rows: each row's building code (0 to B - 1, in order
// of first appearance), realisation label code (0 to labels - 1) and storey,
// each building's N.
struct DemandRows {
  const std::int64_t* building;
  const std::int64_t* label;
  const double* storey;
  std::size_t rows;
  const std::int64_t* n;
  std::size_t buildings;
  std::size_t labels;
};

// The rows in dense blocks, a building's realisations numbered in order of
// first appearance among its rows; NaN (missing) where no row gives a value.
template <typename D, typename A>
struct Placed {
  std::vector<std::int64_t> realisations;  // R, a building
  std::vector<std::int64_t> demand_at;     // its block's offset
  std::vector<std::int64_t> labels;        // each realisation's label code, building by building
  std::vector<D> displacements;
  std::vector<A> accelerations;
  std::int64_t bad_storey = -1;  // the first row whose storey is not one of 1 to N
  std::int64_t twice = -1;       // the first row of a storey of a realisation given before
};

// A building at a time: its rows found by a counting sort (no sort when the
// rows come building by building, as they mostly do), which keeps their
// order; walked once to count its realisations, so that the blocks are made
// once at their size (fresh memory costs a page fault a page), then again to
// put each value in its place.
template <typename D, typename A>
void place_rows(const DemandRows& in, const D* d, const A* a, Placed<D, A>& out) {
  const std::int64_t* const building = in.building;
  const std::int64_t* const label = in.label;
  const double* const storey = in.storey;
  const std::int64_t* const n = in.n;
  std::vector<std::int64_t> start(in.buildings + 1, 0);
  bool grouped = true;
  for (std::size_t r = 0; r < in.rows; ++r) {
    const std::int64_t b = building[r];
    const double s = storey[r];
    // NaN fails every comparison; within 1 to N the storey converts exactly
    // when it is a whole number.
    if (!(s >= 1.0 && s <= static_cast<double>(n[b])) ||
        static_cast<double>(static_cast<std::int64_t>(s)) != s) {
      out.bad_storey = static_cast<std::int64_t>(r);
      return;
    }
    grouped = grouped && (r == 0 || b >= building[r - 1]);
    ++start[static_cast<std::size_t>(b) + 1];
  }
  for (std::size_t b = 0; b < in.buildings; ++b) start[b + 1] += start[b];
  std::vector<std::int64_t> order;
  if (!grouped) {
    order.resize(in.rows);
    std::vector<std::int64_t> next(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < in.rows; ++r) {
      order[static_cast<std::size_t>(next[static_cast<std::size_t>(building[r])]++)] =
          static_cast<std::int64_t>(r);
    }
  }
  const std::int64_t* const rows = grouped ? nullptr : order.data();
  const auto row_at = [rows](std::int64_t k) {
    return static_cast<std::size_t>(rows == nullptr ? k : rows[k]);
  };
  // A label's realisation number in the building walked, -1 for none yet;
  // reset after each building for the labels it used.
  std::vector<std::int64_t> number(in.labels, -1);
  std::int64_t* const numbers = number.data();
  const auto numbered = [&](std::size_t b, std::vector<std::int64_t>& labels) {
    for (auto k = start[b]; k < start[b + 1]; ++k) {
      const std::int64_t l = label[row_at(k)];
      std::int64_t& which = numbers[l];
      if (which < 0) {
        which = static_cast<std::int64_t>(labels.size());
        labels.push_back(l);
      }
    }
  };
  out.realisations.assign(in.buildings, 0);
  out.demand_at.assign(in.buildings, 0);
  std::vector<std::int64_t> labels;
  std::size_t at = 0;
  for (std::size_t b = 0; b < in.buildings; ++b) {
    labels.clear();
    numbered(b, labels);
    for (const std::int64_t l : labels) numbers[l] = -1;
    out.labels.insert(out.labels.end(), labels.begin(), labels.end());
    out.realisations[b] = static_cast<std::int64_t>(labels.size());
    out.demand_at[b] = static_cast<std::int64_t>(at);
    at += labels.size() * static_cast<std::size_t>(n[b]);
  }
  out.displacements.assign(at, std::numeric_limits<D>::quiet_NaN());
  out.accelerations.assign(at, std::numeric_limits<A>::quiet_NaN());
  std::vector<std::uint8_t> taken;
  for (std::size_t b = 0; b < in.buildings; ++b) {
    labels.clear();
    numbered(b, labels);
    const std::int64_t storeys = n[b];
    taken.assign(labels.size() * static_cast<std::size_t>(storeys), 0);
    std::uint8_t* const marks = taken.data();
    D* const into_d = out.displacements.data() + out.demand_at[b];
    A* const into_a = out.accelerations.data() + out.demand_at[b];
    // A place given twice is rare: marked with no branch, and looked for
    // row by row only when it happens.
    std::uint8_t twice = 0;
    for (auto k = start[b]; k < start[b + 1]; ++k) {
      const std::size_t r = row_at(k);
      const auto place = static_cast<std::size_t>(numbers[label[r]] * storeys +
                                                  static_cast<std::int64_t>(storey[r]) - 1);
      twice |= marks[place];
      marks[place] = 1;
      into_d[place] = d[r];
      into_a[place] = a[r];
    }
    if (twice != 0) {
      std::fill(taken.begin(), taken.end(), 0);
      for (auto k = start[b]; k < start[b + 1]; ++k) {
        const std::size_t r = row_at(k);
        const auto place = static_cast<std::size_t>(numbers[label[r]] * storeys +
                                                    static_cast<std::int64_t>(storey[r]) - 1);
        if (marks[place] != 0) {
          if (out.twice < 0 || static_cast<std::int64_t>(r) < out.twice) {
            out.twice = static_cast<std::int64_t>(r);
          }
          break;
        }
        marks[place] = 1;
      }
    }
    for (const std::int64_t l : labels) numbers[l] = -1;
  }
}

template <typename D, typename A>
py::tuple placed_demands(const DemandRows& in, const D* d, const A* a) {
  Placed<D, A> p;
  {
    py::gil_scoped_release unlocked;
    place_rows(in, d, a, p);
  }
  if (p.bad_storey >= 0) return py::make_tuple("storey", p.bad_storey);
  if (p.twice >= 0) return py::make_tuple("twice", p.twice);
  return py::make_tuple(adopt(std::move(p.realisations)), adopt(std::move(p.demand_at)),
                        adopt(std::move(p.labels)), adopt(std::move(p.displacements)),
                        adopt(std::move(p.accelerations)));
}

// The demand rows of a long table in dense blocks (as wide as their
// columns). Returns ("storey", row) for the first row whose storey is not
// one of 1 to N, ("twice", row) for the first row of a storey of a
// realisation given before; else (realisations, demand_at, labels,
// displacements, accelerations): each building's R and block offset, each
// realisation's label code building by building, and the blocks.
py::tuple place_demands(
    const Offsets& building, const Offsets& label,
    const py::array_t<double, py::array::c_style | py::array::forcecast>& storey, const Offsets& n,
    std::int64_t labels, const py::array& displacement, const py::array& acceleration) {
  const DemandRows in{building.data(),
                      label.data(),
                      storey.data(),
                      static_cast<std::size_t>(building.size()),
                      n.data(),
                      static_cast<std::size_t>(n.size()),
                      static_cast<std::size_t>(labels)};
  const Reals d(displacement, "displacements");
  const Reals a(acceleration, "accelerations");
  if (label.size() != building.size() || storey.size() != building.size() ||
      d.size != building.size() || a.size != building.size()) {
    throw py::value_error("the demands' arrays differ in length");
  }
  bool codes = true;
  {
    py::gil_scoped_release unlocked;
    for (std::size_t r = 0; r < in.rows; ++r) {
      codes = codes && in.building[r] >= 0 &&
              static_cast<std::size_t>(in.building[r]) < in.buildings && in.label[r] >= 0 &&
              static_cast<std::size_t>(in.label[r]) < in.labels;
    }
  }
  if (!codes) throw py::value_error("a demand row's building or label code is out of range");
  if (d.f32 != nullptr && a.f32 != nullptr) return placed_demands(in, d.f32, a.f32);
  if (d.f32 != nullptr) return placed_demands(in, d.f32, a.f64);
  if (a.f32 != nullptr) return placed_demands(in, d.f64, a.f32);
  return placed_demands(in, d.f64, a.f64);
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
  m.def("place_demands", &place_demands);
}
