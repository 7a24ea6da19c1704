#include "output/frline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace dmg {
namespace {

using testing::file_contents;

namespace fs = std::filesystem;

// Runs one after another on one OutputLines (as a reused context does them):
// each run's first line chooses anew between the standard output it is given
// (a descriptor or a text) and the file of variable 6.
TEST(Frline, EachRunChoosesWhereItsLinesGoAtItsFirstLine) {
  const fs::path dir = fs::temp_directory_path() / ("frline_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "stdout";
  const fs::path lines_path = dir / "lines";
  const int standard_output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(standard_output, 0);
  const std::string named = lines_path.string();
  std::string text = "before ";

  struct Run {
    const char* path;  // variable 6's
    std::string* text;
    const char* line;
  };
  const Run runs[] = {
      {nullptr, nullptr, "first"},
      {named.c_str(), nullptr, "second"},
      {nullptr, nullptr, "third"},
      {nullptr, &text, "fourth"},
  };
  OutputLines lines;
  for (const Run& run : runs) {
    lines.start(run.path, standard_output, run.text);
    const OutItem item = text_item(run.line, static_cast<int>(std::strlen(run.line)));
    FRLINE(lines, &item, 1);
    lines.finish();
  }

  EXPECT_NE(fcntl(standard_output, F_GETFD), -1) << "the given descriptor is left open";
  close(standard_output);
  EXPECT_EQ(file_contents(out), "first\r\nthird\r\n");
  EXPECT_EQ(file_contents(lines_path), "second\r\n");
  EXPECT_EQ(text, "before fourth\r\n");
  fs::remove_all(dir);
}

// A record holds 1024 characters: text goes on in the next record with its
// next character, a number starts a new record rather than be split.
TEST(Frline, LongTextGoesOnInTheNextRecordAndNumbersAreNotSplit) {
  std::string written;
  OutputLines lines;
  lines.start(nullptr, -1, &written);

  std::string text;
  for (int k = 0; k < 2500; ++k) text += static_cast<char>('a' + k % 26);
  const OutItem first[] = {text_item(text.data(), 2500), integer_item(7)};
  FRLINE(lines, first, 2);
  const OutItem second[] = {text_item(text.data(), 1024), integer_item(-8), text_item("x", 1)};
  FRLINE(lines, second, 3);
  const OutItem third[] = {integer_item(5), text_item(text.data(), 1020)};
  FRLINE(lines, third, 2);
  lines.finish();

  const std::string field7 = "           7";
  const std::string field8 = "          -8";
  EXPECT_EQ(written, text.substr(0, 1024) + "\r\n" + text.substr(1024, 1024) + "\r\n" +
                         text.substr(2048) + field7 + "\r\n" + text.substr(0, 1024) + "\r\n" +
                         field8 + "x\r\n" + "           5" + text.substr(0, 1012) + "\r\n" +
                         text.substr(1012, 8) + "\r\n");
}

}  // namespace
}  // namespace dmg
