// From the name read on standard input to the stream the data is read from:
// the named file, or "FOR007" in place of one that does not exist.
#pragma once

#include <string>

#include "model/rundata.h"
#include "reading/records.h"
#include "run/environment.h"

namespace dmg {

struct DataFile {
  InputStream stream;
  char name[fname_length + 1];  // FNAME without its surrounding blanks
  const char* path;             // what is opened: the name, or a variable's value
  bool exists;                  // or may: only a path naming nothing reads FOR007
  char label[max_label];
};

// The caller's standard input: a descriptor, left open, or a text.
struct StandardInput {
  int fd;
  const std::string* text;
};

// Standard input, or the file named by variable 5 (statement 22).
void open_standard_input(const Environment& environment, StandardInput standard_input,
                         InputStream& in);

// Statement 23: opens the named data file if it exists. A failure to open an
// existing file is not reported here; the first read tries again.
void open_data_file(const Environment& environment, const char (&FNAME)[fname_length],
                    DataFile& data);

// Statement 29: before the first read, opens what was not opened at 23: the
// data file once more, or "FOR007" in its place.
void open_data_file_for_first_read(const Environment& environment, DataFile& data);

// A data file given by its path, without the name rules: no variable
// redirects it and nothing is read in its place.
void open_data_file_at(const char* path, DataFile& data);

}  // namespace dmg
