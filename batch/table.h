// A portfolio given as CSV tables: the storey rows of many buildings and
// their weights, read into the engine's columns, assessed, and handed on as
// the batch's rows, building by building in order of first appearance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/csv.h"
#include "batch/inputs.h"
#include "batch/rows.h"
#include "dmgratio/dmgratio.h"

namespace batch {

struct Table {
  std::vector<std::string> keys;  // the buildings' texts, in order of first appearance
  // A storey row each; missing values NaN.
  std::vector<std::int64_t> building;
  std::vector<double> storey;
  std::vector<double> height;
  std::vector<double> displacement;
  std::vector<double> acceleration;
  std::vector<double> area;
  // A building each: its nine weights, and whether the weights table has them.
  std::array<std::vector<double>, dmgratio::components> weights;
  std::vector<std::uint8_t> present;
};

// Reads the storeys table and its weights; false with `error` set to what a
// usage error says: the file, its line and column.
bool read_table(const std::string& storeys_path, const std::string& weights_path, Table& table,
                std::string& error);

// The table of a --table run and its inputs, the two tables: false with
// `error` set for a usage error, PATHs or a list beside them among others.
bool table_inputs(const std::string& storeys, const std::string& weights,
                  const std::vector<std::string>& paths, const std::string& files_from,
                  Table& table, std::vector<Input>& inputs, std::string& error);

// The digest of the keys, as a sharded run's parts compare it.
std::uint64_t key_digest(const Table& table);
std::uint64_t key_digest(const std::vector<std::string>& keys);

struct TableWork {
  std::size_t first = 0;  // the slice of buildings
  std::size_t count = 0;
  bool storeys = false;
  std::string logs;                    // the folder the logs go to; empty for none
  dmgratio::Engine* engine = nullptr;  // the run's
};

// Assesses the slice and calls `take` with each building's row in order, on
// the calling thread; a row whose log could not be written comes with
// `failed` set. Stops early when `take` returns false.
void run_table(
    const Table& table, const TableWork& work,
    const std::function<bool(std::size_t index, const Row& row, const std::string& failed)>& take);

}  // namespace batch
