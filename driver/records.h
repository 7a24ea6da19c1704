// An input stream of text records, read through a fixed buffer so that memory
// does not grow with the length of a line or of the file.
#pragma once

namespace dmg {

constexpr int data_record_limit = 1024;  // characters of a data-file record that are used

class InputStream {
 public:
  // Reads records from `fd`, which the stream owns from now on. `label` names
  // the source in diagnostics, e.g. "standard input" or "data file \"x.txt\"".
  // `record_limit` is the number of characters of a record that are used
  // (0: all of them).
  void attach(int fd, const char* label, int record_limit);
  bool is_open() const;
  void close();
  const char* label() const;

  // (The record and character interface used by FRREAD is declared below.)
};

}  // namespace dmg
