// The batch front end's parts on their own: CSV fields, slices, manifests,
// the kinds of listed paths, the closing of files read.
#include "batch/parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "batch/inputs.h"
#include "batch/logs.h"
#include "batch/rows.h"

namespace {

TEST(BatchCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* field;
    const char* written;
  } cases[] = {
      {"", ""},
      {"plain.dat", "plain.dat"},
      {"a b;c", "a b;c"},
      {"a,b", "\"a,b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"lf\nhere", "\"lf\nhere\""},
  };
  for (const auto& c : cases) {
    std::string out;
    dmgratio::append_csv_field(out, c.field);
    EXPECT_EQ(out, c.written) << c.field;
  }
}

TEST(BatchCsv, RecordsAreLineEndsOutsideQuotes) {
  EXPECT_EQ(batch::csv_records(""), 0u);
  EXPECT_EQ(batch::csv_records("a,b\nc,d\n"), 2u);
  EXPECT_EQ(batch::csv_records("\"a\nb\",c\n\"\"\"\n\"\n"), 2u);
}

TEST(BatchSlices, CoverTheListInOrderWithoutOverlap) {
  for (std::uint64_t t : {0ull, 1ull, 3ull, 7ull, 100ull, 1000003ull}) {
    for (std::uint64_t n : {1ull, 2ull, 4ull, 7ull, 64ull}) {
      std::uint64_t next = 0;
      for (std::uint64_t k = 0; k < n; ++k) {
        const batch::Slice s = batch::slice_of(k, n, t);
        EXPECT_EQ(s.first, next) << k << "/" << n << " of " << t;
        EXPECT_EQ(s.first, k * t / n);
        next = s.first + s.count;
      }
      EXPECT_EQ(next, t) << n;
    }
  }
  // Sixty-four bits: a count whose product with K would overflow 32.
  EXPECT_EQ(batch::slice_of(3, 4, 3000000000ull).first, 2250000000ull);
  // Products beyond 64 bits: the last of 2^63 slices of four files.
  const batch::Slice last = batch::slice_of((1ull << 63) - 1, 1ull << 63, 4);
  EXPECT_EQ(last.first, 3u);
  EXPECT_EQ(last.count, 1u);
  const batch::Slice top = batch::slice_of(~0ull - 1, ~0ull, ~0ull);
  EXPECT_EQ(top.first, ~0ull - 1);
  EXPECT_EQ(top.count, 1u);
}

TEST(BatchManifest, ReadsBackWhatItWrites) {
  batch::Manifest m;
  m.k = 2;
  m.n = 4;
  m.files = 10;
  m.first = 5;
  m.count = 2;
  m.list = 0xfedcba9876543210ull;
  m.rows = 2;
  m.bytes = 300;
  m.has_storeys = true;
  m.storeys_rows = 7;
  m.storeys_bytes = 900;
  m.storeys = "../a part/storeys%.csv";
  m.version = "2.0.0";
  m.argv = {"dmgratio-batch", "--out", "a b.csv", ""};
  m.cwd = "/home/\xff dir";
  m.table = "a b.csv";
  m.digest = std::string(32, 'a');
  m.storeys_digest = std::string(32, 'b');
  m.inputs = {{"x\ny", true, 10, -5, 7}, {"gone", false, 0, 0, 0}};
  batch::Manifest back;
  ASSERT_TRUE(batch::parse_manifest(batch::manifest_text(m), back));
  EXPECT_EQ(batch::manifest_text(back), batch::manifest_text(m));
  EXPECT_EQ(back.argv, m.argv);
  EXPECT_EQ(back.cwd, m.cwd);
  EXPECT_EQ(back.inputs[0].path, "x\ny");
  EXPECT_EQ(back.inputs[0].mtime_ns, -5);
  EXPECT_FALSE(back.inputs[1].exists);
  EXPECT_FALSE(batch::parse_manifest("dmgratio-batch part 2\nshard 1/2\n", back));
  EXPECT_FALSE(batch::parse_manifest("something else\n", back));
}

