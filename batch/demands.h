// Realisations of a portfolio's demands given as CSV tables: each
// building's storeys (heights, areas) and weights once, and the
// displacements and accelerations of each of its realisations; assessed by
// the engine into each building's statistics, handed on building by
// building in order of first appearance in the demands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "batch/rows.h"
#include "dmgratio/dmgratio.h"

namespace batch {

struct DemandFiles {
  std::string demands;        // building, realisation, storey, displacement, acceleration
  std::string storeys;        // building, storey, height, area
  std::string weights;        // building, w1 to w9 (may be empty with class weights)
  std::string classes;        // building, class (optional)
  std::string class_weights;  // class, w1 to w9 (optional)
};

struct Demands {
  std::vector<std::string> keys;        // buildings, in order of first appearance in the demands
  std::vector<std::int32_t> n;          // storeys of each
  std::vector<double> heights, areas;   // n a building, storey order
  std::vector<std::int64_t> storey_at;  // each building's first storey
  std::vector<double> weights;          // 9 a building, NaN where none
  std::vector<std::uint8_t> has_weights;
  std::vector<std::int64_t> realisations;            // R of each building
  std::vector<std::string> labels;                   // each realisation's, building by building
  std::vector<std::int64_t> label_at;                // each building's first label
  std::vector<double> displacements, accelerations;  // R x n a building, NaN where absent
  std::vector<std::int64_t> demand_at;
  std::vector<std::int64_t> class_of;    // each building's class code, -1 for none
  std::vector<std::string> class_names;  // in order of first appearance
};

// Reads the tables; false with `error` set to what a usage error says: the
// file, its line and column.
bool read_demands(const DemandFiles& files, Demands& d, std::string& error);

// The tables read, as the run's inputs, for the outputs' checks and the manifest.
std::vector<Input> demand_inputs(const DemandFiles& files);

// The digest of the keys, as a sharded run's parts compare it.
std::uint64_t demand_key_digest(const Demands& d);

struct DemandWork {
  std::size_t first = 0;  // the slice of buildings
  std::size_t count = 0;
  std::vector<double> quantiles;
  std::vector<std::string> quantile_texts;  // as written, for the columns' names
  bool per_realisation = false;
  bool storey_collapse = false;
  bool by_class = false;
  dmgratio::Engine* engine = nullptr;  // the run's
};

// Assesses the slice and calls `take` with each building's row (its
// statistics in `table`, its realisations' rows in `storeys`) in order; with
// by_class, `classes` gets the class table's rows at the end.
void run_demands(const Demands& d, const DemandWork& work,
                 const std::function<bool(std::size_t index, const Row& row)>& take,
                 std::string* classes);

}  // namespace batch
