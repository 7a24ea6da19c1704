// Data files made for the batch tests and the benchmark: valid buildings of
// every size, and files that fail in each of the reader's and model's ways.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dmg::batchtest {

// A valid building of `n` storeys, some of them beyond every structural rank.
std::string building(std::mt19937_64& random, int n);

struct Faulty {
  std::string name;  // the diagnostic's code, or what the file shows
  std::string bytes;
};
// One file for each diagnostic the reader and model give, and for each hint.
std::vector<Faulty> faulty_files();

}  // namespace dmg::batchtest
