#include "driver/frline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

void run_writing(const char* text) {
  const OutItem item = text_item(text, static_cast<int>(std::char_traits<char>::length(text)));
  FRLINE(&item, 1);
  finish_output();
}

// Runs one after another in one process (as the fuzzer does them): each run's
// first line chooses anew between standard output and the file of variable 6.
TEST(Frline, EachRunChoosesWhereItsLinesGoAtItsFirstLine) {
  const fs::path dir = fs::temp_directory_path() / ("frline_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "stdout";
  const fs::path lines = dir / "lines";

  std::fflush(stdout);
  const int saved = dup(1);
  FILE* capture = std::fopen(out.c_str(), "w");
  dup2(fileno(capture), 1);
  std::fclose(capture);

  unsetenv("6");
  run_writing("first");
  setenv("6", lines.c_str(), 1);
  run_writing("second");
  unsetenv("6");
  run_writing("third");

  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(file_contents(out), "first\r\nthird\r\n");
  EXPECT_EQ(file_contents(lines), "second\r\n");
  fs::remove_all(dir);
}

// A record holds 1024 characters: text goes on in the next record with its
// next character, a number starts a new record rather than be split.
TEST(Frline, LongTextGoesOnInTheNextRecordAndNumbersAreNotSplit) {
  const fs::path dir = fs::temp_directory_path() / ("frline_long_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path lines = dir / "lines";
  setenv("6", lines.c_str(), 1);

  std::string text;
  for (int k = 0; k < 2500; ++k) text += static_cast<char>('a' + k % 26);
  const OutItem first[] = {text_item(text.data(), 2500), integer_item(7)};
  FRLINE(first, 2);
  const OutItem second[] = {text_item(text.data(), 1024), integer_item(-8), text_item("x", 1)};
  FRLINE(second, 3);
  const OutItem third[] = {integer_item(5), text_item(text.data(), 1020)};
  FRLINE(third, 2);
  finish_output();
  unsetenv("6");

  const std::string field7 = "           7";
  const std::string field8 = "          -8";
  EXPECT_EQ(file_contents(lines),
            text.substr(0, 1024) + "\r\n" + text.substr(1024, 1024) + "\r\n" + text.substr(2048) +
                field7 + "\r\n" + text.substr(0, 1024) + "\r\n" + field8 + "x\r\n" +
                "           5" + text.substr(0, 1012) + "\r\n" + text.substr(1012, 8) + "\r\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dmg
