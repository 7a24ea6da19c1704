#include "driver/frread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/failure.h"
#include "driver/numtext.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::descriptor_reading;

using testing::failure_of;

constexpr float kept = -7.0f;  // marks an item that a null or slash leaves alone

// The run's variables for one test, all items preset so that nulls show.
struct Reads {
  InputStream in;
  float he[99];
  std::int32_t n = -1;
  char fname[20];

  explicit Reads(const std::string& bytes, int limit = data_record_limit,
                 const char* label = "data file \"x.txt\"") {
    in.attach(descriptor_reading(bytes), label, limit);
    for (float& x : he) x = kept;
    std::memset(fname, 0, sizeof fname);
  }
  void reals(int count, int capacity = 99) {
    FRREAD(in, ItemList{ItemKind::real, count, nullptr, RealArray{"HE", he, capacity}, 1, nullptr,
                        0, nullptr, false});
  }
  void integer() {
    FRREAD(in, ItemList{ItemKind::integer, 1, &n, RealArray{}, 0, nullptr, 0, "N", false});
  }
  void text() {
    FRREAD(in, ItemList{ItemKind::text, 1, nullptr, RealArray{}, 0, fname, 20, "FNAME", false});
  }
  std::vector<float> first(int count) const { return std::vector<float>(he, he + count); }
  std::string name() const { return std::string(fname, 20); }
};

struct RealCase {
  std::string input;
  std::vector<float> values;
};

TEST(FrreadReals, ValuesNullsAndRepeatCounts) {
  const float k = kept;
  const RealCase cases[] = {
      {"3.5 3.5 4.0", {3.5f, 3.5f, 4.0f}},
      {"0.01, 0.02, 1.5E-2", {0.01f, 0.02f, 0.015f}},
      {"2*120 150.", {120, 120, 150}},
      {"50 50\n40", {50, 50, 40}},
      {"\n \t\n  1\t2\t3 /", {1, 2, 3}},
      {"1,5 6", {1, 5, 6}},
      {"1 , 2 ,, 4", {1, 2, k, 4}},
      {"1,\n2,3", {1, 2, 3}},
      {"3.5,,4.0", {3.5f, k, 4.0f}},
      {"3.5 /", {3.5f, k, k}},
      {"3*3.5", {3.5f, 3.5f, 3.5f}},
      {"+3*-2", {-2, -2, -2}},
      {"5*1", {1, 1, 1}},
      {"2* 4", {k, k, 4}},
      {"2*\n4", {k, k, 4}},
      {"2*,4", {k, k, 4}},
      {"1 2*/ 5", {1, k, k}},
      {",,,", {k, k, k}},
      {"3*.5", {0.5f, 0.5f, 0.5f}},
      {"12 1.5-2 -1D2 1 2", {12, 0.015f, -100}},
      {"1D39 -1q39 0", {INFINITY, -INFINITY, 0}},
      {"1\r\n2\r\n3\r\n", {1, 2, 3}},
  };
  for (const RealCase& c : cases) {
    Reads r(c.input);
    r.reals(static_cast<int>(c.values.size()));
    EXPECT_EQ(r.first(static_cast<int>(c.values.size())), c.values) << c.input;
  }
}

TEST(FrreadReals, EachReadBeginsOnTheRecordAfterTheLastOneUsed) {
  Reads r("3 word\n1 2 3 4\n5 6 7\n");
  r.integer();
  r.reals(3);
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.first(3), (std::vector<float>{1, 2, 3}));
  r.reals(1);
  EXPECT_EQ(r.he[0], 5);
}

TEST(FrreadReals, ReadWithoutItemsTakesExactlyOneRecord) {
  Reads r("0\n1\n\n'x'\n4\n5 6\n");
  r.integer();
  for (int i = 0; i < 4; ++i) r.reals(r.n);
  r.reals(2);
  EXPECT_EQ(r.first(2), (std::vector<float>{5, 6}));
  Failure f = failure_of([&] { r.reals(0); });
  EXPECT_EQ(f.kind, FailureKind::end_of_file);
  EXPECT_STREQ(f.message,
               "data file \"x.txt\" ends after record 6 before the read of HE finds its record");
}

// Element 100 is addressed before its value is awaited.
TEST(FrreadReals, ItemBeyondTheDeclaredExtentFailsBeforeItsValue) {
  std::string values;
  for (int i = 0; i < 99; ++i) values += "2.5 ";
  for (const std::string& input : {values, std::string("99*2.5"), std::string("100*2.5")}) {
    Reads r(input);
    Failure f = failure_of([&] { r.reals(100); });
    EXPECT_EQ(f.kind, FailureKind::subscript) << input;
    EXPECT_NE(std::strstr(f.message, "HE(100)"), nullptr) << f.message;
    EXPECT_EQ(r.he[98], 2.5f);
  }
}

TEST(FrreadReals, ValueStraddlingTheRecordLimitIsCut) {
  Reads r(std::string(1020, ' ') + "12345678 9\n5\n");
  r.reals(2);
  EXPECT_EQ(r.first(2), (std::vector<float>{1234, 5}));
}

