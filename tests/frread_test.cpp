/*
 * Runs FRREAD over small texts and checks what it stores, how it fails and which hints the stream
 * holds afterwards. Most tests use Reads, which keeps one stream and preset targets, so that
 * successive calls consume successive records and untouched items can be seen. Another group makes
 * the same two reads through a descriptor, a socket that gives one byte at a time and a block of
 * memory, and needs equal outcomes. The last tests cover the hints: records with text after a
 * read's last value, and records cut at the limit.
 */
#include "reading/frread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/failure.h"
#include "numtext/numtext.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::descriptor_reading;

using testing::failure_of;

constexpr float kept = -7.0f;  // marks an item that a null or slash leaves alone

// The run's variables for one test, all items preset so that nulls show.
struct Reads {
  // The stream keeps its place between calls, so the order of reals, integer and text in a test is
  // the order in which records are used.
  InputStream in;
  float he[99];
  std::int32_t n = -1;
  // Zero bytes mark a name that was not stored; a stored name is padded with blanks, so the two
  // cannot be confused.
  char fname[20];

  // A limit of 0 means that records have no greatest length, as for standard input. The label is
  // what failure messages begin with.
  explicit Reads(const std::string& bytes, int limit = data_record_limit,
                 const char* label = "x.txt") {
    in.attach(descriptor_reading(bytes), label, limit);
    for (float& x : he) x = kept;
    std::memset(fname, 0, sizeof fname);
  }
  // The count may exceed the capacity on purpose: the capacity is the declared extent that
  // subscripts are checked against. Items start at HE(1), which is he[0].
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

// The number of expected values is also the number of reals asked for.
struct RealCase {
  std::string input;
  std::vector<float> values;
};

TEST(FrreadReals, ValuesNullsAndRepeatCounts) {
  const float k = kept;
  // Two commas with nothing between them, or r* with no value after it, leave items unchanged, and
  // a slash leaves all the remaining ones. Repeats beyond the last item are dropped, as in 5*1 for
  // three items. An exponent may lack its letter, so 1.5-2 is 0.015. An overflow with D or q gives
  // an infinity, whereas 1E39 is a failure in the table of failures below.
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
  // The integer read uses up record 1 with its unread word, and the read of three leaves the 4
  // behind, so the last read gets 5 from record 3.
  Reads r("3 word\n1 2 3 4\n5 6 7\n");
  r.integer();
  r.reals(3);
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.first(3), (std::vector<float>{1, 2, 3}));
  r.reals(1);
  EXPECT_EQ(r.he[0], 5);
}

TEST(FrreadReals, ReadWithoutItemsTakesExactlyOneRecord) {
  // The count read is 0, so the four reads without items pass records 2 to 5 whatever they hold: a
  // number, a blank line, quoted text and another number. The read of two then finds record 6. One
  // more empty read has no record left and must fail, although it wants no value.
  Reads r("0\n1\n\n'x'\n4\n5 6\n");
  r.integer();
  for (int i = 0; i < 4; ++i) r.reals(r.n);
  r.reals(2);
  EXPECT_EQ(r.first(2), (std::vector<float>{5, 6}));
  Failure f = failure_of([&] { r.reals(0); });
  EXPECT_EQ(f.kind, FailureKind::end_of_file);
  EXPECT_STREQ(f.message,
               "x.txt:6: the input ends after this record, before the read of HE finds a record "
               "of its own");
}

// Element 100 is addressed before its value is awaited.
TEST(FrreadReals, ItemBeyondTheDeclaredExtentFailsBeforeItsValue) {
  std::string values;
  for (int i = 0; i < 99; ++i) values += "2.5 ";
  // The first two inputs hold exactly 99 values. A reader that looked for the hundredth value
  // first would report the end of the input instead of the subscript.
  for (const std::string& input : {values, std::string("99*2.5"), std::string("100*2.5")}) {
    Reads r(input);
    Failure f = failure_of([&] { r.reals(100); });
    EXPECT_EQ(f.kind, FailureKind::subscript) << input;
    EXPECT_NE(std::strstr(f.message, "HE(100)"), nullptr) << f.message;
    EXPECT_EQ(r.he[98], 2.5f);
  }
}

