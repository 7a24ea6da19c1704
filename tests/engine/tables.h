// Random long tables of storeys for the engine's tests, each building with
// at most one fault of its own, and the check of the engine's columns against
// the library's single building calls.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"

namespace engine_test {

struct Shape {
  std::size_t buildings = 500;
  bool f64 = false;          // the columns as float64, else float32
  bool i64_storeys = false;  // the storey numbers as int64, else double
  bool scattered = false;    // the rows of the buildings shuffled
  double fault_rate = 0.25;  // the share of buildings with a fault
  // The shares of values the model treats apart (zero, infinite, tiny...),
  // of buildings whose weights do not sum to 1, and of buildings whose rows
  // are in an order of their own.
  double odd_value_rate = 0.03;
  double unweighted_rate = 0.1;
  double shuffled_rate = 0.2;
  int most_storeys = 25;
};

// What a building's row must be: assessed as `building` is, or failing so.
struct Expected {
  dmgratio::Building building;  // its values in storey order, as rounded to float
  std::optional<dmgratio::FailureKind> kind;
  std::string message;
  std::vector<int> statements;
  int complete_reads = 6;  // for its hints, when it fails
  bool assessed = true;    // false: a table fault, with no hints
};

struct Table {
  std::vector<std::int64_t> building;
  std::vector<double> storey;
  std::vector<std::int64_t> storey_i64;  // the same numbers, where given as int64
  std::vector<float> f32[4];
  std::vector<double> f64[4];
  std::vector<float> w32[dmgratio::components];
  std::vector<double> w64[dmgratio::components];
  std::vector<std::uint8_t> present;
  std::vector<Expected> expected;  // by building code

  dmgratio::StoreyTable storeys() const;
  dmgratio::WeightTable weights() const;
};

Table random_table(std::uint64_t seed, const Shape& shape);

// The first difference between the engine's columns and what the library's
// Assessor and hint_texts give building by building; empty when none.
std::string differences(const Table& table, const dmgratio::BuildingColumns& out,
                        const dmgratio::StoreyColumns* storeys);

// Whether two runs' columns hold the same bits.
bool same_columns(const dmgratio::BuildingColumns& a, const dmgratio::BuildingColumns& b);
bool same_columns(const dmgratio::StoreyColumns& a, const dmgratio::StoreyColumns& b);

}  // namespace engine_test
