// dmgratio-batch end to end: the real binary in a fresh directory, its
// tables, logs and files compared byte for byte, and its exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/batch/batch.h"
#include "tests/batch/generate.h"

namespace dmg::batchtest {
namespace {

using e2e::example;

// One record of nine weights, which add up to 1: 0.3, six times 0.1, and twice 0.05.
const std::string weights = "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";

// One file, one row: what the table says of each kind of file.
TEST(BatchRows, EachKindOfFileHasItsRow) {
  BatchBox box;
  // The files are written under their own names, and the cases below pick them out by those names.
  // "missing.dat" is not written, so its row comes from a failed open.
  for (const Faulty& f : faulty_files()) box.write(f.name, f.bytes);
  box.write("worked.dat", example("worked.dat"));
  // A comma and double quotes in the name force the CSV quoting: the field is wrapped in quotes
  // and each inner quote is doubled.
  box.write("a,b \"q\".dat", example("worked.dat"));
  mkdir(box.path("folder").c_str(), 0755);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The run must therefore refuse it by its type, or this test would hang.
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0644), 0);
  const struct {
    const char* file;
    const char* row;
  } cases[] = {
      {"worked.dat", "worked.dat,ok,0.2533333,0.2533333,1,,,,"},
      {"a,b \"q\".dat", "\"a,b \"\"q\"\".dat\",ok,0.2533333,0.2533333,1,,,,"},
      {"missing.dat",
       "missing.dat,error,,,,IO,29,missing.dat: the data file cannot be opened: No such file or "
       "directory,"},
      {"fifo",
       "fifo,error,,,,IO,29,\"fifo: the data file cannot be opened: a FIFO, which is not read\","},
      {"EOF",
       "EOF,error,,,,EOF,32,\"EOF:3: the input ends after this record, before the acceleration of "
       "storey 1 (AC(1)) has a value: the read of AC begins a record of its own and finds none; "
       "after N, a building of 2 storeys needs four arrays of 2 values (HE, DELT, AC, AREA) and "
       "nine weights (CRAT), each array beginning a record of its own\","},
      {"EOF-empty",
       "EOF-empty,error,,,,EOF,29,EOF-empty: the input is empty: the number of storeys (N) has no "
       "value,"},
      {"INPUT",
       "INPUT,error,,,,INPUT,30,\"INPUT:2:5: \"\"3.0.0\"\" is not a valid real number for the "
       "height of storey 2 (HE(2))\","},
      {"KIND",
       "KIND,error,,,,KIND,29,\"KIND:1:1: the quoted text \"\"'two'\"\" is given where the number "
       "of storeys (N) needs an integer\","},
      {"INTOVF",
       "INTOVF,error,,,,INTOVF,29,\"INTOVF:1:1: \"\"99999999999\"\" is outside the integer range "
       "-2147483648..2147483647 for the number of storeys (N)\","},
      {"REALOVF",
       "REALOVF,error,,,,REALOVF,30,\"REALOVF:2:1: \"\"1E39\"\" is outside the range of a real "
       "number for the height of storey 1 (HE(1))\","},
      {"SUBSCRIPT",
       "SUBSCRIPT,error,,,,SUBSCRIPT,30,\"SUBSCRIPT:1: the number of storeys (N) is 100, outside "
       "the limit 1 to 99: the height of storey 100 (HE(100)) is outside the bounds HE(1:99)\","},
      {"EXTENT",
       "EXTENT,error,,,,EXTENT,73 39,\"EXTENT:1: the number of storeys (N) is 0, outside the limit "
       "1 to 99: the floor areas of the storeys (AREA): dimension 1 has extent 0, upper bound "
       "below lower bound 1\","},
      {"trailing",
       "trailing,ok,0.0350000,0.035000004,,,,,\"text after the last value read from records 1, "
       "2\""},
      {"cut", "cut,ok,0.0350000,0.035000004,,,,,record 2 cut at 1024 characters"},
      {"weights",
       "weights,ok,0.0350000,0.035000004,,,,,\"weights sum to 1.0100000202655792, not 1\""},
      {"areas", "areas,ok,0.0350000,0.035000004,,,,,\"zero or negative areas at storeys 1, 2\""},
      {"heights", "heights,ok,0.0925000,0.092499994,1,,,,zero height at storey 1"},
      {"nan", "nan,ok,-nan,-nan,,,,,result is NaN"},
      {"repeats", "repeats,ok,0.0541667,0.05416668,,,,,"},
  };
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch({c.file});
    // The expected status is taken from the row itself, so a new case needs no separate flag. No
    // error message may contain ",ok,", or its case would be taken for a success.
    const bool ok = std::string(c.row).find(",ok,") != std::string::npos;
    EXPECT_EQ(run.out, std::string(header) + c.row + "\n") << c.file;
    // A diagnostic is a normal row of the table and leaves the status at 0; with --strict the same
    // row turns it into 1.
    EXPECT_EQ(run.status, 0) << c.file;
    EXPECT_EQ(box.batch({"--strict", c.file}).status, ok ? 0 : 1) << c.file;
    EXPECT_TRUE(summary_only(run.err, 1, ok ? 1 : 0)) << run.err;
  }
}

