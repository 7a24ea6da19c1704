// The whole program, run as a user runs it: the worked example, the failure
// table of the run and the redirections by environment variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace dmg::e2e {
namespace {

const std::string worked_data = example("worked.dat");
// The apostrophes belong to the input: the program reads the name as a quoted character value, and
// the same name without them ends in INPUT.
const std::string worked_name = "'worked.dat'\n";

const std::string worked_output = crlf({"**HOUKAI**           1", "       0.2533333"});

// The exact file list also shows that the run creates its log and nothing else; a fallback to
// FOR007 would appear here.
TEST(Run, WorkedExampleGivesWarningAndResult) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  Outcome run = box.run(worked_name);
  EXPECT_EQ(run.out, worked_output);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(box.files(), (std::vector<std::string>{"LOG08", "worked.dat"}));
  EXPECT_EQ(lines_of(box.read("LOG08")).size(), 17u);
}

TEST(Run, ArgumentsChangeNothing) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  Outcome run = box.run(worked_name, {}, {"-h", "other.dat", "--version"});
  EXPECT_EQ(run.out, worked_output);
  EXPECT_EQ(run.status, 0);
}

// Blank lines before the value are skipped and blanks inside the quotes are trimmed at both ends.
// The 25 letters a to y are cut to the first 20, a to t, which is the file written here. A doubled
// apostrophe stands for one.
TEST(Run, NameIsTrimmedAndCutToTwentyCharacters) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  EXPECT_EQ(box.run("\n  \n'  worked.dat  '\n").out, worked_output);
  box.write("abcdefghijklmnopqrst", worked_data);
  EXPECT_EQ(box.run("'abcdefghijklmnopqrstuvwxy'").out, worked_output);
  box.write("it's.txt", worked_data);
  EXPECT_EQ(box.run("'it''s.txt'").out, worked_output);
}

struct NameFailure {
  const char* input;
  const char* code;
};

// EOF means the input ran out before a value or its closing apostrophe, INPUT that the text forms
// no valid value, and KIND that it is a well-formed value of another type, such as an integer, a
// logical or a complex number.
TEST(Run, BadNameOnStandardInputStopsAtStatement22) {
  const NameFailure cases[] = {
      {"", "EOF"},
      {"\n\n", "EOF"},
      {"'worked.dat", "EOF"},
      {"worked.dat\n", "INPUT"},
      {"\"worked.dat\"\n", "INPUT"},
      {"3abc\n", "INPUT"},
      {"42\n", "KIND"},
      {"1.5E3\n", "KIND"},
      {"TRUE\n", "KIND"},
      {"(1,2)\n", "KIND"},
  };
  for (const NameFailure& c : cases) {
    SCOPED_TRACE(c.input);
    Sandbox box;
    Outcome run = box.run(c.input);
    expect_diagnostic(run, c.code, {at_driver(22)});
    // A run stopped at 22 has not opened the log yet.
    EXPECT_TRUE(box.files().empty());
  }
}

TEST(Run, NameWithNulCharacterIsRefused) {
  Sandbox box;
  box.write("work", worked_data);
  // The length of 14 is given because the string constructor would otherwise stop at the NUL. The
  // file "work" exists, so a name cut off at that character would open it and the run would
  // succeed instead of being refused.
  Outcome run = box.run(std::string("'work\0ed.dat'\n", 14));
  expect_diagnostic(run, "INPUT", {at_driver(22)});
}

