// The diagnostic log "LOG08": opened and locked at the start of the run,
// written line by line by LOGARR, emptied at its first write so that it holds
// only this run.
#pragma once

#include <cstddef>
#include <string>

#include "output/field_cache.h"
#include "output/writer.h"

namespace dmg {

class Log {
 public:
  static constexpr int max_line = 128;

  // Opens the file at `path` without emptying it. A failure is not reported
  // here: the first write tries again and reports it.
  void open(const char* path);
  // The log's lines go to `text` instead, appended.
  void open_in_memory(std::string* text);
  // No log at all: lines are dropped.
  void open_nowhere();

  // Room for a line of up to max_line characters and its line end, in the
  // log's own buffer; end_line(length) then takes the `length` characters
  // written there. The line end's two places may be scribbled on meanwhile.
  char* line_room();
  void end_line(int length);

  // Writes out the buffered lines; a failure raises the input/output failure.
  void flush();
  // End of the run: flushes and closes, raising on failure.
  void close();
  // For the failure report: writes out and closes what it can, without raising.
  void close_quietly();

  FieldCache& fields() { return fields_; }

 private:
  enum class State {
    closed,      // not opened, or closed: lines are dropped
    writable,    // open for reading and writing
    not_opened,  // could not be opened; the first write tries again
    refused,     // may not be written (read-only, or a write failed): `error_` says why
  };

  void try_open();
  void refuse(const char* doing, int error);
  bool write_out();

  State state_ = State::closed;
  ByteTarget target_;
  int error_ = 0;           // errno to report for a refused log
  const char* doing_ = "";  // what could not be done, for the report
  bool written_ = false;    // emptied for the first write
  std::string path_;
  // Its bytes are left unset until written.
  // cppcheck-suppress uninitMemberVarPrivate
  BufferedWriter buffer_;
  FieldCache fields_;
};

}  // namespace dmg