// Directories are walked for their regular files, in byte order of the joined
// paths; hidden names, links to directories and other files are passed over.
TEST(BatchInputs, DirectoriesAndListsGiveTheirFilesInOrder) {
  BatchBox box;
  namespace fs = std::filesystem;
  // Parents come before their children in this list, because create_directory makes one level
  // only.
  for (const char* d : {"d", "d/sub", "d/.hidden", "other"}) fs::create_directory(box.path(d));
  for (const char* f : {"d/b.dat", "d/a.x", "d/sub/z", "d/.h.dat", "d/.hidden/in", "other/o"}) {
    box.write(f, example("worked.dat"));
  }
  // The directory link must not be followed: if it were, "d/a/o" would show up in the rows. The
  // link to a regular file below is listed, under the link's own name.
  fs::create_directory_symlink(box.path("other"), box.path("d/a"));
  fs::create_symlink(box.path("other/o"), box.path("d/link.dat"));
  // Met during a walk, a FIFO is passed over without a row, whereas one named as an argument gets
  // an IO row.
  ASSERT_EQ(mkfifo(box.path("d/pipe").c_str(), 0644), 0);
  // Every file holds the same building, so the rows differ only in the path and the comparison is
  // about selection and order.
  const std::string row = ",ok,0.2533333,0.2533333,1,,,,\n";
  // "d/a.x" before "d/b.dat" before "d/sub/z": '.' < '/' once joined.
  const std::string walked = "d/a.x" + row + "d/b.dat" + row + "d/link.dat" + row + "d/sub/z" + row;
  // Sorting holds within one walked directory; the arguments themselves keep their given order, so
  // "other/o" stays ahead of "d". A trailing slash does not double in the joined paths. Paths
  // named on the command line come before those of the list, and in the list blank lines are
  // skipped and directories are walked.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string rows;
  } cases[] = {
      {{"d"}, "", walked},
      {{"d/"}, "", walked},
      {{"other/o", "d"}, "", "other/o" + row + walked},
      {{"--files-from", "-", "other/o"},
       "\nd/b.dat\n\nd/sub\n",
       "other/o" + row + "d/b.dat" + row + "d/sub/z" + row},
  };
  for (const auto& c : cases) {
    const e2e::Outcome run = box.batch(c.args, c.input);
    EXPECT_EQ(run.out, header + c.rows) << c.args[0];
    EXPECT_EQ(run.status, 0);
  }
}

// Files b0, b1, ... of generated buildings of 1 + k % 99 storeys, every
// 37th from the fifth one of the faulty files when `faults` asks for them,
// and "list" naming them all, one a line.
void write_buildings(const BatchBox& box, std::uint64_t seed, int count, bool faults) {
  // A fixed seed gives the same buildings on every run, and so the same tables to compare.
  std::mt19937_64 random(seed);
  std::string list;
  for (int k = 0; k < count; ++k) {
    const std::string name = "b" + std::to_string(k);
    const bool faulty = faults && k % 37 == 5;
    // With 300 files the faulty ones are k = 5, 42, 79, 116, 153, 190, 227 and 264, which use
    // entries 5, 12, 4, 11, 3, 10, 2 and 9. The modulus 15 requires faulty_files() to hold at
    // least that many entries. The generator is not advanced for a faulty file.
    box.write(name, faulty ? faulty_files()[k % 15].bytes : building(random, 1 + k % 99));
    list += name + "\n";
  }
  box.write("list", list);
}

