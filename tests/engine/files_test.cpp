// Engine::assess_files against the Assessor file by file: every row in list
// order is what read_file and assess give for its file alone, on any number
// of threads, with and without the per-storey arrays, through the kernel or
// the legacy routines (logs).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dmgratio/dmgratio.h"
#include "dmgratio/engine.h"

namespace {

// A data file of n storeys of random values; every 23rd one malformed, every
// 31st with a blank record inside its heights, every 41st with 0 storeys.
std::string data_file(std::mt19937& random, int k) {
  const int n = k % 41 == 7 ? 0 : 1 + k % 99;
  std::uniform_real_distribution<float> height(2.5f, 4.0f), drift(0.0f, 0.06f), area(50, 500);
  std::string text = std::to_string(n) + "\n";
  auto row = [&](auto&& value, const char* between) {
    for (int i = 0; i < n; ++i) text += std::to_string(value()) + (i + 1 < n ? " " : "");
    text += between;
  };
  row([&] { return height(random); }, k % 31 == 3 ? "\n\n" : "\n");
  if (k % 23 == 11) text += "3.0.0\n";
  row([&] { return drift(random) * 3.0f; }, "\n");
  row([&] { return drift(random) * 20.0f; }, "\n");
  row([&] { return area(random); }, "\n");
  return text + "0.3 0.1 0.1 0.1 0.1 0.1 0.1 0.05 0.05\n";
}

class Paths : public dmgratio::PathSource {
 public:
  explicit Paths(const std::vector<std::string>& paths) : paths_(paths) {}
  bool next(std::string& path) override {
    if (at_ == paths_.size()) return false;
    path = paths_[at_++];
    return true;
  }

 private:
  const std::vector<std::string>& paths_;
  std::size_t at_ = 0;
};

class EngineFiles : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dmgengine-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    std::mt19937 random(3);
    for (int k = 0; k < 300; ++k) {
      paths_.push_back(dir_ + "/f" + std::to_string(k));
      std::ofstream(paths_.back(), std::ios::binary) << data_file(random, k);
    }
    paths_.push_back(dir_ + "/missing");
    paths_.push_back(dir_);  // a directory: its row says it cannot be read
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::vector<std::string> paths_;
};

TEST_F(EngineFiles, EveryRowIsWhatTheAssessorGivesForItsFileAlone) {
  const struct {
    int threads;
    bool storeys, logs;
  } cases[] = {{1, false, false}, {1, true, false}, {4, false, false},
               {4, true, false},  {3, false, true}, {16, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, storeys " << c.storeys << ", logs " << c.logs);
    dmgratio::EngineOptions options;
    options.threads = c.threads;
    dmgratio::Engine engine(options);
    Paths paths(paths_);
    std::size_t next = 0;
    const dmgratio::Outcome outcome =
        engine.assess_files(paths, {c.storeys, c.logs}, [&](const dmgratio::FileRow& row) {
          EXPECT_EQ(row.index, next);
          const std::string& path = paths_[next++];
          EXPECT_EQ(row.path, path);
          dmgratio::Assessor alone;
          dmgratio::Building building;
          dmgratio::Assessment expected;
          bool opened = false;
          std::optional<dmgratio::Diagnostic> failure =
              alone.read_file(path.c_str(), building, opened);
          int reads = 6;
          if (failure)
            reads = failure->statements.empty() ? 0 : failure->statements.back().number - 29;
          std::string log;
          const bool read = !failure;
          if (read) failure = alone.assess(building, expected, c.logs ? &log : nullptr);
          EXPECT_EQ(row.failure.has_value(), failure.has_value()) << path;
          if (failure && row.failure) {
            EXPECT_EQ(row.failure->text(), failure->text()) << path;
          }
          EXPECT_EQ(row.has_log, c.logs && opened) << path;
          EXPECT_EQ(row.log, log) << path;
          EXPECT_EQ(row.hints,
                    dmgratio::hint_texts(building, read && !failure ? &expected : nullptr,
                                         read ? 6 : reads))
              << path;
          if (!read) return true;
          const dmgratio::Assessment& a = row.assessment;
          EXPECT_EQ(std::memcmp(&a.ratio, &expected.ratio, sizeof a.ratio), 0) << path;
          EXPECT_STREQ(a.result, expected.result) << path;
          EXPECT_EQ(a.collapsed_count, expected.collapsed_count) << path;
          EXPECT_EQ(std::memcmp(a.collapsed_storeys, expected.collapsed_storeys,
                                sizeof a.collapsed_storeys),
                    0)
              << path;
          // Without them, the per-storey arrays are zero.
          const dmgratio::Assessment zero{};
          const dmgratio::Assessment& storeys = c.storeys ? expected : zero;
          EXPECT_EQ(std::memcmp(a.drift_ratios, storeys.drift_ratios, sizeof a.drift_ratios), 0);
          EXPECT_EQ(std::memcmp(a.area_ratios, storeys.area_ratios, sizeof a.area_ratios), 0);
          EXPECT_EQ(std::memcmp(a.ratios, storeys.ratios, sizeof a.ratios), 0) << path;
          EXPECT_EQ(std::memcmp(a.ranks, storeys.ranks, sizeof a.ranks), 0) << path;
          return true;
        });
    EXPECT_EQ(outcome, dmgratio::Outcome::done);
    EXPECT_EQ(next, paths_.size());
  }
}

// The caller stops the call by its answer, or by its cancellation hook: no
// row comes after.
TEST_F(EngineFiles, TheCallerStopsTheCallAtARow) {
  for (const int threads : {1, 6}) {
    for (const bool by_hook : {false, true}) {
      std::size_t taken = 0;
      bool stop = false;
      dmgratio::EngineOptions options;
      options.threads = threads;
      options.cancelled = [&] { return by_hook && stop; };
      dmgratio::Engine engine(options);
      Paths paths(paths_);
      const dmgratio::Outcome outcome =
          engine.assess_files(paths, {}, [&](const dmgratio::FileRow&) {
            ++taken;
            if (taken == 40) stop = true;
            return by_hook || taken < 40;
          });
      EXPECT_EQ(outcome, by_hook ? dmgratio::Outcome::cancelled : dmgratio::Outcome::done);
      if (by_hook) {
        // Asked between pieces: the rows of the piece under way come first.
        EXPECT_GE(taken, 40u) << threads;
        EXPECT_LT(taken, paths_.size()) << threads;
      } else {
        EXPECT_EQ(taken, 40u) << threads;
      }
    }
  }
}

}  // namespace

