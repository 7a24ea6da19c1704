// The reader of numbers against the reference, on generated texts: each
// number text through the scanner as a real and as an integer, each item
// text through FRREAD, repeat counts and all. Used by the sample in the
// suite and by the full run in tests/exhaustive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace numbers_check {

struct Tally {
  std::uint64_t texts = 0;  // number texts, each read as a real and as an integer
  std::uint64_t items = 0;  // item texts read by FRREAD
  std::uint64_t mismatches = 0;
  std::uint64_t outcomes[5] = {};  // reference outcomes of all readings, by reference::Outcome
  std::uint64_t infinities = 0;    // reals stored as an infinity (D or Q exponent)
  std::uint64_t repeated = 0;      // items that served more than one item
  std::vector<std::string> shown;  // the first mismatches, in full
};

// Texts first .. first + count - 1 of the seed; keeps up to `keep`
// mismatches in full.
void check_texts(std::uint64_t seed, std::uint64_t first, std::uint64_t count, Tally& tally,
                 std::size_t keep);
void check_items(std::uint64_t seed, std::uint64_t first, std::uint64_t count, Tally& tally,
                 std::size_t keep);

// Adds `part` into `total`, keeping the first `keep` mismatches.
void merge(Tally& total, const Tally& part, std::size_t keep);

std::string summary(const Tally& tally);

}  // namespace numbers_check