// Generated buildings: the tables do not depend on the number of threads.
TEST(BatchThreads, TablesAndLogsAreTheSameOnAnyNumberOfThreads) {
  BatchBox box;
  write_buildings(box, 7, 300, true);
  std::string tables[3];
  const char* jobs[] = {"1", "3", "16"};
  // Each round writes under its own prefix, t0 to t2, so no round can overwrite or read what
  // another left.
  for (int j = 0; j < 3; ++j) {
    const std::string out = "t" + std::to_string(j);
    const e2e::Outcome run =
        box.batch({"-j", jobs[j], "--files-from", "list", "--out", out + ".csv", "--storeys",
                   out + ".storeys", "--logs", out});
    EXPECT_EQ(run.status, 0) << run.err;
    // Eight of the 300 files come from the faulty set, but only four of them end in a diagnostic;
    // the other four are assessed, with hints or unusual values. That leaves 296 ok.
    EXPECT_TRUE(summary_only(run.err, 300, 296)) << run.err;
    tables[j] = box.read(out + ".csv") + box.read(out + ".storeys");
    // Every seventh log is appended to the same string, so the comparisons below cover tables and
    // logs together.
    for (int k = 0; k < 300; k += 7)
      tables[j] += box.read(out + "/rel/b" + std::to_string(k) + ".LOG08");
  }
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);
  // Without logs, two buildings at a time: the same tables.
  const std::string with_logs = box.read("t0.csv") + box.read("t0.storeys");
  // The tables of the first round serve as the reference, since all three rounds were just shown
  // to agree.
  for (const char* j : {"1", "3"}) {
    const e2e::Outcome run =
        box.batch({"-j", j, "--files-from", "list", "--out", "n.csv", "--storeys", "n.storeys"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(box.read("n.csv") + box.read("n.storeys"), with_logs) << j;
  }
}

// With room for few open files, files already read and not yet closed
// must not crowd out the next: every row is what it is with room to spare.
TEST(BatchThreads, FewDescriptorsAllowedGiveTheSameTable) {
  BatchBox box;
  write_buildings(box, 3, 200, false);
  // Both reference runs, with and without logs, are made before the limit is lowered.
  const e2e::Outcome roomy = box.batch({"-j", "1", "--files-from", "list"});
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  ASSERT_EQ(box.batch({"-j", "1", "--files-from", "list", "--logs", "roomy"}).status, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The child inherits the limit; this process needs only a few more.
  rlimit few = old;
  // Only the soft limit changes. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again afterwards. With 200 files against 24 descriptors, a run that kept
  // its files open would soon be unable to open the next.
  few.rlim_cur = 24;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  // The three outcomes are only stored here and are checked after the limit is restored, so that
  // the checks and the log reads below run with the usual number of descriptors.
  const e2e::Outcome one = box.batch({"-j", "1", "--files-from", "list"});
  const e2e::Outcome two = box.batch({"-j", "2", "--files-from", "list"});
  const e2e::Outcome logged = box.batch({"-j", "1", "--files-from", "list", "--logs", "few"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, roomy.out);
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, roomy.out);
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.out, roomy.out);
  // Every thirteenth log is compared, 16 of the 200.
  for (int k = 0; k < 200; k += 13) {
    const std::string log = "/rel/b" + std::to_string(k) + ".LOG08";
    EXPECT_EQ(box.read("few" + log), box.read("roomy" + log)) << k;
  }
}

TEST(BatchStoreys, OneRowPerStoreyOfEachBuildingAssessed) {
  BatchBox box;
  box.write("worked.dat", example("worked.dat"));
  // N = 0 followed by four empty records for the arrays and then the weights: the read succeeds
  // and the assessment fails. Neither this file nor the missing one adds a row to the storeys
  // table.
  box.write("EXTENT", "0\n\n\n\n\n" + weights);
  const e2e::Outcome run =
      box.batch({"worked.dat", "EXTENT", "missing", "--storeys", "s.csv", "--out", "t.csv"});
  EXPECT_EQ(run.status, 0);
  // An empty rank field means that the component falls in no rank, which does not settle its
  // ratio. Storey 1 has no rank1 because it lies beyond every structural rank, yet its ratio1 is
  // 0.5; storey 3 has no rank2 and a ratio2 of 0. Numbers are written with just enough digits for
  // a float: 6/300 gives 0.02 and 100/300 gives 0.33333334.
  EXPECT_EQ(box.read("s.csv"),
            "file,storey,drift_ratio,area_ratio,rank1,rank2,rank3,rank4,rank5,rank6,rank7,rank8,"
            "rank9,ratio1,ratio2,ratio3,ratio4,ratio5,ratio6,ratio7,ratio8,ratio9\n"
            "worked.dat,1,0.02,0.4,,1,1,1,1,1,1,1,1,0.5,0.5,0.5,0.25,0.5,0.5,0.5,0.5,0.5\n"
            "worked.dat,2,0.005,0.33333334,2,2,2,2,2,2,2,2,2,0.2,0.2,0.2,0.1,0.2,0.2,0.2,0.2,0.2\n"
            "worked.dat,3,0.00075,0.26666668,5,,,,,,,,,0,0,0,0,0,0,0,0,0\n");
}

// Each log is what a run over the file alone leaves; one that could not be
// opened has none, and a read that failed leaves an empty one. Relative and
// absolute paths have folders of their own beneath DIR.
TEST(BatchLogs, EachFileHasItsLogBesideItsPath) {
  BatchBox box;
  std::filesystem::create_directory(box.path("in"));
  box.write("in/worked.dat", example("worked.dat"));
  // An empty file can be opened but fails in the read, so it has a log with nothing in it, unlike
  // "missing", which has no log at all.
  box.write("in/EOF", "");
  const std::string abs = box.path("in/worked.dat");
  const e2e::Outcome run = box.batch({"--logs", "logs", "in", "missing"});
  EXPECT_EQ(run.status, 0);
  // The second run names the same file by its absolute path and uses the same log directory; the
  // rel and abs folders keep the two logs apart.
  EXPECT_EQ(box.batch({"--logs", "logs", abs}).status, 0);
  EXPECT_EQ(box.read("logs/rel/in/EOF.LOG08"), "");
  EXPECT_TRUE(box.exists("logs/rel/in/worked.dat.LOG08"));
  // The absolute path begins with a slash, so it joins "logs/abs" without a separator.
  EXPECT_EQ(box.read("logs/rel/in/worked.dat.LOG08"), box.read("logs/abs" + abs + ".LOG08"));
  EXPECT_FALSE(box.exists("logs/rel/missing.LOG08"));

  // A ".." stays beneath DIR, written so that it climbs nowhere.
  const e2e::Outcome climbing = box.batch({"--logs", "l2", "in/../in/EOF"});
  EXPECT_EQ(climbing.status, 0) << climbing.err;
  // Each dot is written as %2E, which makes the ".." an ordinary folder name that the file system
  // does not resolve.
  EXPECT_TRUE(box.exists("l2/rel/in/%2E%2E/in/EOF.LOG08"));
  EXPECT_FALSE(box.exists("in/EOF.LOG08"));
}

// Usage errors and outputs that cannot be written end with status 2.
TEST(BatchStatus, UsageErrorsAndUnwritableOutputsGiveTwo) {
  BatchBox box;
  box.write("worked.dat", example("worked.dat"));
  // Slices count from 0, so 2/2 is out of range while 1/2 is refused for want of --out. The two
  // --out cases fail at different points: the folder that does not exist stops the opening,
  // whereas /dev/full opens and then fails when written to. A bare "merge" has no parts to join.
  const std::vector<std::string> cases[] = {
      {"--no-such-option"},
      {"-j", "0", "worked.dat"},
      {"-j", "many", "worked.dat"},
      {"--shard", "1/2", "worked.dat"},
      {"--shard", "2/2", "--out", "o", "worked.dat"},
      {"--shard", "x", "--out", "o", "worked.dat"},
      {"--shard", "slurm", "--out", "o", "worked.dat"},
      {"--out", "no/such/folder/t.csv", "worked.dat"},
      {"--out", "/dev/full", "worked.dat"},
      {"--files-from", "no-such-list"},
      {"merge"},
  };
  for (const auto& args : cases) {
    const e2e::Outcome run = box.batch(args);
    EXPECT_EQ(run.status, 2) << args[0] << " " << run.err;
    EXPECT_NE(run.err, "") << args[0];
  }
  // After all these runs the directory holds just the input, so a refused run leaves no table,
  // manifest or temporary file behind.
  EXPECT_EQ(box.files(), std::vector<std::string>{"worked.dat"});

  e2e::Streams closed;
  // Without --out the table goes to standard output, so closing that stream makes the table
  // unwritable.
  closed.close_output = true;
  const e2e::Outcome no_output = box.run("", {}, {"worked.dat"}, closed);
  EXPECT_EQ(no_output.status, 2);

  box.limit_file_size(100);
  // The full table would take 153 bytes, 73 for the header and 40 for each row, so it cannot fit
  // within the limit. The message looked for is the system's text for EFBIG.
  const e2e::Outcome limited = box.batch({"--out", "t.csv", "worked.dat", "worked.dat"});
  EXPECT_EQ(limited.status, 2);
  EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
}

TEST(BatchStatus, VersionAndHelp) {
  BatchBox box;
  const e2e::Outcome version = box.batch({"--version"});
  // DMGRATIO_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "dmgratio-batch " DMGRATIO_VERSION "\n");
  EXPECT_EQ(version.status, 0);
  const e2e::Outcome help = box.batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("do not apply"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--shard"), std::string::npos);
  // Nothing to assess is a mistake, not an empty table.
  const e2e::Outcome none = box.batch({});
  // Not even the header is printed, so a caller that captures the output cannot take the mistake
  // for a table without rows.
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "dmgratio-batch: no PATH and no --files-from: nothing to assess\n"
            "Usage: dmgratio-batch [OPTIONS] PATH... | dmgratio-batch merge [OPTIONS] PART...\n"
            "Run with --help for more information.\n");
}

// Four slices merged are the table of one run over all files; parts that do
// not make one whole are refused, saying which and why.
TEST(BatchShards, PartsMergeIntoTheWholeTableAndBadSetsAreRefused) {
  BatchBox box;
  std::mt19937_64 random(11);
  std::filesystem::create_directory(box.path("in"));
  // The buildings have 1, 10, 19 and so on up to 82 storeys. With "bad" they make eleven files, a
  // number that four slices cannot share equally.
  for (int k = 0; k < 10; ++k) box.write("in/" + std::to_string(k), building(random, 1 + k * 9));
  box.write("in/bad", "0\n");
  // This run over the whole directory is the reference for the merge. It also serves below as a
  // table that was made without --shard.
  ASSERT_EQ(box.batch({"in", "--out", "all.csv", "--storeys", "all.st"}).status, 0);
  for (int k = 0; k < 4; ++k) {
    const std::string p = "p" + std::to_string(k);
    const e2e::Outcome run = box.batch(
        {"in", "--shard", std::to_string(k) + "/4", "--out", p + ".csv", "--storeys", p + ".st"});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // Slice 1 of 4 as the Slurm array task 1.
  const e2e::Outcome slurm =
      box.run("", {{"SLURM_ARRAY_TASK_ID", "1"}}, {"in", "--shard", "slurm/4", "--out", "s1.csv"});
  EXPECT_EQ(slurm.status, 0) << slurm.err;
  EXPECT_EQ(box.read("s1.csv"), box.read("p1.csv"));
  const e2e::Outcome merged =
      box.batch({"merge", "--storeys", "m.st", "p2.csv", "p0.csv", "p3.csv", "p1.csv"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, box.read("all.csv"));
  EXPECT_EQ(box.read("m.st"), box.read("all.st"));
  const std::string manifest = box.read("p1.csv.manifest");
  // The expected numbers fit slices that start at 11 * k / 4 rounded down: 0, 2, 5 and 8, holding
  // 2, 3, 3 and 3 files. Slice 1 thus starts at file 2, counted from 0, and has 3 files.
  EXPECT_NE(manifest.find("\nshard 1/4\nfiles 11\nfirst 2\ncount 3\n"), std::string::npos)
      << manifest;
  for (const std::string& f : box.files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;

  box.write("other", example("worked.dat"));
  // The extra path in front makes a list of twelve files, so this slice 3 of 4 belongs to another
  // whole than p0 to p2.
  ASSERT_EQ(box.batch({"other", "in", "--shard", "3/4", "--out", "x3.csv"}).status, 0);
  // The table is cut to 50 bytes, inside its header, but keeps the manifest of the full one, so
  // its length no longer agrees with what the manifest records.
  box.write("cut.csv", box.read("p3.csv").substr(0, 50));
  box.write("cut.csv.manifest", box.read("p3.csv.manifest"));
  // Each set breaks one condition of a whole: a slice left out, a slice given twice, a foreign
  // input list, a shortened table, a table without a manifest, and a part made without the storeys
  // table that the merge asks for.
  const struct {
    std::vector<std::string> parts;
    std::string says;
  } refused[] = {
      {{"p0.csv", "p1.csv", "p3.csv"}, "slice 2 of 4 (files 5 to 8) is missing: a gap"},
      {{"p0.csv", "p1.csv", "p2.csv", "p3.csv", "p1.csv"}, "part \"p1.csv\": overlaps \"p1.csv\""},
      {{"p0.csv", "p1.csv", "p2.csv", "x3.csv"},
       "part \"x3.csv\": comes from a different input list"},
      {{"p0.csv", "p1.csv", "p2.csv", "cut.csv"}, "part \"cut.csv\": is 50 bytes long"},
      {{"p0.csv", "all.csv"}, "part \"all.csv\": has no manifest"},
      {{"p0.csv", "s1.csv", "p2.csv", "p3.csv", "--storeys", "m2.st"},
       "part \"s1.csv\": has no storeys table"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.parts.begin(), c.parts.end());
    const e2e::Outcome run = box.batch(args);
    EXPECT_EQ(run.status, 2) << c.says;
    // The parts are checked before output begins, so a refused merge prints no partial table.
    EXPECT_EQ(run.out, "") << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace dmg::batchtest