// Plain values are read in one pass from the buffer, others character by
// character: both give parse_real's value, also where a value meets the end of
// the buffer, the record limit or a line end, with blank lines and trailing
// blanks between the records of a read.
TEST(FrreadReals, ValuesOfEveryFormAcrossBufferAndRecordEnds) {
  const char* forms[] = {"300",
                         "1.94",
                         "-0.5",
                         "+.25",
                         "5.",
                         "1.5E-3",
                         "2.5-1",
                         "123456789012345",
                         "1234567890123456",
                         "0.000000000000001"};
  const char* separators[] = {" ", "\t", ",", "  ", " , "};
  const char* line_ends[] = {"\n", "\r\n", "  \n", "\n\n", " \r\n \t\r\n"};
  std::string input;
  std::vector<std::string> texts;
  for (int read = 0; read < 200; ++read) {
    for (int v = 0; v < 99; ++v) {
      const int i = read * 99 + v;
      texts.push_back(forms[(i * 7 + read) % 10]);
      input += texts.back();
      if (v == 98 || i % 13 == 0) {
        input += line_ends[i % 5];
      } else {
        input += separators[i % 5];
      }
    }
  }
  ASSERT_GT(input.size(), 2u * InputStream::buffer_size);
  Reads r(input, 0);
  for (int read = 0; read < 200; ++read) {
    r.reals(99);
    for (int v = 0; v < 99; ++v) {
      const std::string& text = texts[static_cast<std::size_t>(read * 99 + v)];
      ASSERT_EQ(r.he[v], parse_real(text).value) << "read " << read + 1 << ": " << text;
    }
  }
  // Blanks that run on into the next buffer, then the comma of the separator.
  Reads straddling("1" + std::string(InputStream::buffer_size - 1, ' ') + ",2 3\n", 0);
  straddling.reals(3);
  EXPECT_EQ(straddling.first(3), (std::vector<float>{1, 2, 3}));
  // A value the record limit cuts is not taken whole.
  Reads cut(std::string(1020, ' ') + "1.9412 7\n", data_record_limit);
  cut.reals(1);
  EXPECT_EQ(cut.he[0], 1.94f);
}

TEST(FrreadIntegers, CountForms) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"3", 3},      {"+3", 3}, {"003 4 5", 3}, {"\n\n-2147483648", -2147483647 - 1},
      {"3 word", 3}, {",", -1}, {"/", -1},      {"2*7", 7}};
  for (const auto& [input, value] : cases) {
    Reads r(input);
    r.integer();
    EXPECT_EQ(r.n, value) << input;
  }
}

TEST(FrreadText, QuotedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"'storeys.txt'", "storeys.txt         "},
      {"\n  \n  '  storeys.txt  ' 'x'", "  storeys.txt       "},
      {"'it''s.txt'", "it's.txt            "},
      {"'abcdefghijklmnopqrstuvwxy'", "abcdefghijklmnopqrst"},
      {"'abcdefghijklmnopqrst''u' rest", "abcdefghijklmnopqrst"},
      {std::string("'abcdefghijklmnopqrst\0'", 23), "abcdefghijklmnopqrst"},
      {"'ab\ncd'", "abcd                "},
      {"'ab'\n'cd'", "ab                  "},
      {"'a\"b'", "a\"b                 "},
      {"''", std::string(20, ' ')},
      {"''''", "'                   "},
      {"2*'x'", "x                   "},
      {"'ab'\r\n", "ab                  "},
      {",", std::string(20, '\0')},
      {" / 'x'", std::string(20, '\0')},
  };
  for (const auto& [input, name] : cases) {
    Reads r(input, 0, "standard input");
    r.text();
    EXPECT_EQ(r.name(), name) << input;
  }
}

enum class Kind { integer, real, text };

struct FailureCase {
  Kind kind;
  std::string input;
  FailureKind failure;
  std::string shown;  // part of the message
};