TEST(FrreadReals, ValueStraddlingTheRecordLimitIsCut) {
  // Columns 1021 to 1024 hold 1234. The rest of that line, including the 9, lies beyond the limit,
  // so the second value comes from the next record.
  Reads r(std::string(1020, ' ') + "12345678 9\n5\n");
  r.reals(2);
  EXPECT_EQ(r.first(2), (std::vector<float>{1234, 5}));
}

// Values that end in the buffer's view of their record are read in one pass
// over it, others by the general reading, piece by piece: both give
// parse_real's value, also where a value meets the end of the buffer, the
// record limit or a line end, with blank lines and trailing blanks between
// the records of a read.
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
      // Since 7 and 10 share no factor, successive values step through all ten forms, and adding
      // the read number shifts the pattern from one read to the next.
      texts.push_back(forms[(i * 7 + read) % 10]);
      input += texts.back();
      // The last value of a read must end its line, because the next read starts on a new record.
      // The other line ends, at multiples of 13, make a read span several records.
      if (v == 98 || i % 13 == 0) {
        input += line_ends[i % 5];
      } else {
        input += separators[i % 5];
      }
    }
  }
  // Guards the test itself: with less input than this, few or no values would meet a buffer edge.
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
  // The 1 and its blanks fill one buffer exactly, so the comma is the first byte of the next. It
  // must still count as the separator after 1; taken as a null it would leave the second item
  // unset.
  straddling.reals(3);
  EXPECT_EQ(straddling.first(3), (std::vector<float>{1, 2, 3}));
  // A value the record limit cuts is not taken whole.
  Reads cut(std::string(1020, ' ') + "1.9412 7\n", data_record_limit);
  // The limit falls after 1.94, and the digits 12 behind it are lost.
  cut.reals(1);
  EXPECT_EQ(cut.he[0], 1.94f);
}

// A descriptor that yields one byte per read(2), so that the buffer never
// holds a value together with the character after it: every value then goes
// the general way, a character a piece. The writer stops once the reader is
// closed.
class Trickle {
 public:
  explicit Trickle(const std::string& bytes) {
    int ends[2];
    // This socket type keeps message boundaries, so one read returns one sent byte even when
    // several are waiting. A stream socket would join them.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    reader_ = ends[0];
    // Sending from a second thread lets the reader drain the socket while it fills; a long text
    // sent beforehand could block the test.
    writer_ = std::thread([bytes, fd = ends[1]] {
      for (char c : bytes) {
        // With MSG_NOSIGNAL a closed reader makes send return an error, which ends the loop,
        // instead of raising SIGPIPE and killing the test program.
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      }
      // Closing this end is what lets the reader see the end of the input.
      close(fd);
    });
  }
  // The attached stream has to be closed before this runs, or the join could wait for a writer
  // blocked in send. The callers hand the descriptor to a stream that is local to two_reads, which
  // has ended by then.
  ~Trickle() { writer_.join(); }
  int reader() const { return reader_; }

 private:
  int reader_;
  std::thread writer_;
};

// What a read of three reals and then one of two (from HE(4) on) leave:
// the items' bits and the failure, if any.
struct Outcome {
  // Bits are compared rather than floats, so that -0 and +0 count as different.
  std::vector<std::uint32_t> bits;
  FailureKind kind{};
  std::string failure;
  bool operator==(const Outcome&) const = default;
};

// Lets a failed comparison print the values and the message.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  for (std::uint32_t b : o.bits) os << std::bit_cast<float>(b) << ' ';
  return os << "/ " << o.failure;
}

Outcome two_reads(InputStream& in) {
  float he[5] = {kept, kept, kept, kept, kept};
  Outcome o;
  try {
    // Stores to he[0] to he[2]. If it fails, the second read is skipped and he[3] and he[4] keep
    // the preset.
    FRREAD(in, ItemList{ItemKind::real, 3, nullptr, RealArray{"HE", he, 5}, 1, nullptr, 0, nullptr,
                        false});
    FRREAD(in, ItemList{ItemKind::real, 2, nullptr, RealArray{"HE", he, 5}, 4, nullptr, 0, nullptr,
                        false});
  } catch (const Failure& f) {
    // The failure becomes part of the result, together with the values stored before it, since a
    // partly done read must also agree.
    o.kind = f.kind;
    o.failure = f.message;
  }
  for (float x : he) o.bits.push_back(std::bit_cast<std::uint32_t>(x));
  return o;
}

