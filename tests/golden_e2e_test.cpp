// Every bundled input against the outcome recorded for it: standard output and
// error, exit status, and every file the run leaves behind, byte for byte.
// A change of any byte, anywhere, fails here first.
//
// To record again after a deliberate change of output:
//   DMGRATIO_RECORD_GOLDEN=1 build/release/tests/dmgtests --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

namespace fs = std::filesystem;

const std::string source_root = DMGRATIO_SOURCE_ROOT;
const std::string golden_root = source_root + "/tests/golden";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One input: what standard input holds and the files put beside it.
struct Case {
  std::string name;  // also the record's file name under tests/golden
  std::string input;
  std::vector<std::pair<std::string, std::string>> files;
};

// The record of a run, in a text a reviewer can read: each part named, with
// its length, so that no byte of it can be mistaken for a separator.
std::string record(const Outcome& run, const Sandbox& box) {
  std::ostringstream text;
  text << "status " << run.status << "\n";
  text << "stdout " << run.out.size() << "\n" << run.out << "\n";
  text << "stderr " << run.err.size() << "\n" << run.err << "\n";
  for (const std::string& file : box.files()) {
    const std::string bytes = box.read(file);
    text << "file " << file << " " << bytes.size() << "\n" << bytes << "\n";
  }
  return text.str();
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<Case> bundled_cases() {
  std::vector<Case> cases;
  for (const char* example : {"worked", "storeys99"}) {
    const std::string dat = std::string(example) + ".dat";
    cases.push_back({std::string("examples/") + example,
                     slurp(source_root + "/examples/" + example + ".in"),
                     {{dat, slurp(source_root + "/examples/" + dat)}}});
  }
  // Whole runs: standard input, then "%%\n", then the data file "d.dat".
  for (const fs::path& path : sorted_entries(source_root + "/fuzz/corpus/run")) {
    const std::string bytes = slurp(path);
    const std::string::size_type split = bytes.find("%%\n");
    Case c{"run/" + path.filename().string(), bytes, {{"d.dat", ""}}};
    if (split != std::string::npos) {
      c.input = bytes.substr(0, split);
      c.files[0].second = bytes.substr(split + 3);
    }
    cases.push_back(c);
  }
  // Reader inputs: after their first byte (the reader's item list), a data file.
  for (const fs::path& path : sorted_entries(source_root + "/fuzz/corpus/frread")) {
    const std::string bytes = slurp(path);
    cases.push_back({"frread/" + path.filename().string(),
                     "'d.dat'\n",
                     {{"d.dat", bytes.empty() ? bytes : bytes.substr(1)}}});
  }
  return cases;
}

TEST(Golden, EveryBundledInputGivesItsRecordedOutcome) {
  const bool recording = std::getenv("DMGRATIO_RECORD_GOLDEN") != nullptr;
  const std::vector<Case> cases = bundled_cases();
  ASSERT_GT(cases.size(), 2u);
  for (const Case& c : cases) {
    Sandbox box;
    for (const auto& [name, bytes] : c.files) box.write(name, bytes);
    const std::string got = record(box.run(c.input), box);
    const fs::path golden = golden_root + "/" + c.name;
    if (recording) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(golden)) << "no record for " << c.name;
    EXPECT_EQ(got, slurp(golden)) << c.name;
  }
}

}  // namespace
}  // namespace dmg::e2e