// The missing name falls back to FOR007, which is created empty, so reading the count at 29 meets
// the end of the file at once. The log is already open by then, hence the empty LOG08.
TEST(Run, MissingDataFileReadsNewEmptyFor007) {
  Sandbox box;
  Outcome run = box.run("'nothere.dat'\n");
  expect_diagnostic(run, "EOF", {at_driver(29)});
  EXPECT_NE(run.out.find("FOR007"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("nothere.dat"), std::string::npos) << run.out;
  EXPECT_EQ(box.files(), (std::vector<std::string>{"FOR007", "LOG08"}));
  EXPECT_EQ(box.read("FOR007"), "");
  EXPECT_EQ(box.read("LOG08"), "");
}

// An empty name and a null value, given by the lone comma, lead to FOR007 just as a missing file
// does. The last check shows that three runs leave its bytes unchanged.
TEST(Run, ExistingFor007IsReadInPlaceOfMissingFile) {
  Sandbox box;
  box.write("FOR007", worked_data);
  EXPECT_EQ(box.run("'nothere.dat'\n").out, worked_output);
  EXPECT_EQ(box.run("''\n").out, worked_output);
  EXPECT_EQ(box.run(",\n").out, worked_output);
  EXPECT_EQ(box.read("FOR007"), worked_data);
}

// A directory counts as existing, so the run does not fall back to FOR007 but fails when it reads.
TEST(Run, DataFileThatIsADirectoryStopsAtStatement29) {
  Sandbox box;
  std::filesystem::create_directory(box.path("data"));
  Outcome run = box.run("'data'\n");
  expect_diagnostic(run, "IO", {at_driver(29)});
  EXPECT_FALSE(box.exists("FOR007"));
}

TEST(Run, MoreThan99ElementsStopsAtHe100) {
  Sandbox box;
  std::string data = "100\n";
  // The 99 values fill every element that exists. Element 100 must be refused before a value is
  // sought for it, or the run would end in EOF instead of SUBSCRIPT.
  for (int k = 0; k < 99; ++k) data += "300 ";
  box.write("big.dat", data + "\n");
  Outcome run = box.run("'big.dat'\n");
  expect_diagnostic(run, "SUBSCRIPT", {at_driver(30)});
  EXPECT_NE(run.out.find("HE(100)"), std::string::npos) << run.out;
  EXPECT_EQ(box.read("LOG08"), "");
}

TEST(Run, CountBelowOneStopsInAratioAfterFirstDump) {
  Sandbox box;
  // With a count of 0 the four element reads store nothing, yet each still uses up one record. The
  // last record then supplies nine values, 0.3 and eight times 0.1.
  box.write("zero.dat", "0\n1 2\n3\n4\n5\n0.3 8*0.1\n");
  Outcome run = box.run("'zero.dat'\n");
  expect_diagnostic(run, "EXTENT", {"    statement 73 in ARATIO", at_driver(39)});
  EXPECT_EQ(lines_of(box.read("LOG08")).size(), 2u);
}

// Slashes can end the element reads before element 100 is addressed; the
// routines must then refuse the count rather than reach past the arrays.
TEST(Run, MoreThan99ElementsEndedBySlashesStopInAratio) {
  Sandbox box;
  // A slash ends its read and leaves the remaining elements untouched, so no read gets as far as
  // element 100 and the count of 100 survives until ARATIO.
  box.write("s.dat", "100\n1 /\n1/\n/\n/\n9*0.1\n");
  Outcome run = box.run("'s.dat'\n");
  expect_diagnostic(run, "EXTENT", {"    statement 73 in ARATIO", at_driver(39)});
  EXPECT_NE(run.out.find("99 elements"), std::string::npos) << run.out;
}

// A comma, a slash and a repeat count with nothing after it each give a null value, which stores
// nothing, so the count would stay without a value.
TEST(Run, CountWithoutValueIsInvalidInput) {
  for (const char* data : {",\n", "/\n", "2*\n"}) {
    SCOPED_TRACE(data);
    Sandbox box;
    box.write("d.dat", data);
    expect_diagnostic(box.run("'d.dat'\n"), "INPUT", {at_driver(29)});
  }
}

TEST(Run, FailuresInTheReadsNameTheirStatement) {
  struct Case {
    const char* data;
    const char* code;
    int statement;
  };
  // Statements 29 to 34 read one record each here, so the record at fault fixes the statement: a
  // bad fourth record means 32. 99999999999 exceeds the 32-bit integer range and 1E39 the single
  // precision range. The literal with the byte order mark is split because the hexadecimal escape
  // would otherwise take in the digit 3.
  const Case cases[] = {
      {"3.0\n", "INPUT", 29},
      {"99999999999\n", "INTOVF", 29},
      {"\xEF\xBB\xBF"
       "3\n",
       "INPUT", 29},
      {"2\n1 2\n", "EOF", 31},
      {"2\n1 2\n1 'x'\n", "KIND", 31},
      {"2\n1 2\n1 2\n1E39 2\n", "REALOVF", 32},
      {"2\n1 2\n1 2\n1 2\n1 0*2\n", "INPUT", 33},
      {"2\n1 2\n1 2\n1 2\n1 2\n1 2 T\n", "KIND", 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Sandbox box;
    box.write("d.dat", c.data);
    expect_diagnostic(box.run("'d.dat'\n"), c.code, {at_driver(c.statement)});
  }
}

TEST(Run, NinetyNineStoreysRunThrough) {
  Sandbox box;
  box.write("s.dat", example("storeys99.dat"));
  Outcome run = box.run("'s.dat'\n");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> out = lines_of(run.out);
  ASSERT_FALSE(out.empty());
  // The last line is the result, which fills a field of 16 characters.
  EXPECT_EQ(out.back().size(), 16u);
  EXPECT_EQ(lines_of(box.read("LOG08")).size(), 228u);
}

TEST(Run, AllHeightsZeroWarnsForEveryElementAndCompletes) {
  Sandbox box;
  box.write("z.dat", "2\n0 0\n1 0\n0 0\n1 1\n9*0.1\n");
  Outcome run = box.run("'z.dat'\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            crlf({"**HOUKAI**           1", "**HOUKAI**           2", "       0.0500000"}));
}

// The expected text includes the sign, so a NaN printed without it fails the test. The field stays
// 16 wide: twelve blanks and four characters.
TEST(Run, AllAreasZeroGivesNegativeNan) {
  Sandbox box;
  box.write("a.dat", "1\n100\n1\n0\n0\n9*0.1\n");
  EXPECT_EQ(box.run("'a.dat'\n").out, crlf({"            -nan"}));
}

TEST(Run, OldLongerLogHoldsOnlyThisRun) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  box.write("LOG08", std::string(100000, 'x'));
  box.run(worked_name);
  std::string log = box.read("LOG08");
  EXPECT_EQ(lines_of(log).size(), 17u);
  EXPECT_EQ(log.find('x'), std::string::npos);
}

// The log is opened before statement 29 but not cut on opening. A run that fails on the count
// therefore keeps the earlier contents.
TEST(Run, RunStoppedBeforeFirstDumpLeavesOldLogUnchanged) {
  Sandbox box;
  box.write("d.dat", "3.0\n");
  box.write("LOG08", "old log\r\n");
  box.run("'d.dat'\n");
  EXPECT_EQ(box.read("LOG08"), "old log\r\n");
}

// No input.dat exists in the sandbox, so a test of the unredirected name would have created
// FOR007.
TEST(Environment, VariableNamedLikeDataFileRedirectsIt) {
  Sandbox box;
  box.write("real.dat", worked_data);
  // Looked up without regard to case; existence is tested on the redirected path.
  EXPECT_EQ(box.run("'input.dat'\n", {{"INPUT.DAT", box.path("real.dat")}}).out, worked_output);
  EXPECT_FALSE(box.exists("FOR007"));
}

TEST(Environment, NameWithEqualsSignIsNoVariableName) {
  Sandbox box;
  box.write("a=b", worked_data);
  // The variable a holds "b=...": its entry reads a=b=..., which is not a
  // variable named "a=b".
  EXPECT_EQ(box.run("'a=b'\n", {{"a", "b=" + box.path("missing")}}).out, worked_output);
}

// A long path given through its variable keeps the end of its diagnostic:
// the closing quote and the variable's name; a path beyond what any system
// opens is shown shortened in its middle.
TEST(Environment, LongRedirectedPathKeepsTheEndOfItsDiagnostic) {
  Sandbox box;
  // Two directory names of 120 characters are used because one file name may hold at most 255 on
  // common file systems, while the whole path has to pass 250.
  std::string dir = std::string(120, 'a') + "/" + std::string(120, 'b');
  std::filesystem::create_directories(box.path(dir));
  const std::string path = box.path(dir + "/d.dat");
  ASSERT_GT(path.size(), 250u);
  box.write(dir + "/d.dat", "3\n1 2 x\n");
  Outcome run = box.run("'d.dat'\n", {{"d.dat", path}});
  expect_diagnostic(run, "INPUT", {at_driver(30)});
  EXPECT_NE(run.out.find(path + ":2:5: (the data file, named by variable d.dat) "),
            std::string::npos)
      << run.out;

  // A single name of 5000 characters fails to open for its length, which is reported as IO and not
  // treated as a missing file, so FOR007 does not step in.
  const std::string unopenable = box.path(std::string(5000, 'c'));
  run = box.run("'d.dat'\n", {{"d.dat", unopenable}});
  expect_diagnostic(run, "IO", {at_driver(29)});
  EXPECT_NE(run.out.find(unopenable.substr(0, 200)), std::string::npos);
  EXPECT_NE(run.out.find("c...c"), std::string::npos);
  EXPECT_NE(run.out.find("ccc: "), std::string::npos) << run.out;
}

// The text on standard input names a file that does not exist, so the worked result proves it was
// not read. A missing file behind variable 5 is an IO failure, with no fallback as for a data
// file.
TEST(Environment, Variable5ReplacesStandardInput) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  box.write("name.txt", worked_name);
  EXPECT_EQ(box.run("'other'\n", {{"5", box.path("name.txt")}}).out, worked_output);
  expect_diagnostic(box.run("", {{"5", box.path("missing.txt")}}), "IO", {at_driver(22)});
}

// The older, longer content must be gone completely, since the file is compared as a whole.
TEST(Environment, Variable6TakesTheLinesButNotTheDiagnostics) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  box.write("out.txt", "old content that is longer than the new one\n");
  Outcome run = box.run(worked_name, {{"6", box.path("out.txt")}});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(box.read("out.txt"), worked_output);

  Outcome failed = box.run("'nothere'\n", {{"6", box.path("out2.txt")}});
  expect_diagnostic(failed, "EOF", {at_driver(29)});
}