// Uses the same label as the reading from memory, because Outcome compares whole messages and the
// label is part of them.
Outcome two_reads(int fd, int limit) {
  InputStream in;
  in.attach(fd, "data file \"x.txt\"", limit);
  return two_reads(in);
}

Outcome two_reads_from_memory(const std::string& bytes, int limit) {
  InputStream in;
  in.attach_bytes(bytes.data(), bytes.size(), "data file \"x.txt\"", limit);
  return two_reads(in);
}

// Texts where the one pass over a record's view must stop or hand over
// exactly where the general reading would: record and file ends, separators
// and what may directly follow a number.
const char* const handover_texts[] = {
    "1 2 3\x1a",
    "1 2\x1a"
    "3\n4 5",
    "1 2 3 \x1a\n4 5",
    "\x1a"
    "1 2 3",
    "1\x1a",
    "1\r2 3\n4 5",
    "1 \r2",
    "1\r\r\n2 3\n4 5",
    "1 2 3\r",
    "1 2 3\r\r\n4 5",
    "1\r\n\r\n2\r\n3\r\n4 5\r\n",
    "1\r",
    "1 2 3\n\r\n4 5",
    "1 2/ 3\n4 5",
    "1 2/3\n4 5",
    "1/",
    "1)",
    "1 2)3",
    "1(2",
    "1 2 3)\n4 5",
    "1 2 3/\n/",
    "-0 +0 -0.0\n-.0 +5.",
    "+-1",
    "-+1",
    "- 1",
    "+ 1",
    "1- 2",
    "1-2 3 4 5",
    "-",
    "+.",
    "1e5 1E+5 1d-1\n1q1 1.5-3",
    "1e 2",
    "1.5+ 1",
    "5.e1 .5e-1 5.-1\n0 0",
    "2*1.5 3\n4 5",
    "2*-0 1\n2*",
    "1 2*3\n4 5",
    "3* 1",
    "2*/",
    "1 2*\n3\n4 5",
    "1*2*3",
    "1\t2\t\t3\n4\t5",
    "1\t,2,\t3",
    "1,\t,3",
    "\t1 2 3\n\t4",
    "1 \t 2\t\n3 4 5",
    "1,,3",
    "1 ,2, 3,\n4,5",
    ",1,2",
    "1,2,3,,\n4 5",
    "1, ,\n2",
    "1,\n,\n2 3 4",
    "1.2.3",
    ".",
    "-.",
    "1..",
    "1.5.",
    "0.5x",
    "12'a'",
    "1T",
    "1 .true.",
    "123456789012345 1234567890123456 0.00000000000001\n-12345678901234 +123456789012345",
    "000000000000001 -000000000000000 .00000000000000",
    "99999999999999.9 0.1 0.2 0.3 0.4",
    "1\xB0 2",
    "\xEF\xBB\xBF"
    "1",
    "1\n\n  \n2\n\t\n3\n\n4 5",
    "1 2\n",
    "1 2\n\x1a",
    "1\n  2 3\n4 5",
    "1 2 3 4\n5\n6",
    "1\n2\n3\n4\n5\n",
    // Runs of plain values, and what ends them.
    "1.5 2.25 -3.125 4 5 6 7 8 9 10",
    "1.5  2.5 3.5\n4.5 5.5 6.5 7.5 8.5",
    "1.5 ,2.5 ,3.5\n4.5 , 5.5 6.5 7.5",
    "1.5 \t2.5 3.5\n4.5\t 5.5 6.5 7.5",
    "-1.5 +2.5 -3.5\n-4.5 +5.5 -6.5 -7.5",
    "1234567 7654321 1.23456\n-123.456 +0.00001 1 2 3",
    "12345678 1.234567 .5 \n1. -0. 2 3 4 5",
    "1.5 2.5 3.5 \n4.5 5.5 6.5 7.5 8.5",
    "1.5 2.5 3.5 /4.5 5.5 6.5 7.5",
    "1.5 2.5e1 3.5-1\n4.5d0 5.5 6.5 7.5",
    "1.5 2.5 3*4.5\n4.5 5.5 6.5 7.5",
    "1.5 2.5 3.5x 4.5 5.5 6.5",
    "1.5 2.5 1.2.3 4.5 5.5 6.5",
    "1.5 2.5 3.5\r\n4.5 5.5\r\n6.5 7.5",
    "1.5 2.5 3.5\x1a 4.5 5.5 6.5 7.5",
};

