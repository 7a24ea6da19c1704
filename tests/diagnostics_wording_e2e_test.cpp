// Every diagnostic's wording, the whole bytes of standard output, from the
// real command over small inputs: the place first, then the item in words.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

using namespace std::string_literals;  // the data may hold NUL bytes

// One run of the command and what it must print. The rows are brace-initialised by position, so a
// field added, removed or moved here shifts the meaning of every row in the table below.
struct WordingCase {
  // Labels the case in failure messages only; it has no effect on the run.
  const char* name;
  std::string input;  // standard input
  // Tells an empty data file from an absent one, which `data` alone cannot, since it is empty in
  // both. With true and "" the diagnostic names case.dat as empty; with false nothing is written,
  // and the missing.dat case ends up reading FOR007 instead.
  bool has_data;      // whether case.dat (or what the variable names) is written
  // Needs the s suffix on its literals when they hold a NUL: converted from a plain literal, "3\n1
  // 2\x00" would stop at the 2. The literals are also split after a hex escape, because \x takes
  // every hex digit that follows, so "\x003" would be one character and not a NUL and a 3.
  std::string data;
  // Variable names and their values for the run. The key "case.dat" also steers the test itself,
  // since its value becomes the name of the file written.
  std::map<std::string, std::string> env;
  // Lines end in CR LF here, though the inputs use LF. Unprintable bytes are expected as visible
  // escapes, so "\\x00" stands for four printed characters and not for a NUL.
  std::string out;  // the whole of standard output
};

