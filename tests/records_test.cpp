/*
 * Checks how InputStream cuts bytes into records: line ends, Ctrl-Z, the length limit, positions,
 * read errors and who closes the descriptor. A stream is attached to a descriptor or to memory,
 * next_record() moves to a record, and peek() and advance() walk its characters until
 * end_of_record. Most expectations go through records_of, which reads the same bytes by both
 * routes on one stream, so attaching again after an ended input is exercised too.
 */
#include "reading/records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/failure.h"
#include "tests/support.h"

namespace dmg {
namespace {

using testing::descriptor_reading;

std::vector<std::string> records_in(InputStream& in) {
  std::vector<std::string> records;
  while (in.next_record()) {
    std::string record;
    // The character is kept as an int so that end_of_record can be told apart from the bytes of a
    // record. peek() does not consume, hence the advance() in the loop header.
    for (int c; (c = in.peek()) != InputStream::end_of_record; in.advance()) {
      record += static_cast<char>(c);
    }
    records.push_back(record);
  }
  EXPECT_FALSE(in.next_record()) << "an ended file stays ended";
  return records;
}

// The records of the bytes, read from a descriptor and from memory: one
// record path, so the two always agree.
std::vector<std::string> records_of(const std::string& bytes, int limit) {
  InputStream in;
  in.attach(descriptor_reading(bytes), "data file \"t\"", limit);
  const std::vector<std::string> records = records_in(in);
  in.attach_bytes(bytes.data(), bytes.size(), "data file \"t\"", limit);
  EXPECT_EQ(records_in(in), records) << "from memory";
  return records;
}

struct RecordCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> records;
};

TEST(Records, LineEndsCarriageReturnsAndCtrlZ) {
  // Literals are split after \x1a because a following a, b or c would be read as more hex digits.
  // The NUL case gives its lengths, since a plain literal would stop at the NUL.
  const RecordCase cases[] = {
      {"LF", "a\nbc\n", {"a", "bc"}},
      {"CR LF", "a\r\nbc\r\n", {"a", "bc"}},
      {"lone CR is ordinary", "a\rb\n\r", {"a\rb", "\r"}},
      {"only the CR before LF goes", "a\r\r\n", {"a\r"}},
      {"final line without LF", "a\nb", {"a", "b"}},
      {"empty input", "", {}},
      {"blank records", "\n\n \n", {"", "", " "}},
      {"Ctrl-Z at the start of the file",
       "\x1a"
       "a\n",
       {}},
      {"Ctrl-Z at the start of a record",
       "a\n\x1a"
       "b\nc\n",
       {"a"}},
      {"Ctrl-Z inside a record",
       "ab\x1a"
       "cd\nef\n",
       {"ab"}},
      {"CR before Ctrl-Z is ordinary", "a\r\x1a\n", {"a\r"}},
      {"NUL is ordinary", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(records_of(c.bytes, 0), c.records) << c.name;
}

TEST(Records, OnlyTheFirstCharactersUpToTheLimitAreUsed) {
  // The line has 1025 characters before its CR LF. The limit keeps 1024 of them, so y stays and z
  // goes; without a limit all 1025 remain.
  const std::string long_line = std::string(1023, 'x') + "yz\r\n";
  EXPECT_EQ(records_of(long_line + "next\n", data_record_limit),
            (std::vector<std::string>{std::string(1023, 'x') + "y", "next"}));
  // A Ctrl-Z among the dropped characters still ends the file.
  EXPECT_EQ(records_of(std::string(2000, 'x') + "\x1a\nnext\n", data_record_limit).size(), 1u);
  // Standard input has no limit.
  EXPECT_EQ(records_of(long_line, 0)[0].size(), 1025u);
}

TEST(Records, CarriageReturnAtTheEndOfTheBufferLooksAhead) {
  // One byte short of the buffer, so the CR takes the last place and what follows it is known only
  // after a refill: LF, another character or the end of the input.
  const std::string fill(InputStream::buffer_size - 1, 'a');
  EXPECT_EQ(records_of(fill + "\r\nb\n", 0), (std::vector<std::string>{fill, "b"}));
  EXPECT_EQ(records_of(fill + "\rb\n", 0), (std::vector<std::string>{fill + "\rb"}));
  EXPECT_EQ(records_of(fill + "\r", 0), (std::vector<std::string>{fill + "\r"}));
}

TEST(Records, CountsRecordsAndColumns) {
  InputStream in;
  in.attach(descriptor_reading("ab\ncd\n"), "data file \"t\"", data_record_limit);
  EXPECT_EQ(in.peek(), InputStream::end_of_record) << "no record before the first is taken";
  ASSERT_TRUE(in.next_record());
  in.advance();
  EXPECT_EQ(in.record_number(), 1);
  EXPECT_EQ(in.column(), 2);
  ASSERT_TRUE(in.next_record());  // the rest of record 1 is passed over
  EXPECT_EQ(in.peek(), 'c');
  EXPECT_EQ(in.record_number(), 2);
  EXPECT_EQ(in.column(), 1);
  EXPECT_FALSE(in.next_record());
  EXPECT_EQ(in.record_number(), 2);
}

TEST(Records, LongInputsPassInFixedMemory) {
  // A million blank lines, then a record far longer than the buffer.
  std::string bytes(1'000'000, '\n');
  // The blank lines, the long record and the unterminated "last" make 1,000,002 records.
  bytes += std::string(20'000'000, '7') + "\nlast";
  InputStream in;
  in.attach(descriptor_reading(bytes), "data file \"t\"", data_record_limit);
  long long records = 0;
  while (in.next_record()) ++records;
  EXPECT_EQ(records, 1'000'002);
  in.attach_bytes(bytes.data(), bytes.size(), "data file \"t\"", data_record_limit);
  for (records = 0; in.next_record();) ++records;
  EXPECT_EQ(records, 1'000'002) << "from memory";
}

TEST(Records, ReadErrorNamesTheSource) {
  InputStream in;
  // Opening a directory for reading succeeds but reading from it fails, so the error comes up in
  // next_record(), inside the try.
  in.attach(open("/", O_RDONLY | O_DIRECTORY), "data file \"/\"", data_record_limit);
  try {
    in.next_record();
    ADD_FAILURE() << "no failure raised";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind, FailureKind::input_output);
    EXPECT_NE(std::strstr(f.message, "data file \"/\""), nullptr) << f.message;
  }
}

TEST(Records, CloseReleasesAnOwnedDescriptorOnly) {
  InputStream in;
  const int fd = descriptor_reading("a\n");
  in.attach(fd, "standard input", 0);
  EXPECT_TRUE(in.is_open());
  EXPECT_STREQ(in.label(), "standard input");
  in.close();
  EXPECT_FALSE(in.is_open());
  EXPECT_FALSE(in.next_record());
  // Checked before another descriptor is opened, which could be given the same number and look
  // like this one still open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  // The caller's standard input stays open, whether closed or attached anew.
  const int caller = descriptor_reading("b\nc\n");
  in.attach(caller, "standard input", 0, false);
  ASSERT_TRUE(in.next_record());
  EXPECT_EQ(in.peek(), 'b');
  in.attach(descriptor_reading("d\n"), "data file \"t\"", 0);
  EXPECT_NE(fcntl(caller, F_GETFD), -1);
  in.attach(caller, "standard input", 0, false);
  in.close();
  EXPECT_NE(fcntl(caller, F_GETFD), -1);
  close(caller);
}

// The bytes stay the caller's: they are taken as the stream reads them.
TEST(Records, BytesAreReadWhereTheCallerKeepsThem) {
  // The x's fill the whole buffer, so "yz" is still only in the caller's string after the first
  // record is taken.
  std::string bytes = std::string(InputStream::buffer_size, 'x') + "\nyz\n";
  InputStream in;
  in.attach_bytes(bytes.data(), bytes.size(), "data file \"t\"", 0);
  EXPECT_TRUE(in.is_open());
  ASSERT_TRUE(in.next_record());
  bytes[bytes.size() - 2] = 'Z';  // not yet in the buffer
  ASSERT_TRUE(in.next_record());
  in.advance();
  EXPECT_EQ(in.peek(), 'Z');
  EXPECT_FALSE(in.next_record());
  // A null pointer with length 0 is an empty input.
  in.attach_bytes(nullptr, 0, "data file \"t\"", 0);
  EXPECT_FALSE(in.next_record());
}

}  // namespace
}  // namespace dmg
