// dmgratio-batch's shards as users run them: slices at the ends of 64 bits,
// a Slurm array task rerun alone, parts moved, inputs edited between runs,
// two parts sharing one storeys table; and the exit status of a run whose
// table is complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/batch/batch.h"
#include "tests/batch/generate.h"

namespace dmg::batchtest {
namespace {

namespace fs = std::filesystem;
using e2e::example;

// Files in/0 ... in/9 of generated buildings and in/bad, which is malformed.
void write_portfolio(const BatchBox& box) {
  std::mt19937_64 random(5);
  fs::create_directory(box.path("in"));
  for (int k = 0; k < 10; ++k) box.write("in/" + std::to_string(k), building(random, 1 + k * 7));
  box.write("in/bad", "0\n");
}

// The parts p0.csv ... of `n` slices, with storeys tables s0.csv ...
void run_shards(const BatchBox& box, int n, const std::string& folder = "") {
  for (int k = 0; k < n; ++k) {
    const std::string p = folder + "p" + std::to_string(k);
    const std::string s = folder + "s" + std::to_string(k);
    const e2e::Outcome run =
        box.batch({"in", "--shard", std::to_string(k) + "/" + std::to_string(n), "--out",
                   p + ".csv", "--storeys", s + ".csv"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
}

// Slices are reckoned in 128 bits: the last of 2^63 slices of four files is
// the fourth file, on any number of threads; K and N beyond 64 bits, or not
// plain digits, are usage errors.
TEST(BatchSlices, KAndNUpToSixtyFourBitsAndNoFurther) {
  BatchBox box;
  for (const char* f : {"a", "b", "c", "d"}) box.write(f, example("worked.dat"));
  for (const char* jobs : {"1", "2"}) {
    const e2e::Outcome run =
        box.batch({"-j", jobs, "--shard", "9223372036854775807/9223372036854775808", "--out",
                   "o.csv", "a", "b", "c", "d"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(box.read("o.csv"), std::string(header) + "d,ok,0.2533333,0.2533333,1,,,,\n");
    const std::string manifest = box.read("o.csv.manifest");
    EXPECT_NE(manifest.find("\nfirst 3\ncount 1\n"), std::string::npos) << manifest;
  }
  for (const char* shard : {"18446744073709551616/18446744073709551617", "0/18446744073709551616",
                            "1/0", "-1/2", " 1/2", "+1/2", "1/2x", "1", "/2", "slurm/0"}) {
    const e2e::Outcome run = box.batch({"--shard", shard, "--out", "x.csv", "a"});
    EXPECT_EQ(run.status, 2) << shard;
    EXPECT_NE(run.err.find(std::string("--shard ") + shard), std::string::npos) << run.err;
    EXPECT_FALSE(box.exists("x.csv")) << shard;
  }
}

// An array task rerun alone (sbatch --array=3) is slice 3 of N, whatever
// the array's own extent: its part merges with the others.
TEST(BatchSlurm, ATaskRerunAloneIsStillItsSlice) {
  BatchBox box;
  write_portfolio(box);
  ASSERT_EQ(box.batch({"in", "--out", "whole.csv"}).status, 0);
  run_shards(box, 4);
  fs::remove(box.path("p3.csv"));
  fs::remove(box.path("p3.csv.manifest"));
  const e2e::Outcome rerun = box.run("",
                                     {{"SLURM_ARRAY_TASK_ID", "3"},
                                      {"SLURM_ARRAY_TASK_MIN", "3"},
                                      {"SLURM_ARRAY_TASK_MAX", "3"},
                                      {"SLURM_ARRAY_TASK_COUNT", "1"}},
                                     {"in", "--shard", "slurm/4", "--out", "p3.csv"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  const e2e::Outcome merged = box.batch({"merge", "p0.csv", "p1.csv", "p2.csv", "p3.csv"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, box.read("whole.csv"));
  // Outside an array, or an id beyond N: said, nothing written.
  const struct {
    std::map<std::string, std::string> env;
    const char* says;
  } refused[] = {
      {{}, "SLURM_ARRAY_TASK_ID is not set"},
      {{{"SLURM_ARRAY_TASK_ID", "4"}}, "SLURM_ARRAY_TASK_ID is 4, not a slice of 4"},
      {{{"SLURM_ARRAY_TASK_ID", "x"}}, "SLURM_ARRAY_TASK_ID is \"x\", not a count"},
  };
  for (const auto& c : refused) {
    const e2e::Outcome run = box.run("", c.env, {"in", "--shard", "slurm/4", "--out", "q.csv"});
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(box.exists("q.csv"));
  }
}

// A data file edited after its slice was assessed, and that slice's rerun
// killed: its part is stale, and merge says so, naming part and file.
TEST(BatchMerge, APartWhoseInputsChangedIsRefused) {
  BatchBox box;
  write_portfolio(box);
  run_shards(box, 4);
  // Slice 1 of 4 of eleven files is files 2 to 5: in/1, in/2, in/3.
  box.write("in/2", example("worked.dat"));
  for (int k : {0, 2, 3}) {
    const std::string p = "p" + std::to_string(k);
    ASSERT_EQ(box.batch({"in", "--shard", std::to_string(k) + "/4", "--out", p + ".csv"}).status,
              0);
  }
  // The rerun of slice 1 is killed while it still reads its list.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    e2e::Streams streams;
    streams.input_fd = fds[0];
    e2e::Running rerun =
        box.start("", {}, {"--files-from", "-", "--shard", "1/4", "--out", "p1.csv"}, streams);
    ASSERT_EQ(write(fds[1], "in/0\nin/1\n", 10), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(rerun.has_ended());
  }  // left unwaited: killed
  close(fds[0]);
  close(fds[1]);
  const e2e::Outcome merged = box.batch({"merge", "p0.csv", "p1.csv", "p2.csv", "p3.csv"});
  EXPECT_EQ(merged.status, 2);
  EXPECT_EQ(merged.out, "");
  EXPECT_NE(merged.err.find("part \"p1.csv\": its input \"in/2\" has changed since the part was "
                            "made"),
            std::string::npos)
      << merged.err;
  // Asked for, the stale part is merged as it stands.
  const e2e::Outcome forced =
      box.batch({"merge", "--no-input-check", "p0.csv", "p1.csv", "p2.csv", "p3.csv"});
  EXPECT_EQ(forced.status, 0) << forced.err;
}

// Parts whose tables changed after they were written, and two parts that
// wrote one storeys table: refused, naming the part and the path.
TEST(BatchMerge, ChangedPartsAndASharedStoreysTableAreRefused) {
  BatchBox box;
  write_portfolio(box);
  for (int k = 0; k < 2; ++k) {
    const e2e::Outcome run = box.batch({"in", "--shard", std::to_string(k) + "/2", "--out",
                                        "p" + std::to_string(k) + ".csv", "--storeys", "st.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const e2e::Outcome shared = box.batch({"merge", "--storeys", "m.st", "p0.csv", "p1.csv"});
  EXPECT_EQ(shared.status, 2);
  EXPECT_NE(shared.err.find("part \"p1.csv\": names the storeys table \"st.csv\" as part "
                            "\"p0.csv\" does"),
            std::string::npos)
      << shared.err;
  EXPECT_FALSE(box.exists("m.st"));

  run_shards(box, 2);
  // One byte of a ratio changed, the length and the rows the same.
  std::string table = box.read("p1.csv");
  const std::size_t digit = table.find("0.", table.find('\n') + 1);
  table[digit + 2] = table[digit + 2] == '1' ? '2' : '1';
  box.write("p1.csv", table);
  std::string storeys = box.read("s0.csv");
  storeys[storeys.size() - 2] = storeys[storeys.size() - 2] == '1' ? '2' : '1';
  box.write("s0.csv", storeys);
  const e2e::Outcome changed = box.batch({"merge", "p0.csv", "p1.csv"});
  EXPECT_EQ(changed.status, 2);
  EXPECT_NE(changed.err.find("part \"p1.csv\": does not match its manifest's xxh3-128 digest"),
            std::string::npos)
      << changed.err;
  const e2e::Outcome changed_storeys =
      box.batch({"merge", "--storeys", "m.st", "p0.csv", "--no-input-check", "p1.csv"});
  EXPECT_EQ(changed_storeys.status, 2);
  EXPECT_NE(changed_storeys.err.find("part \"p0.csv\": its storeys table \"s0.csv\" does not "
                                     "match its manifest's xxh3-128 digest"),
            std::string::npos)
      << changed_storeys.err;
}

// Parts and their storeys tables moved together off scratch still merge:
// a manifest's paths are relative to it.
TEST(BatchMerge, PartsMovedTogetherStillMerge) {
  BatchBox box;
  write_portfolio(box);
  ASSERT_EQ(box.batch({"in", "--out", "whole.csv", "--storeys", "whole.st"}).status, 0);
  fs::create_directory(box.path("scratch"));
  run_shards(box, 3, "scratch/");
  fs::rename(box.path("scratch"), box.path("kept"));
  const e2e::Outcome merged =
      box.batch({"merge", "--storeys", "m.st", "kept/p2.csv", "kept/p0.csv", "kept/p1.csv"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, box.read("whole.csv"));
  EXPECT_EQ(box.read("m.st"), box.read("whole.st"));
  // A missing storeys table is named by its path.
  fs::remove(box.path("kept/s1.csv"));
  const e2e::Outcome missing =
      box.batch({"merge", "--storeys", "m2.st", "kept/p0.csv", "kept/p1.csv", "kept/p2.csv"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("part \"kept/p1.csv\": its storeys table \"kept/s1.csv\" cannot be "
                             "read: No such file or directory"),
            std::string::npos)
      << missing.err;
  // An unsharded run's manifest makes it a part of one.
  ASSERT_EQ(box.batch({"in", "--out", "one.csv", "--manifest", "one.csv.manifest"}).status, 0);
  const e2e::Outcome one = box.batch({"merge", "one.csv"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, box.read("whole.csv"));
}

// A complete table is a success, whatever its rows say: the count of rows
// with a diagnostic is in the summary line, and --strict makes them fail.
TEST(BatchStatus, ACompleteTableExitsZeroAndStrictCountsDiagnostics) {
  BatchBox box;
  write_portfolio(box);
  const struct {
    std::vector<std::string> args;
    int status;
    int buildings;
    int ok;
  } cases[] = {
      {{"in"}, 0, 11, 10},
      {{"in", "--strict"}, 1, 11, 10},
      {{"in/0", "--strict"}, 0, 1, 1},
      {{"in", "--shard", "1/2", "--out", "p.csv"}, 0, 6, 5},  // in/bad sorts last
  };
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_TRUE(summary_only(run.err, c.buildings, c.ok)) << run.err;
  }
}

// What a usage error says: what is wrong, in words.
TEST(BatchStatus, UsageErrorsSayWhatIsWrong) {
  BatchBox box;
  box.write("a", example("worked.dat"));
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"-j", "0", "a"}, "dmgratio-batch: -j 0: the number of threads must be at least 1\n"},
      {{}, "dmgratio-batch: no PATH and no --files-from: nothing to assess\nUsage: dmgratio-batch"},
      {{"--shard", "slurm", "--out", "o", "a"},
       "dmgratio-batch: --shard slurm: the number of slices is needed, as slurm/N with N >= 1\n"},
      {{"--manifest", "m", "a"}, "dmgratio-batch: --manifest needs --out FILE\n"},
  };
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_EQ(run.err.substr(0, std::string(c.says).size()), c.says) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(box.files(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace dmg::batchtest