TEST(DiagnosticsWording, EachCaseGivesItsWholeDiagnostic) {
  // Places are record:column, both from 1: in "1 2 x" under the 3, the x is at 2:5 and is the
  // third height. The first case shows how a short record shifts the rest: the heights take 1 2
  // from record 2 and 1 from record 3, the next arrays then begin at records 4, 5 and 6, and the
  // weights find no record 7, hence the end of file reported at 6.
  const WordingCase cases[] = {
      {"short line of heights",
       "'case.dat'\n",
       true,
       "3\n1 2\n1 2 3\n1 2 3\n1 2 3\n1 1 1 1 1 1 1 1 1\n"s,
       {},
       "*** ERROR EOF (end of file): case.dat:6: the input ends after this record, before the "
       "weight of component 1 (CRAT(1)) has a value: the read of CRAT begins a record of its own "
       "and finds none; after N, a building of 3 storeys needs four arrays of 3 values (HE, DELT, "
       "AC, AREA) and nine weights (CRAT), each array beginning a record of its own\r\n    "
       "statement 34 in DMGRATIO\r\n"},
      {"bad value",
       "'case.dat'\n",
       true,
       "3\n1 2 x\n"s,
       {},
       "*** ERROR INPUT (invalid input): case.dat:2:5: \"x\" cannot begin a value for the height "
       "of storey 3 (HE(3)), which needs a real number\r\n    statement 30 in DMGRATIO\r\n"},
      {"N of 0",
       "'case.dat'\n",
       true,
       "0\n\n\n\n\n1 1 1 1 1 1 1 1 1\n"s,
       {},
       "*** ERROR EXTENT (invalid extent): case.dat:1: the number of storeys (N) is 0, outside the "
       "limit 1 to 99: the floor areas of the storeys (AREA): dimension 1 has extent 0, upper "
       "bound below lower bound 1\r\n    statement 73 in ARATIO\r\n    statement 39 in "
       "DMGRATIO\r\n"},
      {"N of 150",
       "'case.dat'\n",
       true,
       "150\n1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 \n"s,
       {},
       "*** ERROR SUBSCRIPT (subscript out of range): case.dat:1: the number of storeys (N) is "
       "150, outside the limit 1 to 99: the height of storey 100 (HE(100)) is outside the bounds "
       "HE(1:99)\r\n    statement 30 in DMGRATIO\r\n"},
      {"empty data file",
       "'case.dat'\n",
       true,
       ""s,
       {},
       "*** ERROR EOF (end of file): case.dat: the input is empty: the number of storeys (N) has "
       "no value\r\n    statement 29 in DMGRATIO\r\n"},
      {"byte-order mark",
       "'case.dat'\n",
       true,
       "\xEF"
       "\xBB"
       "\xBF"
       "3\n"s,
       {},
       "*** ERROR INPUT (invalid input): case.dat:1:1: \"\\xEF\\xBB\\xBF3\" cannot begin a value "
       "for the number of storeys (N), which needs an integer; \\xEF\\xBB\\xBF is a UTF-8 "
       "byte-order mark, which the data cannot begin with\r\n    statement 29 in DMGRATIO\r\n"},
      {"NUL",
       "'case.dat'\n",
       true,
       "3\n1 2\x00"
       "3\n"s,
       {},
       "*** ERROR INPUT (invalid input): case.dat:2:3: \"2\\x003\" is not a valid real number for "
       "the height of storey 2 (HE(2)); \\x00 is a NUL byte (UTF-16 text has one beside each ASCII "
       "character)\r\n    statement 30 in DMGRATIO\r\n"},
      {"lone CR",
       "'case.dat'\n",
       true,
       "3\r1 2 3\r"s,
       {},
       "*** ERROR INPUT (invalid input): case.dat:1:1: \"3\\x0D1\" is not a valid integer for the "
       "number of storeys (N); \\x0D is a CR without an LF after it, a lone CR line end, which "
       "does not end a record: records end with LF or CR LF\r\n    statement 29 in DMGRATIO\r\n"},
      {"UTF-16",
       "'case.dat'\n",
       true,
       "\xFF"
       "\xFE"
       "3\x00"
       "\n\x00"
       ""s,
       {},
       "*** ERROR INPUT (invalid input): case.dat:1:1: \"\\xFF\\xFE3\\x00\" cannot begin a value "
       "for the number of storeys (N), which needs an integer; \\xFF\\xFE is a UTF-16 byte-order "
       "mark: the input is UTF-16 text, not ASCII or UTF-8\r\n    statement 29 in DMGRATIO\r\n"},
      {"weight",
       "'case.dat'\n",
       true,
       "1\n1\n1\n1\n1\n1 1 1 .T.\n"s,
       {},
       "*** ERROR KIND (wrong kind of value): case.dat:6:7: \".T.\" reads as a logical value, but "
       "the weight of component 4 (CRAT(4)) needs a real number\r\n    statement 34 in "
       "DMGRATIO\r\n"},
      {"name not quoted",
       "case.dat\n",
       false,
       ""s,
       {},
       "*** ERROR INPUT (invalid input): standard input:1:1: \"case.dat\" cannot begin a value for "
       "the data file's name (FNAME), which needs a text in apostrophes\r\n    statement 22 in "
       "DMGRATIO\r\n"},
      {"name unterminated",
       "'case.dat\n",
       false,
       ""s,
       {},
       "*** ERROR EOF (end of file): standard input:1: the input ends after this record inside the "
       "quoted text for the data file's name (FNAME) that begins at 1:1, its closing apostrophe "
       "not found\r\n    statement 22 in DMGRATIO\r\n"},
      {"no name",
       "",
       false,
       ""s,
       {},
       "*** ERROR EOF (end of file): standard input: the input is empty: the data file's name "
       "(FNAME) has no value\r\n    statement 22 in DMGRATIO\r\n"},
      {"FOR007 in place",
       "'missing.dat'\n",
       false,
       ""s,
       {},
       "*** ERROR EOF (end of file): FOR007: (read in place of the data file \"missing.dat\", "
       "which was not found) the input is empty: the number of storeys (N) has no value\r\n    "
       "statement 29 in DMGRATIO\r\n"},
      {"named by variable",
       "'case.dat'\n",
       true,
       "3\n1 2 x\n"s,
       {{"case.dat", "other.dat"}},
       "*** ERROR INPUT (invalid input): other.dat:2:5: (the data file, named by variable "
       "case.dat) \"x\" cannot begin a value for the height of storey 3 (HE(3)), which needs a "
       "real number\r\n    statement 30 in DMGRATIO\r\n"},
  };
  for (const WordingCase& c : cases) {
    // The checks sit in a loop and share their line numbers, so without this a failure would not
    // say which case it came from.
    SCOPED_TRACE(c.name);
    // Made anew on each pass, so a case does not share the box into which an earlier one wrote its
    // case.dat.
    Sandbox box;
    if (c.has_data) {
      const auto named = c.env.find("case.dat");
      // The end() test must come first, as only a found entry has a value to read. With case.dat
      // set to other.dat, the data goes to other.dat and no case.dat is written, so the run shows
      // that the variable was followed.
      box.write(named == c.env.end() ? "case.dat" : named->second, c.data);
    }
    // Comes after the write, as the command looks for its data file while it runs.
    const Outcome run = box.run(c.input, c.env);
    // Every case here is an error, so one status serves them all. EXPECT rather than ASSERT lets
    // the wording be compared, and the later cases run, after a mismatch.
    EXPECT_EQ(run.status, 1);
    // Compares for equality, not for a contained phrase, so extra output before or after the
    // diagnostic fails the case too.
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace
}  // namespace dmg::e2e
