/*
 * Makes the text of data files in memory: buildings whose numbers are drawn from the caller's
 * generator, so that its state and the order of calls decide the bytes, and a fixed list of
 * special cases.
 */
#include "tests/batch/generate.h"

#include <cstdio>

namespace dmg::batchtest {

namespace {

std::string values(std::mt19937_64& random, int n, double low, double high, int digits) {
  std::uniform_real_distribution<double> value(low, high);
  std::string line;
  for (int i = 0; i < n; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "%s%.*f", i > 0 ? " " : "", digits, value(random));
    line += text;
  }
  return line + "\n";
}

}  // namespace

std::string building(std::mt19937_64& random, int n) {
  std::string text = std::to_string(n) + "\n";
  // The lines draw from one generator in turn, so a change in their order or number alters every
  // later building of the same seed.
  text += values(random, n, 250, 450, 1);
  // Drifts up to about 1/40, so that some storeys collapse.
  text += values(random, n, -10, 10, 3);
  text += values(random, n, -2000, 2000, 1);
  text += values(random, n, 50, 500, 1);
  // Nine weights that sum to 1: 0.3 + 6 * 0.1 + 2 * 0.05.
  text += "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
  return text;
}

std::vector<Faulty> faulty_files() {
  const std::string weights = "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
  // The names serve as file names in a test, so they must differ. Another test picks entries by k
  // % 15, so the list must not get shorter.
  return {
      {"EOF", "2\n300 300\n1 1\n"},
      {"EOF-empty", ""},
      {"INPUT", "2\n300 3.0.0\n"},
      {"KIND", "'two'\n"},
      {"INTOVF", "99999999999\n"},
      {"REALOVF", "1\n1E39\n"},
      {"SUBSCRIPT", "100\n100*300\n"},
      {"EXTENT", "0\n\n\n\n\n" + weights},
      {"trailing", "1 extra\n300 text\n1\n1\n1\n" + weights},
      {"cut", "1\n300" + std::string(1100, ' ') + "9\n1\n1\n1\n" + weights},
      {"weights", "1\n300\n1\n1\n1\n0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.06\n"},
      {"areas", "2\n300 300\n1 1\n1 1\n0 -5\n" + weights},
      {"heights", "2\n0 300\n1 1\n1 1\n1 1\n" + weights},
      {"nan", "1\n300\n1\n1\n1D300\n" + weights},
      {"repeats", "3\n3*300\n1,,2\n1 2 3 /\n3*1\n0.3 8*0.0875\n"},
  };
}

}  // namespace dmg::batchtest
