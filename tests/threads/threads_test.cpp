// Many runs at once: sixteen threads, each with its own Assessor, read and
// assess every input over and over, and every outcome equals the one a
// single thread gets. Under ThreadSanitizer this also shows that no two
// contexts share anything they write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dmgratio/dmgratio.h"

namespace {

namespace fs = std::filesystem;

constexpr int thread_count = 16;

// Inputs that end normally and inputs that stop with each kind of diagnostic.
struct Input {
  const char* name;
  std::string bytes;  // the data file; a directory where empty and `directory`
  bool directory = false;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int k = 0; k < times; ++k) all += text;
  return all;
}

std::vector<Input> inputs() {
  const std::string examples = DMGRATIO_EXAMPLES;
  return {
      {"worked", slurp(examples + "/worked.dat")},
      {"storeys99", slurp(examples + "/storeys99.dat")},
      {"end-of-file", "3\n1 2 3\n"},
      {"invalid-input", "3\n1 2 x3\n"},
      {"wrong-kind", "3\n1 2 'three'\n"},
      {"integer-overflow", "3000000000\n"},
      {"real-overflow", "1\n1e39\n"},
      {"subscript", "100\n" + repeated("1 ", 100)},
      {"invalid-extent", "0\n\n\n\n\n1 1 1 1 1 1 1 1 1\n"},
      {"input-output", "", true},
  };
}

std::string describe(const std::optional<dmgratio::Diagnostic>& failure) {
  return failure ? "failure\n" + failure->text() : "ok\n";
}

template <typename T>
void append_bytes(std::string& text, const T& value) {
  text.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Everything a read and an assessment give, as bytes.
std::string outcome(dmgratio::Assessor& assessor, const std::string& path) {
  dmgratio::Building b;
  std::string text = describe(assessor.read_file(path.c_str(), b));
  for (const auto* array : {&b.heights, &b.displacements, &b.accelerations, &b.areas}) {
    append_bytes(text, *array);
  }
  append_bytes(text, b.n);
  append_bytes(text, b.weights);
  append_bytes(text, b.hints.trailing_records);
  append_bytes(text, b.hints.cut_count);
  if (text.rfind("failure", 0) == 0) return text;
  dmgratio::Assessment a;
  std::string log;
  text += describe(assessor.assess(b, a, &log));
  append_bytes(text, a.ratio);
  append_bytes(text, a.result);
  append_bytes(text, a.collapsed_storeys);
  append_bytes(text, a.area_ratios);
  append_bytes(text, a.drift_ratios);
  append_bytes(text, a.ratios);
  append_bytes(text, a.ranks);
  return text + log;
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dmgratio-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const Input& input : inputs()) {
      const fs::path path = dir_ / input.name;
      if (input.directory) {
        fs::create_directory(path);
      } else {
        std::ofstream(path, std::ios::binary) << input.bytes;
      }
      paths_.push_back(path.string());
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::vector<std::string> paths_;
};

TEST_F(Threads, EveryOutcomeEqualsTheSingleThreadedOne) {
  std::vector<std::string> expected;
  {
    dmgratio::Assessor assessor;
    for (const std::string& path : paths_) expected.push_back(outcome(assessor, path));
  }
  // Each kind of input really is what it claims to be.
  ASSERT_EQ(expected[0].rfind("ok\n", 0), 0u);
  ASSERT_EQ(expected.back().rfind("failure\n*** ERROR IO ", 0), 0u) << expected.back();

  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      dmgratio::Assessor assessor;
      for (int round = 0; round < DMGRATIO_THREAD_ROUNDS; ++round) {
        // Each thread starts at another input, so that different inputs overlap.
        for (std::size_t k = 0; k < paths_.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t)) % paths_.size();
          if (outcome(assessor, paths_[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