// One log a path, beneath the folder: relative and absolute paths apart,
// the components that would climb or vanish written so that they do not.
TEST(BatchLogs, EachPathHasALogOfItsOwnBeneathTheFolder) {
  const struct {
    const char* file;
    const char* log;
  } cases[] = {
      {"a.dat", "L/rel/a.dat.LOG08"},
      {"/a.dat", "L/abs/a.dat.LOG08"},
      {"d/x", "L/rel/d/x.LOG08"},
      {"/d/x", "L/abs/d/x.LOG08"},
      {"//d/x", "L/abs/%/d/x.LOG08"},
      {"d//x", "L/rel/d/%/x.LOG08"},
      {"./x", "L/rel/%2E/x.LOG08"},
      {"../x", "L/rel/%2E%2E/x.LOG08"},
      {"/a/../../x", "L/abs/a/%2E%2E/%2E%2E/x.LOG08"},
      {"...", "L/rel/....LOG08"},
      {"50%", "L/rel/50%25.LOG08"},
      {"%2E", "L/rel/%252E.LOG08"},
      {"abs/x", "L/rel/abs/x.LOG08"},
  };
  for (const auto& c : cases) EXPECT_EQ(batch::log_path("L", c.file), c.log) << c.file;
  EXPECT_EQ(batch::log_path("L/", "a"), "L/rel/a.LOG08");
}

TEST(BatchPaths, DotDotComponentsAreFound) {
  for (const char* p : {"..", "../a", "a/..", "a/../b", "/x/../y"})
    EXPECT_TRUE(batch::climbs(p)) << p;
  for (const char* p : {"a", "...", "a/..b", "..a/b", "/a/b.", "./a"})
    EXPECT_FALSE(batch::climbs(p)) << p;
}

// A long run of paths in one folder has its kinds from one reading of the
// folder: each must be what a look at the path alone gives.
TEST(BatchInputs, AFolderReadOnceGivesTheKindsOfALookAtEachPath) {
  namespace fs = std::filesystem;
  char box[] = "/tmp/dmgratio-kinds-XXXXXX";
  ASSERT_NE(mkdtemp(box), nullptr);
  const std::string d = std::string(box) + "/d/";
  fs::create_directories(d + "sub");
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) names.push_back("f" + std::to_string(k));
  for (const std::string& n : names) std::ofstream(d + n) << "1\n";
  std::ofstream(d + "sub/inner") << "1\n";
  fs::create_symlink(d + "f0", d + "link-file");
  fs::create_directory_symlink(d + "sub", d + "link-dir");
  fs::create_symlink(d + "nowhere", d + "link-broken");
  ASSERT_EQ(mkfifo((d + "pipe").c_str(), 0644), 0);
  for (const char* n : {"sub", "link-file", "link-dir", "link-broken", "pipe", "missing", ""}) {
    names.emplace_back(n);
  }

  std::vector<std::string> listed;
  for (const std::string& n : names) listed.push_back(d + n);
  std::vector<batch::Input> together;
  std::string error;
  dmgratio::Engine engine;
  ASSERT_TRUE(batch::add_paths(engine, listed, together, error)) << error;
  std::vector<batch::Input> alone;
  for (const std::string& n : names) {
    std::vector<std::string> one{d + n};
    ASSERT_TRUE(batch::add_paths(engine, one, alone, error)) << error;
  }
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t k = 0; k < alone.size(); ++k) {
    EXPECT_EQ(together[k].path, alone[k].path);
    EXPECT_EQ(together[k].regular, alone[k].regular) << alone[k].path;
  }
  // The kinds themselves: a file and a link to one are regular; a folder and
  // a link to one are walked; the rest are left for their rows to tell.
  const auto regular = [&](const std::string& path) {
    for (const batch::Input& in : together) {
      if (in.path == path) return in.regular;
    }
    ADD_FAILURE() << path << " is not in the list";
    return false;
  };
  EXPECT_TRUE(regular(d + "f7"));
  EXPECT_TRUE(regular(d + "link-file"));
  EXPECT_TRUE(regular(d + "sub/inner"));
  EXPECT_TRUE(regular(d + "link-dir/inner"));
  EXPECT_FALSE(regular(d + "pipe"));
  EXPECT_FALSE(regular(d + "missing"));
  EXPECT_FALSE(regular(d + "link-broken"));
  fs::remove_all(box);
}

}  // namespace