namespace {

// The looks at a long list, in parts on many threads and from folders'
// listings, against each path looked at alone on one thread. The list runs
// through two folders and back, and holds every kind a listing tells apart.
TEST(Engine, LooksAtALongListAreEachPathsLookAlone) {
  char name[] = "/tmp/dmgengine-paths-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  namespace fs = std::filesystem;
  fs::create_directory(dir + "/a");
  fs::create_directory(dir + "/b");
  std::vector<std::string> paths;
  // Enough paths for a part on each of two threads at least; most of them
  // missing, so that the test makes few files.
  for (int k = 0; k < 9000; ++k) {
    const std::string folder = dir + (k < 4000 || k >= 8000 ? "/a/" : "/b/");
    const std::string path = folder + "f" + std::to_string(k);
    if (k % 5 == 2 || k < 3) std::ofstream(path) << k;
    paths.push_back(path);
  }
  fs::create_directory(dir + "/a/sub");
  fs::create_symlink(dir + "/a/f1", dir + "/a/link-file");
  fs::create_symlink(dir + "/b", dir + "/a/link-dir");
  fs::create_symlink(dir + "/nowhere", dir + "/a/link-broken");
  ASSERT_EQ(mkfifo((dir + "/a/pipe").c_str(), 0644), 0);
  fs::create_hard_link(dir + "/a/f2", dir + "/b/f2-again");
  for (const char* n : {"sub", "link-file", "link-dir", "link-broken", "pipe", ""}) {
    paths.push_back(dir + "/a/" + n);
  }
  paths.push_back(dir + "/b/f2-again");
  paths.push_back("");
  std::vector<char> every(paths.size(), 1);
  std::vector<char> some(paths.size(), 0);
  for (std::size_t k = 0; k < paths.size(); k += 3) some[k] = 1;

  dmgratio::EngineOptions options;
  options.threads = 4;
  dmgratio::Engine many(options);
  ASSERT_GT(many.threads(), 1);
  dmgratio::Engine one;
  std::vector<dmgratio::PathKind> kinds;
  many.path_kinds(paths, kinds);
  const std::vector<dmgratio::PathIdentity> ids = many.identities(paths, &some);
  const std::vector<char> maybe = many.maybe_links(paths, some);
  ASSERT_EQ(kinds.size(), paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::vector<std::string> alone{paths[k]};
    std::vector<dmgratio::PathKind> kind;
    one.path_kinds(alone, kind);
    EXPECT_EQ(kinds[k], kind[0]) << paths[k];
    const dmgratio::PathIdentity id =
        some[k] != 0 ? dmgratio::path_identity(paths[k]) : dmgratio::PathIdentity{};
    EXPECT_EQ(ids[k].exists, id.exists) << paths[k];
    EXPECT_EQ(ids[k].regular, id.regular) << paths[k];
    EXPECT_EQ(ids[k].device, id.device) << paths[k];
    EXPECT_EQ(ids[k].inode, id.inode) << paths[k];
    EXPECT_EQ(ids[k].size, id.size) << paths[k];
    EXPECT_EQ(ids[k].mtime_ns, id.mtime_ns) << paths[k];
    // Alone, each reads its whole folder: a sample and the odd kinds.
    if (k % 101 == 2 || k + 8 >= paths.size()) {
      EXPECT_EQ(maybe[k], some[k] != 0 ? one.maybe_links(alone, {1})[0] : 0) << paths[k];
    }
  }
  // What the folders' listings tell, against a look at each path itself.
  const std::vector<char> all = many.maybe_links(paths, every);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    struct stat st {};
    const bool link_or_none = lstat(paths[k].c_str(), &st) != 0 || S_ISLNK(st.st_mode);
    if (link_or_none) {
      EXPECT_EQ(all[k], 1) << paths[k];
    }
  }
  EXPECT_EQ(kinds[paths.size() - 8], dmgratio::PathKind::directory);
  EXPECT_EQ(kinds[paths.size() - 7], dmgratio::PathKind::regular);  // a link to a file
  EXPECT_EQ(kinds[paths.size() - 6], dmgratio::PathKind::directory);
  EXPECT_EQ(kinds[paths.size() - 4], dmgratio::PathKind::other);  // the FIFO
  EXPECT_EQ(ids[paths.size() - 2].inode, dmgratio::path_identity(dir + "/a/f2").inode);
  fs::remove_all(dir);
}

}  // namespace
