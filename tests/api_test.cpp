// The library's calls against the command: the same result, warning storeys,
// log and diagnostic for the same data file, and the details only the
// library gives (ranks, ratios, hints).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

struct Command {
  std::string out;
  std::string log;
  int status;
};

Command run_command_on(const std::string& data) {
  Sandbox box;
  box.write("d.dat", data);
  const Outcome run = box.run("'d.dat'\n");
  return {run.out, box.read("LOG08"), run.status};
}

// The command's output for an assessment: warning records, then the result.
std::string lines_of(const dmgratio::Assessment& a) {
  std::string text;
  for (int k = 0; k < a.collapsed_count; ++k) {
    const std::string storey = std::to_string(a.collapsed_storeys[k]);
    text += "**HOUKAI**" + std::string(12 - storey.size(), ' ') + storey + "\r\n";
  }
  return text + a.result + "\r\n";
}

TEST(Api, WorkedExampleGivesItsRanksRatiosAndLog) {
  dmgratio::Assessor assessor;
  dmgratio::Building b;
  ASSERT_FALSE(assessor.read_bytes(example("worked.dat"), b));
  EXPECT_EQ(b.n, 3);
  dmgratio::Assessment a;
  std::string log;
  ASSERT_FALSE(assessor.assess(b, a, &log));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.ratio), 0x3E81B4E7u);
  EXPECT_STREQ(a.result, "       0.2533333");
  ASSERT_EQ(a.collapsed_count, 1);
  EXPECT_EQ(a.collapsed_storeys[0], 1);
  EXPECT_EQ(a.area_ratios[1], 100.0f / 300.0f);
  EXPECT_EQ(a.drift_ratios[0], 6.0f / 300.0f);
  // Storey 1 lies beyond every structural rank, storey 2 in rank 2 of every
  // component, storey 3 in structural rank 5 and no other.
  const std::vector<std::int8_t> ranks = {0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                          5, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::int8_t>(a.ranks, a.ranks + 27), ranks);
  EXPECT_EQ(a.ratios[0], 0.5f);
  EXPECT_EQ(a.ratios[3], 0.25f);
  EXPECT_EQ(a.ratios[9 + 3], 0.1f);
  EXPECT_EQ(a.ratios[18], 0.0f);

  const Command command = run_command_on(example("worked.dat"));
  EXPECT_EQ(lines_of(a), command.out);
  EXPECT_EQ(log, command.log);
}

// Each failure carries the command's code and statements, and its text is
// the command's but for the file's label.
TEST(Api, FailuresAreTheCommandsDiagnostics) {
  const std::string one_hundred = [] {
    std::string text = "100\n";
    for (int k = 0; k < 100; ++k) text += "1 ";
    return text;
  }();
  const std::vector<std::string> inputs = {
      "3\n1 2 3\n", "3\n1 2 x3\n", "3\n1 2 'three'\n", "3000000000\n", "1\n1e39\n", one_hundred,
      "0\n\n\n\n\n1 1 1 1 1 1 1 1 1\n",
      // N's place has a record number of two digits.
      std::string(11, '\n') + "-2\n\n\n\n\n1 1 1 1 1 1 1 1 1\n"};
  dmgratio::Assessor assessor;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 20));
    dmgratio::Building b;
    std::optional<dmgratio::Diagnostic> failure = assessor.read_bytes(input, b, "d.dat");
    std::string log;
    if (!failure) {
      dmgratio::Assessment a;
      failure = assessor.assess(b, a, &log);
    }
    ASSERT_TRUE(failure);
    const Command command = run_command_on(input);
    EXPECT_EQ(command.status, 1);
    EXPECT_EQ(failure->text(), command.out);
    EXPECT_EQ(log, command.log);
  }
}

