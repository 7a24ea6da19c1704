/*
 * Calls each listed model routine with an element count of 0 and of -3, and expects it to stop
 * before writing anything. A table pairs every routine with the statement it should report and the
 * statement of its caller; one loop makes the call, collects the failure's chain and checks that
 * the run's storage is untouched.
 */
#include "diagnostics/statements.h"
#include "model_fixture.h"

namespace dmg::test {
namespace {

// The captureless lambdas convert to a plain function pointer, which gives routines with different
// parameters one common signature.
struct Entry {
  const char* routine;
  int statement;
  int caller;
  void (*call)(Statements&, RunData&, CollapseSink&);
};

const Entry entries[] = {
    {"ARATIO", 73, 39,
     [](Statements& run, RunData& d, CollapseSink&) {
       ARATIO(run, DMG_ARRAY(d, AREA), d.N, DMG_ARRAY(d, ARRAT));
     }},
    {"STRDMG", 197, 46,
     [](Statements& run, RunData& d, CollapseSink& sink) {
       STRDMG(run, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FKRAT),
              d.N, DMG_ARRAY(d, FKRB), d.ranks, sink);
     }},
    {"DRFDMG", 215, 47,
     [](Statements& run, RunData& d, CollapseSink&) {
       DRFDMG(run, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT),
              d.N, DMG_ARRAY(d, FKRB), d.ranks);
     }},
    {"ACCDMG", 260, 48,
     [](Statements& run, RunData& d, CollapseSink&) {
       ACCDMG(run, DMG_ARRAY(d, AC), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N,
              DMG_ARRAY(d, FKRB), d.ranks);
     }},
    {"TOTDMG", 305, 53,
     [](Statements& run, RunData& d, CollapseSink&) {
       TOTDMG(run, DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, d.RESULT);
     }},
};

class Extent : public ModelTest {};

TEST_F(Extent, CountBelowOneStopsAtEntryNamingTheCaller) {
  for (const int n : {0, -3}) {
    for (const Entry& e : entries) {
      SCOPED_TRACE(testing::Message() << e.routine << " with N = " << n);
      d.N = n;
      d.RESULT = sentinel;
      Failure failure{};
      try {
        Routine driver(statements, "DMGRATIO", e.caller);
        e.call(statements, d, sink);
        ADD_FAILURE() << "no failure raised";
      } catch (const Failure& f) {
        failure = f;
        // Unwinding has already destroyed driver when this handler runs, yet the chain taken here
        // must still name both routines.
        statements.take_chain(failure);
      }
      EXPECT_EQ(failure.kind, FailureKind::invalid_extent);
      ASSERT_EQ(failure.depth, 2);
      EXPECT_STREQ(failure.chain[0].routine, e.routine);
      EXPECT_EQ(failure.chain[0].statement, e.statement);
      EXPECT_STREQ(failure.chain[1].routine, "DMGRATIO");
      EXPECT_EQ(failure.chain[1].statement, e.caller);

      // No rows and no columns count as written, so all of FKRB must hold the sentinel. SetUp's
      // single fill serves every pass, since no call may write.
      expect_only_written({}, 0);
      for (float x : d.ARRAT) EXPECT_EQ(bits(x), bits(sentinel));
      EXPECT_EQ(bits(d.RESULT), bits(sentinel));
      EXPECT_TRUE(sink.collapses.empty());
    }
  }
}

}  // namespace
}  // namespace dmg::test