// The name log08 in lower case shows that case does not matter here either. Neither FOR007 nor
// LOG08 may appear beside the renamed files.
TEST(Environment, Variable7AndLog08RenameTheirFiles) {
  Sandbox box;
  Outcome run = box.run("'nothere'\n", {{"7", "ALT007"}, {"log08", box.path("my.log")}});
  expect_diagnostic(run, "EOF", {at_driver(29)});
  EXPECT_EQ(box.files(), (std::vector<std::string>{"ALT007", "my.log"}));
}

// Writes to /dev/full fail for lack of space. Only the file named by variable 6 is affected, so
// the diagnostic is looked for in the captured standard output, which still works.
TEST(Faults, UnwritableStandardOutputReportsOnStandardError) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  Outcome run = box.run(worked_name, {{"6", "/dev/full"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("*** ERROR IO ("), std::string::npos) << run.out;
}

TEST(Faults, FullStandardOutputReportsOnStandardError) {
  Sandbox box;
  box.write("worked.dat", worked_data);
  // Here the process's own standard output is the full device, so the diagnostic has to come out
  // on standard error, as its very first text.
  Outcome run = box.run(worked_name, {}, {}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("*** ERROR IO (", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("statement 61 in DMGRATIO"), std::string::npos) << run.err;
}

// The directory blocks the fallback file that a missing data file needs, which gives IO instead of
// the usual EOF.
TEST(Faults, For007ThatCannotBeCreatedStopsAtStatement29) {
  Sandbox box;
  std::filesystem::create_directory(box.path("FOR007"));
  expect_diagnostic(box.run("'nothere'\n"), "IO", {at_driver(29)});
}

}  // namespace
}  // namespace dmg::e2e
