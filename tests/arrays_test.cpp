/*
 * Checks the one-, two- and three-dimensional array views and the statement chain a failure
 * carries. Each view is laid over a shared block of 99 floats, and failure_of runs a lambda and
 * hands back the Failure it raises. The checks cover the failure's kind and the subscript text in
 * its message, then the order of elements in storage. The last test nests two Routine objects on
 * one Statements to see which frames a failure takes with it.
 */
#include "model/arrays.h"

#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/failure.h"
#include "diagnostics/statements.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::failure_of;

float storage[99];

TEST(Arrays, SubscriptOutsideExtentNamesArrayAndSubscript) {
  Failure f = failure_of([] {
    // The extent equals the storage, so HE(99) is the last valid element and 100 is one past it.
    Real1 he(RealArray{"HE", storage, 99}, 99);
    he(100) = 1.0f;
  });
  EXPECT_EQ(f.kind, FailureKind::subscript);
  EXPECT_NE(std::strstr(f.message, "HE(100)"), nullptr) << f.message;
}

TEST(Arrays, TwoDimensionalSubscriptNamesBoth) {
  Failure f = failure_of([] {
    Real2 fkrb(RealArray{"FKRB", storage, 99}, 9, 3);
    (void)fkrb(10, 1);
  });
  EXPECT_NE(std::strstr(f.message, "FKRB(10,1)"), nullptr) << f.message;
}

TEST(Arrays, ColumnIsCheckedOnceAndNamesItsFirstElement) {
  Real2 fkrb(RealArray{"FKRB", storage, 99}, 9, 3);
  EXPECT_EQ(fkrb.column(3), &fkrb(1, 3));
  Failure f = failure_of([&fkrb] { (void)fkrb.column(4); });
  EXPECT_EQ(f.kind, FailureKind::subscript);
  EXPECT_NE(std::strstr(f.message, "FKRB(1,4)"), nullptr) << f.message;
  EXPECT_EQ(failure_of([&fkrb] { (void)fkrb.column(0); }).kind, FailureKind::subscript);
}

TEST(Arrays, ThreeDimensionalColumnIsCheckedOnceAndNamesItsFirstElement) {
  Real3 fhngs(RealArray{"FHNGS", storage, 99}, 2, 3, 8);
  EXPECT_EQ(fhngs.column(5), &fhngs(1, 1, 5));
  // In a 2 by 3 plane, element (2,3) lies (2-1) + 2*(3-1) = 5 floats after (1,1), so a column
  // pointer reaches the whole plane contiguously.
  EXPECT_EQ(fhngs.column(5) + 5, &fhngs(2, 3, 5));
  Failure f = failure_of([&fhngs] { (void)fhngs.column(9); });
  EXPECT_EQ(f.kind, FailureKind::subscript);
  EXPECT_NE(std::strstr(f.message, "FHNGS(1,1,9)"), nullptr) << f.message;
  EXPECT_EQ(failure_of([&fhngs] { (void)fhngs.column(0); }).kind, FailureKind::subscript);
}

TEST(Arrays, ExtentBelowOneIsInvalidExtent) {
  Failure f = failure_of([] { Real1 area(RealArray{"AREA", storage, 99}, 0); });
  EXPECT_EQ(f.kind, FailureKind::invalid_extent);
}

TEST(Arrays, ExtentBeyondStorageIsInvalidExtent) {
  // 9 * 12 = 108 elements exceed the 99 available; 9 by 11 would just fit.
  Failure f = failure_of([] { Real2 fkrb(RealArray{"FKRB", storage, 99}, 9, 12); });
  EXPECT_EQ(f.kind, FailureKind::invalid_extent);
}

TEST(Arrays, FirstIndexVariesFastest) {
  Real3 a(RealArray{"AAA", storage, 99}, 9, 3, 1);
  a(2, 3, 1) = 7.0f;
  // The offset of (2,3,1) is (2-1) + 9*(3-1) = 19.
  EXPECT_EQ(storage[1 + 9 * 2], 7.0f);
}

TEST(Statements, FailureCarriesChainInnermostFirst) {
  Statements statements;
  Routine driver(statements, "DMGRATIO", 22);
  // This moves the driver on from its opening statement 22, so its frame reports 39.
  driver.at(39);
  Failure f = failure_of(statements, [&] {
    Routine inner(statements, "ARATIO", 73);
    raise_failure(FailureKind::invalid_extent, "x");
  });
  ASSERT_EQ(f.depth, 2);
  EXPECT_STREQ(f.chain[0].routine, "ARATIO");
  EXPECT_EQ(f.chain[0].statement, 73);
  EXPECT_STREQ(f.chain[1].routine, "DMGRATIO");
  EXPECT_EQ(f.chain[1].statement, 39);
  // Taking the chain starts the next run afresh.
  Frame rest[max_frames];
  EXPECT_EQ(statements.chain(rest, max_frames), 0);
}

}  // namespace
}  // namespace dmg