TEST(FrreadReals, OnePassReadingAgreesWithTheGeneralReading) {
  // In the table some literals are split after \x1a, since a digit that followed directly would be
  // taken into the hex escape.
  std::vector<std::string> texts(std::begin(handover_texts), std::end(handover_texts));
  // The length is given because the text holds a NUL, which would end it early as an entry of the
  // table.
  texts.push_back(std::string("1\0 2 3", 6));
  for (const std::string& text : texts) {
    const Trickle slow(text);
    // The descriptor's outcome is the common side of both comparisons, so a failure shows which of
    // the other two ways differs.
    const Outcome whole = two_reads(descriptor_reading(text), data_record_limit);
    EXPECT_EQ(whole, two_reads(slow.reader(), data_record_limit)) << text;
    EXPECT_EQ(whole, two_reads_from_memory(text, data_record_limit)) << text;
  }
}

// The same where the record limit cuts the record near a value.
TEST(FrreadReals, OnePassReadingAgreesAtTheRecordLimit) {
  const char* tails[] = {
      "1 2\n3 4 5", "1\r\n2 3\n4 5", "12\r\n3 4\n5", "1 \r\n2 3\n4 5", "1,\n2 3\n4 5",
      "1/\n2\n3 4", "1\x1a",         "1x\n2",        "1.5E2 3\n4 5 6", "1.5 -2.5 3.25 4.5\n5 6"};
  for (const char* tail : tails) {
    // The tail begins at this column. From 1000 to 1025 the limit of 1024 moves through the tail
    // until, at 1025, the whole first line of it lies beyond the limit.
    for (int column = 1000; column <= 1025; ++column) {
      const std::string text = std::string(column - 1, ' ') + tail;
      const Trickle slow(text);
      EXPECT_EQ(two_reads(descriptor_reading(text), data_record_limit),
                two_reads(slow.reader(), data_record_limit))
          << "at column " << column << ": " << tail;
    }
  }
}

// And where the text straddles the end of the buffer: the values and the kind
// of failure are those of the same text read with nothing before it.
TEST(FrreadReals, OnePassReadingAgreesAcrossTheBufferEdge) {
  for (const char* tail : handover_texts) {
    // The leading 7 takes the first item here as well as below, so both readings meet the tail at
    // the same item.
    const Outcome alone = two_reads(descriptor_reading(std::string("7 ") + tail), 0);
    for (int before_edge = 1; before_edge <= 8; ++before_edge) {
      // The blanks bring the tail to start 1 to 8 bytes before the buffer's end, which puts the
      // edge between different characters of it.
      std::string text(InputStream::buffer_size - before_edge, ' ');
      text[0] = '7';
      text += tail;
      Outcome straddling = two_reads(descriptor_reading(text), 0);
      EXPECT_EQ(straddling.bits, alone.bits) << before_edge << " before the edge: " << tail;
      EXPECT_EQ(straddling.kind, alone.kind) << before_edge << " before the edge: " << tail;
      // Messages may name a column, and the padding moves the columns, so only the presence of a
      // message is compared.
      EXPECT_EQ(straddling.failure.empty(), alone.failure.empty()) << tail;
    }
  }
}