TEST(Api, FileThatCannotBeOpenedIsAnInputOutputFailureAtStatement29) {
  dmgratio::Assessor assessor;
  dmgratio::Building b;
  for (const char* path : {"/nonexistent/d.dat", "/"}) {
    const std::optional<dmgratio::Diagnostic> failure = assessor.read_file(path, b);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, dmgratio::FailureKind::input_output);
    EXPECT_STREQ(failure->code(), "IO");
    ASSERT_EQ(failure->statements.size(), 1u);
    EXPECT_EQ(failure->statements[0].number, 29);
  }
  // The same assessor reads and assesses as well as a fresh one afterwards.
  ASSERT_FALSE(assessor.read_bytes(example("worked.dat"), b));
  dmgratio::Assessment a;
  ASSERT_FALSE(assessor.assess(b, a));
  EXPECT_STREQ(a.result, "       0.2533333");
}

// Every field of two assessments, entries past N included.
void expect_same(const dmgratio::Assessment& a, const dmgratio::Assessment& b) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.ratio), std::bit_cast<std::uint32_t>(b.ratio));
  EXPECT_EQ(std::string(a.result, sizeof a.result), std::string(b.result, sizeof b.result));
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.collapsed_count, b.collapsed_count);
  const auto bytes = [](const auto& array) {
    return std::string(reinterpret_cast<const char*>(array), sizeof array);
  };
  EXPECT_EQ(bytes(a.collapsed_storeys), bytes(b.collapsed_storeys));
  EXPECT_EQ(bytes(a.area_ratios), bytes(b.area_ratios));
  EXPECT_EQ(bytes(a.drift_ratios), bytes(b.drift_ratios));
  EXPECT_EQ(bytes(a.ratios), bytes(b.ratios));
  EXPECT_EQ(bytes(a.ranks), bytes(b.ranks));
}

// The 99-storey example, the worked one, and the worked one with N = 0,
// which fails.
struct Buildings {
  dmgratio::Building tall, worked, bad;
};

void read_buildings(Buildings& b) {
  dmgratio::Assessor reader;
  ASSERT_FALSE(reader.read_bytes(example("storeys99.dat"), b.tall));
  ASSERT_FALSE(reader.read_bytes(example("worked.dat"), b.worked));
  b.bad = b.worked;
  b.bad.n = 0;
}

// One assessor and one assessment reused over taller and shorter buildings,
// a failure and a read between them, give what fresh ones give.
TEST(Api, ReusedAssessorGivesWhatAFreshOneGives) {
  Buildings given;
  ASSERT_NO_FATAL_FAILURE(read_buildings(given));
  dmgratio::Assessor assessor;
  dmgratio::Assessment reused;
  const dmgratio::Building* order[] = {&given.tall,   &given.worked, &given.tall, &given.bad,
                                       &given.worked, &given.bad,    &given.tall};
  for (int k = 0; k < 7; ++k) {
    const dmgratio::Building& b = *order[k];
    dmgratio::Assessor fresh;
    dmgratio::Assessment expected;
    EXPECT_EQ(fresh.assess(b, expected).has_value(), assessor.assess(b, reused).has_value());
    expect_same(reused, expected);
    if (k == 4) {
      dmgratio::Building scratch;
      ASSERT_FALSE(assessor.read_bytes(example("worked.dat"), scratch));
    }
  }
}

TEST(Api, HintsNameTrailingTextAndCutRecords) {
  const std::string data = "3 storeys\n300 300 400\n6.0 1.5 0.3 0.1\n1600 1000 500 /later\n" +
                           std::string(1030, ' ') + "120 100 80\n120 100 80\n" +
                           "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
  dmgratio::Assessor assessor;
  dmgratio::Building b;
  ASSERT_FALSE(assessor.read_bytes(data, b));
  // Text after N, after the third displacement and after the third
  // acceleration: the slash there is never read either.
  ASSERT_EQ(b.hints.trailing_count, 3);
  EXPECT_EQ(b.hints.trailing_records[0], 1);
  EXPECT_EQ(b.hints.trailing_records[1], 3);
  EXPECT_EQ(b.hints.trailing_records[2], 4);
  // The blank-led record is cut at the limit, so the areas come from the next.
  EXPECT_EQ(b.hints.cut_count, 1);
  EXPECT_EQ(b.hints.first_cut_record, 5);
  EXPECT_EQ(b.areas[0], 120.0f);
}

}  // namespace
}  // namespace dmg::e2e
