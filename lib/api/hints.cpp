// The words for input that reads but is likely a mistake, shared by every
// front end that lists them beside a result.
#include "api/hints.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace dmg {

bool any_value_hint(const float* heights, const float* areas, const float* weights, int n,
                    const float* ratio, int complete_reads) {
  if (ratio != nullptr && !std::isfinite(*ratio)) return true;
  if (complete_reads >= 6) {
    if (weights_sum_hint(std::accumulate(weights, weights + dmgratio::components, 0.0))) {
      return true;
    }
  }
  // Counted without a branch a storey, so that the loops run in vector
  // registers rather than stop at the first.
  int count = 0;
  if (complete_reads >= 5) {
    for (int I = 0; I < n; ++I) count += static_cast<int>(area_hint(areas[I]));
  }
  if (complete_reads >= 2) {
    for (int I = 0; I < n; ++I) count += static_cast<int>(height_hint(heights[I]));
  }
  return count != 0;
}

}  // namespace dmg

namespace dmgratio {

namespace {

// "storey 2" or "storeys 2, 5" for the storeys whose value `bad` picks.
template <typename Bad>
std::string storeys_where(const float* values, int n, const char* one, const char* many, Bad bad) {
  std::string list;
  int count = 0;
  for (int I = 1; I <= n; ++I) {
    if (!bad(values[I - 1])) continue;
    if (count++ > 0) list += ", ";
    list += std::to_string(I);
  }
  if (count == 0) return {};
  return std::string(count == 1 ? one : many) + list;
}

}  // namespace

std::vector<std::string> hint_texts(const Building& building, const Assessment* assessment,
                                    int complete_reads) {
  // Only what was read is looked at: a read that failed left its values unset.
  const int n = building.n < 0 ? 0 : (building.n > max_storeys ? max_storeys : building.n);
  // Almost every building has none, and is then done with one pass over its storeys.
  const ReadHints& h = building.hints;
  if (h.trailing_count == 0 && h.cut_count == 0 &&
      !dmg::any_value_hint(building.heights, building.areas, building.weights, n,
                           assessment != nullptr ? &assessment->ratio : nullptr, complete_reads)) {
    return {};
  }
  std::vector<std::string> hints;
  if (h.trailing_count > 0) {
    std::string text = h.trailing_count == 1 ? "text after the last value read from record "
                                             : "text after the last value read from records ";
    for (int k = 0; k < h.trailing_count && k < ReadHints::most_trailing; ++k) {
      if (k > 0) text += ", ";
      text += std::to_string(h.trailing_records[k]);
    }
    hints.push_back(std::move(text));
  }
  if (h.cut_count == 1) {
    hints.push_back("record " + std::to_string(h.first_cut_record) + " cut at 1024 characters");
  } else if (h.cut_count > 1) {
    hints.push_back(std::to_string(h.cut_count) + " records cut at 1024 characters, the first " +
                    std::to_string(h.first_cut_record));
  }
  if (complete_reads >= 6) {
    // In index order, each weight widened before it is added.
    const double sum =
        std::accumulate(std::begin(building.weights), std::end(building.weights), 0.0);
    if (dmg::weights_sum_hint(sum)) {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, sum).ptr;
      hints.push_back("weights sum to " + std::string(digits, end) + ", not 1");
    }
  }
  if (complete_reads >= 5) {
    std::string text = storeys_where(building.areas, n, "zero or negative area at storey ",
                                     "zero or negative areas at storeys ", dmg::area_hint<float>);
    if (!text.empty()) hints.push_back(std::move(text));
  }
  if (complete_reads >= 2) {
    std::string text = storeys_where(building.heights, n, "zero height at storey ",
                                     "zero heights at storeys ", dmg::height_hint<float>);
    if (!text.empty()) hints.push_back(std::move(text));
  }
  if (assessment != nullptr) {
    if (std::isnan(assessment->ratio)) hints.emplace_back("result is NaN");
    if (std::isinf(assessment->ratio)) hints.emplace_back("result is infinite");
  }
  return hints;
}

}  // namespace dmgratio