TEST(FrreadIntegers, CountForms) {
  // A null or a slash leaves the preset -1. The lowest integer is written as a difference because
  // 2147483648 is not itself an int.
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
  // A doubled apostrophe stands for one, and a line end inside the quotes adds no character. Names
  // are cut or padded to 20. A NUL as the 21st character is accepted because it is dropped, while
  // one among the kept characters is a failure in the table below. An empty quoted text stores 20
  // blanks, but a null stores nothing and leaves the zero bytes.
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

// Selects which of the three reads a failure row makes.
enum class Kind { integer, real, text };

struct FailureCase {
  Kind kind;
  std::string input;
  FailureKind failure;
  std::string shown;  // part of the message
};

TEST(FrreadFailures, EveryKindWithItsPlace) {
  // Each row gives only the telling part of the message, which is searched for. Places count from
  // 1, as record and column. Values quoted in messages are shortened: of a 1, sixty zeros and an
  // x, the first 40 characters appear, followed by three dots.
  const FailureCase cases[] = {
      {Kind::real, "", FailureKind::end_of_file,
       "x.txt: the input is empty: the height of storey 1 (HE(1)) has no value"},
      {Kind::real, "1\n\n2\n", FailureKind::end_of_file,
       "x.txt:3: the input ends after this record, before the height of storey 3 (HE(3)) has a "
       "value: this read of 3 values for HE has taken 2, HE(1) to HE(2), from records 1 to 3"},
      {Kind::real, "1 2\x1a 3\n4", FailureKind::end_of_file,
       "x.txt:1: the input ends after this record, before the height of storey 3 (HE(3))"},
      {Kind::real, "1 2 1.5x", FailureKind::invalid_input,
       "x.txt:1:5: \"1.5x\" is not a valid real"},
      {Kind::real, "1\r2\n", FailureKind::invalid_input,
       "\"1\\x0D2\" is not a valid real number for the height of storey 1 (HE(1)); \\x0D is a CR "
       "without an LF after it, a lone CR line end"},
      {Kind::real, "1.5)", FailureKind::invalid_input, "x.txt:1:4: \")\" cannot begin a value"},
      {Kind::real, "1.5E", FailureKind::invalid_input, "\"1.5E\""},
      {Kind::real, "abc", FailureKind::invalid_input,
       "\"abc\" cannot begin a value for the height of storey 1 (HE(1))"},
      {Kind::real, "*3", FailureKind::invalid_input, "\"*3\" cannot begin"},
      {Kind::real, "1 0*1", FailureKind::invalid_input, ":1:3: \"0*\" is not a valid repeat"},
      {Kind::real, "-2*1", FailureKind::invalid_input, "\"-2*\" is not a valid repeat"},
      {Kind::real, "+*1", FailureKind::invalid_input, "\"+*\" is not a valid repeat"},
      {Kind::real, "3*\t1", FailureKind::invalid_input, ":1:3: a tab directly after"},
      {Kind::real, "3*3*1", FailureKind::invalid_input, "\"3*1\" is not a valid real"},
      {Kind::real, "1 1E39", FailureKind::real_overflow, "\"1E39\" is outside the range"},
      {Kind::real, "1e-400", FailureKind::real_overflow, "for the height of storey 1 (HE(1))"},
      {Kind::real, "1 'abc' 2", FailureKind::wrong_kind,
       "quoted text \"'abc'\" is given where the height of storey 2 (HE(2))"},
      {Kind::real, "T", FailureKind::wrong_kind, "\"T\" reads as a logical value"},
      {Kind::real, "2*.false.", FailureKind::wrong_kind, ":1:3: \".false.\" reads as a logical"},
      {Kind::real, "(1, 2) 3", FailureKind::wrong_kind, "the pair \"(1, 2)\""},
      {Kind::real, std::string("1").append(60, '0') + "x", FailureKind::invalid_input,
       std::string("\"1").append(39, '0') + "...\""},
      {Kind::integer, std::string("\xEF\xBB\xBF") + "3\n", FailureKind::invalid_input,
       "\"\\xEF\\xBB\\xBF3\" cannot begin a value for the number of storeys (N), which needs an "
       "integer; \\xEF\\xBB\\xBF is a UTF-8 byte-order mark"},
      {Kind::integer, "3.0", FailureKind::invalid_input, "an integer has no point or exponent"},
      {Kind::integer, "1E2", FailureKind::invalid_input,
       "\"1E2\" is not a valid integer for the number of storeys (N)"},
      {Kind::integer, "2147483648", FailureKind::integer_overflow, "for the number of storeys (N)"},
      {Kind::integer, "'3'", FailureKind::wrong_kind,
       "where the number of storeys (N) needs an integer"},
      {Kind::integer, "f", FailureKind::wrong_kind, "logical"},
      {Kind::text, "", FailureKind::end_of_file,
       "standard input: the input is empty: the data file's name (FNAME) has no value"},
      {Kind::text, "\n\n", FailureKind::end_of_file,
       "standard input:2: the input ends after this record, before the data file's name (FNAME) "
       "has a value"},
      {Kind::text, "\n 'abc\nde", FailureKind::end_of_file,
       "standard input:3: the input ends after this record inside the quoted text for the data "
       "file's name (FNAME) that begins at 2:2"},
      {Kind::text, "storeys.txt", FailureKind::invalid_input,
       "\"storeys.txt\" cannot begin a value"},
      {Kind::text, "\"storeys.txt\"", FailureKind::invalid_input, "cannot begin"},
      {Kind::text, "(1,2)", FailureKind::wrong_kind, "the pair"},
      {Kind::text, "12", FailureKind::wrong_kind,
       "the number \"12\" is given where the data file's name (FNAME)"},
      {Kind::text, "1.5x", FailureKind::invalid_input, "\"1.5x\" is not a valid number"},
      {Kind::text, "Tokyo.txt", FailureKind::wrong_kind, "logical"},
      {Kind::text, std::string("'a\0b'", 5), FailureKind::invalid_input,
       "\"a\\x00\" holds a NUL character, which the data file's name (FNAME) cannot hold; \\x00 is "
       "a NUL byte"},
  };
  for (const FailureCase& c : cases) {
    // Text rows are read as from standard input, with that label and without a record limit; the
    // others are read as a data file.
    const bool stdin_read = c.kind == Kind::text;
    Reads r(c.input, stdin_read ? 0 : data_record_limit, stdin_read ? "standard input" : "x.txt");
    Failure f = failure_of([&] {
      if (c.kind == Kind::integer) r.integer();
      // Three reals are asked for in each row, so a row with fewer good values still reaches its
      // bad one or the end of the input.
      if (c.kind == Kind::real) r.reals(3);
      if (c.kind == Kind::text) r.text();
    });
    EXPECT_EQ(f.kind, c.failure) << c.input << ": " << f.message;
    EXPECT_NE(std::strstr(f.message, c.shown.c_str()), nullptr) << c.input << ": " << f.message;
  }
}

TEST(FrreadFailures, MessageLocatesTheValue) {
  // Blank record 2 supplies no value but is counted. The 2 comes from record 3 and the 3 from
  // record 4, which makes the bad text HE(3) at record 4, column 3.
  Reads r("1\n\n2\n3 1.5x\n");
  r.integer();
  Failure f = failure_of([&] { r.reals(3); });
  EXPECT_STREQ(f.message,
               "x.txt:4:3: \"1.5x\" is not a valid real number for the height of storey 3 (HE(3))");
  EXPECT_EQ(r.first(2), (std::vector<float>{2, 3})) << "values read before the failure stay";
}

TEST(FrreadLongInputs, StreamInFixedMemory) {
  // A million empty records have to be passed within one read before the 7 turns up.
  Reads blank(std::string(1'000'000, '\n') + "7\n");
  blank.integer();
  EXPECT_EQ(blank.n, 7);

  // On standard input a value may be longer than any buffer.
  Reads digits(std::string("1").append(10'000'000, '0') + "E-10000000", 0, "standard input");
  // The digits make 10 to the power 10000000 and the exponent cancels it exactly. Dropping digits
  // without counting them, or clamping the exponent, would not give 1.
  digits.reals(1);
  EXPECT_EQ(digits.he[0], 1.0f);

  std::string name = "'a\n";
  for (int i = 0; i < 100'000; ++i) name += "b\n";
  Reads text(name + "'", 0, "standard input");
  // The name is full after 20 characters, yet reading must go on through the remaining records to
  // find the closing apostrophe.
  text.text();
  EXPECT_EQ(text.name(), std::string("a").append(19, 'b'));
}

// The hints a stream holds after reads of the given numbers of reals (0: the
// text item), each read from the record after the last one used.
ReadHints hints_after(const std::string& input, std::vector<int> reads,
                      int limit = data_record_limit) {
  Reads r(input, limit);
  for (int count : reads) {
    // Here 0 stands for the text item, unlike in Reads::reals, where a count of 0 is a read
    // without items.
    if (count == 0) {
      r.text();
    } else {
      r.reals(count);
    }
  }
  return r.in.hints();
}

// The count goes on past the size of the array, so it is capped before it serves as the end of the
// range.
std::vector<long long> trailing(const ReadHints& h) {
  return std::vector<long long>(
      h.trailing_records,
      h.trailing_records + std::min(h.trailing_count, ReadHints::most_trailing));
}

TEST(FrreadHints, TextAfterTheLastValueOfARead) {
  struct Case {
    std::string input;
    std::vector<int> reads;
    std::vector<long long> records;  // those with text after the read's last value
  };
  // One comma after the last value is its separator and not text, but a second one is. A slash is
  // not text either, only what follows it, so "/ why" is reported. Of the line end \r\r\n the
  // first CR counts as text. Nothing after \x1a counts, because the input ends there. The record
  // named is the one that held the last value, as record 4 for three values spread over blank
  // lines.
  const Case cases[] = {
      {"1 2 3\n4 5\n", {3, 2}, {}},
      {"1 2 3 x\n4 5\n", {3, 2}, {1}},
      {"1 2 3 \t \n4 5 junk", {3, 2}, {2}},
      {"1 2 3, 9\n4 5\n", {3, 2}, {1}},
      {"1 2 3,\n4 5 ,\n", {3, 2}, {}},
      {"1 2 3,,\n4 5\n", {3, 2}, {1}},
      {"1 2 3 /\n4 5 / why\n", {3, 2}, {2}},
      {"1 2 / x\n4 5 /\n", {3, 2}, {1}},
      {"1 2 3\r\n4 5\r\n", {3, 2}, {}},
      {"1 2 3 \r\r\n4 5\r\n", {3, 2}, {1}},
      {"3*1 2\n4\n5 6\n", {3, 1, 1}, {1, 3}},
      {"1\n2\n\n3 4\n", {3}, {4}},
      {"1 2 3 4\x1a", {3}, {1}},
      {"1 2 3\x1a 4", {3}, {}},
      {"0\n1 2\n", {0}, {}},
      {"'x.dat' 'y'\n", {0}, {1}},
  };
  for (const Case& c : cases) {
    // Two rows have the single count 0, and the first character of the input tells them apart: a
    // digit means a read without items, an apostrophe the text item.
    if (c.reads == std::vector<int>{0} && c.input[0] == '0') {
      // A read of no items takes no value from its record.
      Reads r(c.input);
      r.reals(0);
      EXPECT_EQ(r.in.hints().trailing_count, 0) << c.input;
      continue;
    }
    const ReadHints h = hints_after(c.input, c.reads);
    EXPECT_EQ(trailing(h), c.records) << c.input;
    EXPECT_EQ(h.cut_count, 0) << c.input;
  }
  // The first eight records are kept, and all are counted.
  std::string many;
  for (int i = 0; i < 10; ++i) many += "1 x\n";
  // Ten reads of one value each, so each record adds one hint.
  const ReadHints h = hints_after(many, std::vector<int>(10, 1));
  EXPECT_EQ(h.trailing_count, 10);
  EXPECT_EQ(trailing(h), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FrreadHints, RecordsCutAtTheLimit) {
  const std::string full(1024 - 2, ' ');  // "1 " and these fill the 1024 columns
  struct Case {
    std::string input;
    std::vector<int> reads;
    long long cut_count;
    long long first_cut_record;
  };
  // A record of exactly 1024 columns is whole, and its CR LF or \x1a may stand beyond them. Any
  // other character there cuts it, even a blank or a CR that is not part of the line end. In the
  // row with 5000 blanks, record 2 is cut although the second read merely passes over it to find
  // its value in record 3.
  const Case cases[] = {
      {"1 " + full + "\n2\n", {1, 1}, 0, 0},
      {"1 " + full + "\r\n2\r\n", {1, 1}, 0, 0},
      {"1 " + full + "9\n2\n", {1, 1}, 1, 1},
      {"1 " + full + " \n2\n", {1, 1}, 1, 1},
      {"1 " + full + "\r\r\n2\n", {1, 1}, 1, 1},
      {"1 " + full + "\x1a", {1}, 0, 0},
      {"1\n" + std::string(5000, ' ') + "\n3 " + full + "45\n", {1, 1}, 2, 2},
      // A read that ends in a cut record counts it once, and text beyond the
      // limit is no text of the record.
      {"1 " + full + "99\n2 " + full + "99", {1, 1}, 2, 1},
  };
  for (const Case& c : cases) {
    const ReadHints h = hints_after(c.input, c.reads);
    EXPECT_EQ(h.cut_count, c.cut_count) << c.input.size();
    EXPECT_EQ(h.first_cut_record, c.first_cut_record) << c.input.size();
    EXPECT_EQ(h.trailing_count, 0) << c.input.size();
  }
  // Standard input has no limit.
  EXPECT_EQ(hints_after("1 " + full + "9\n2\n", {1, 1}, 0).trailing_count, 1);
}

// What a read leaves in its record is looked at where the buffer holds it and
// the rest as the stream passes over it, nothing being read for it: here the
// blanks after a closing slash run on to the end of the buffer, and a CR and
// its LF may fall on either side of it.
TEST(FrreadHints, RestOfTheRecordAcrossTheBufferEdge) {
  struct Case {
    const char* rest;
    bool text;
  };
  const Case cases[] = {{"x\n5\n", true},      {"\r\n5\n", false},  {" \r\n5\n", false},
                        {"\rx\n5\n", true},    {"\r\r\n5\n", true}, {" \n5\n", false},
                        {"\x1ax\n5\n", false}, {"  \t\n5\n", false}};
  for (const Case& c : cases) {
    for (int before_edge = 0; before_edge <= 2; ++before_edge) {
      // The slash ends the read's values, so the blanks and the rest are left over in record 1.
      std::string input = "1 2 3 /";
      // The rest then begins 0, 1 or 2 bytes before the buffer's end, which for "\r\n" covers both
      // bytes after the edge, the edge between them and both before it.
      input += std::string(InputStream::buffer_size - input.size() - before_edge, ' ');
      input += c.rest;
      // The second read takes the 5 and makes the stream pass over what is left of record 1. After
      // \x1a there is no further record, and a second read would fail.
      const std::vector<int> reads =
          std::strchr(c.rest, '\x1a') ? std::vector<int>{3} : std::vector<int>{3, 1};
      EXPECT_EQ(trailing(hints_after(input, reads, 0)),
                c.text ? std::vector<long long>{1} : std::vector<long long>{})
          << before_edge << " before the edge: " << c.rest;
    }
  }
}

TEST(FrreadHints, AStreamAttachedOrClosedStartsWithout) {
  // The first read leaves x behind, and the second record, with its 2000 blanks, is cut, so both
  // kinds of hint are set before the stream is closed.
  Reads r("1 x\n2" + std::string(2000, ' ') + "\n3\n");
  r.reals(1);
  r.reals(1);
  EXPECT_EQ(r.in.hints().trailing_count, 1);
  EXPECT_EQ(r.in.hints().cut_count, 1);
  r.in.close();
  EXPECT_EQ(r.in.hints().trailing_count, 0);
  EXPECT_EQ(r.in.hints().cut_count, 0);
  EXPECT_EQ(r.in.hints().first_cut_record, 0);
  const std::string bytes = "1 x\n";
  r.in.attach_bytes(bytes.data(), bytes.size(), "data file \"x.txt\"", data_record_limit);
  r.reals(1);
  EXPECT_EQ(r.in.hints().trailing_count, 1);
  // Attaching again without closing first must clear the hints too; otherwise those of the earlier
  // input would be reported for the new one.
  r.in.attach_bytes(bytes.data(), bytes.size(), "data file \"x.txt\"", data_record_limit);
  EXPECT_EQ(r.in.hints().trailing_count, 0);
}

}  // namespace
}  // namespace dmg