TEST(FrreadFailures, EveryKindWithItsPlace) {
  const FailureCase cases[] = {
      {Kind::real, "", FailureKind::end_of_file, "\"x.txt\" is empty: HE(1) has no value"},
      {Kind::real, "1\n\n2\n", FailureKind::end_of_file, "ends after record 3 before HE(3) has"},
      {Kind::real, "1 2\x1a 3\n4", FailureKind::end_of_file, "ends after record 1 before HE(3)"},
      {Kind::real, "1 2 1.5x", FailureKind::invalid_input,
       "column 5: \"1.5x\" is not a valid real"},
      {Kind::real, "1\r2\n", FailureKind::invalid_input, "\"1\\x0D2\""},
      {Kind::real, "1.5)", FailureKind::invalid_input, "column 4: \")\" cannot begin a value"},
      {Kind::real, "1.5E", FailureKind::invalid_input, "\"1.5E\""},
      {Kind::real, "abc", FailureKind::invalid_input, "\"abc\" cannot begin a value for HE(1)"},
      {Kind::real, "*3", FailureKind::invalid_input, "\"*3\" cannot begin"},
      {Kind::real, "1 0*1", FailureKind::invalid_input, "column 3: \"0*\" is not a valid repeat"},
      {Kind::real, "-2*1", FailureKind::invalid_input, "\"-2*\" is not a valid repeat"},
      {Kind::real, "+*1", FailureKind::invalid_input, "\"+*\" is not a valid repeat"},
      {Kind::real, "3*\t1", FailureKind::invalid_input, "column 3: a tab directly after"},
      {Kind::real, "3*3*1", FailureKind::invalid_input, "\"3*1\" is not a valid real"},
      {Kind::real, "1 1E39", FailureKind::real_overflow, "\"1E39\" is outside the range"},
      {Kind::real, "1e-400", FailureKind::real_overflow, "for HE(1)"},
      {Kind::real, "1 'abc' 2", FailureKind::wrong_kind,
       "quoted text \"'abc'\" is given where HE(2)"},
      {Kind::real, "T", FailureKind::wrong_kind, "\"T\" reads as a logical value"},
      {Kind::real, "2*.false.", FailureKind::wrong_kind,
       "column 3: \".false.\" reads as a logical"},
      {Kind::real, "(1, 2) 3", FailureKind::wrong_kind, "the pair \"(1, 2)\""},
      {Kind::real, std::string("1").append(60, '0') + "x", FailureKind::invalid_input,
       std::string("\"1").append(39, '0') + "...\""},
      {Kind::integer, std::string("\xEF\xBB\xBF") + "3\n", FailureKind::invalid_input,
       "\"\\xEF\\xBB\\xBF3\""},
      {Kind::integer, "3.0", FailureKind::invalid_input, "an integer has no point or exponent"},
      {Kind::integer, "1E2", FailureKind::invalid_input, "\"1E2\" is not a valid integer for N"},
      {Kind::integer, "2147483648", FailureKind::integer_overflow, "for N"},
      {Kind::integer, "'3'", FailureKind::wrong_kind, "where N needs an integer"},
      {Kind::integer, "f", FailureKind::wrong_kind, "logical"},
      {Kind::text, "", FailureKind::end_of_file, "standard input is empty: FNAME has no value"},
      {Kind::text, "\n\n", FailureKind::end_of_file,
       "ends after record 2 before FNAME has a value"},
      {Kind::text, "\n 'abc\nde", FailureKind::end_of_file,
       "standard input ends after record 3 inside the quoted text for FNAME begun at record 2, "
       "column 2"},
      {Kind::text, "storeys.txt", FailureKind::invalid_input,
       "\"storeys.txt\" cannot begin a value"},
      {Kind::text, "\"storeys.txt\"", FailureKind::invalid_input, "cannot begin"},
      {Kind::text, "(1,2)", FailureKind::wrong_kind, "the pair"},
      {Kind::text, "12", FailureKind::wrong_kind, "the number \"12\" is given where FNAME"},
      {Kind::text, "1.5x", FailureKind::invalid_input, "\"1.5x\" is not a valid number"},
      {Kind::text, "Tokyo.txt", FailureKind::wrong_kind, "logical"},
      {Kind::text, std::string("'a\0b'", 5), FailureKind::invalid_input, "\"a\\x00\" holds a NUL"},
  };
  for (const FailureCase& c : cases) {
    const bool stdin_read = c.kind == Kind::text;
    Reads r(c.input, stdin_read ? 0 : data_record_limit,
            stdin_read ? "standard input" : "data file \"x.txt\"");
    Failure f = failure_of([&] {
      if (c.kind == Kind::integer) r.integer();
      if (c.kind == Kind::real) r.reals(3);
      if (c.kind == Kind::text) r.text();
    });
    EXPECT_EQ(f.kind, c.failure) << c.input << ": " << f.message;
    EXPECT_NE(std::strstr(f.message, c.shown.c_str()), nullptr) << c.input << ": " << f.message;
  }
}

TEST(FrreadFailures, MessageLocatesTheValue) {
  Reads r("1\n\n2\n3 1.5x\n");
  r.integer();
  Failure f = failure_of([&] { r.reals(3); });
  EXPECT_STREQ(
      f.message,
      "data file \"x.txt\", record 4, column 3: \"1.5x\" is not a valid real number for HE(3)");
  EXPECT_EQ(r.first(2), (std::vector<float>{2, 3})) << "values read before the failure stay";
}

TEST(FrreadLongInputs, StreamInFixedMemory) {
  Reads blank(std::string(1'000'000, '\n') + "7\n");
  blank.integer();
  EXPECT_EQ(blank.n, 7);

  // On standard input a value may be longer than any buffer.
  Reads digits(std::string("1").append(10'000'000, '0') + "E-10000000", 0, "standard input");
  digits.reals(1);
  EXPECT_EQ(digits.he[0], 1.0f);

  std::string name = "'a\n";
  for (int i = 0; i < 100'000; ++i) name += "b\n";
  Reads text(name + "'", 0, "standard input");
  text.text();
  EXPECT_EQ(text.name(), std::string("a").append(19, 'b'));
}

}  // namespace
}  // namespace dmg
