/*
 * Checks that Gathered lists the numbers of the elements offered with a true flag, in the order
 * offered, and has room for max_elements of them.
 */
#include "model/gathered.h"

#include <gtest/gtest.h>

#include <vector>

namespace dmg::test {
namespace {

struct GatherCase {
  const char* what;
  std::vector<bool> keep;  // for elements 1, 2, ...
  std::vector<int> kept;
};

TEST(Gathered, KeepsTheElementsOfferedToKeepInOrderAndNoOther) {
  const GatherCase cases[] = {
      {"none offered", {}, {}},
      {"none kept", {false, false, false}, {}},
      {"all kept", {true, true, true}, {1, 2, 3}},
      {"first and last", {true, false, false, true}, {1, 4}},
      {"alternate", {false, true, false, true, false}, {2, 4}},
  };
  for (const GatherCase& c : cases) {
    Gathered gathered;
    for (std::size_t k = 0; k < c.keep.size(); ++k) {
      gathered.offer(static_cast<int>(k) + 1, c.keep[k]);
    }
    // Only the first count entries of at belong to the list. Offering 1 to 5 and keeping 2 and 4
    // gives a count of 2.
    const std::vector<int> kept(gathered.at, gathered.at + gathered.count);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(Gathered, HoldsAnOfferForEveryElementARunCanHold) {
  Gathered gathered;
  for (int I = 1; I <= max_elements; ++I) gathered.offer(I, true);
  ASSERT_EQ(gathered.count, max_elements);
  EXPECT_EQ(gathered.at[max_elements - 1], max_elements);
}

}  // namespace
}  // namespace dmg::test
