// Everything one run holds: its arrays, its streams, its output lines, its
// log and its current statements. A context is made once and reused run
// after run; nothing of a run lives anywhere else.
#pragma once

#include <string>

#include "diagnostics/statements.h"
#include "model/rundata.h"
#include "output/frline.h"
#include "output/logfile.h"
#include "reading/records.h"
#include "run/datafile.h"
#include "run/environment.h"

namespace dmg {

struct RunContext {
  // cppcheck-suppress uninitMemberVar
  explicit RunContext(const char* const* environment) : environment(environment) {}

  // Closes what the last run left open and clears what a read stores or a
  // building copies out; the rest of the arrays is written before it is
  // read, and the constant tables stay as SETTBL left them.
  void start_read();
  // For the failure report: closes the input streams.
  void close_inputs();

  const Environment environment;
  Statements statements;
  RunData data{};
  InputStream input;  // standard input
  DataFile data_file;
  OutputLines lines;
  Log log;
  // Where N was read, as a diagnostic's place ("case.dat:1:"), once statement
  // 29 has read it: a failure that N's value explains names it. Kept as the
  // stream and record (put into words only when asked), or as the text of a
  // building the caller hands in, which outlives the call that assesses it.
  std::string place_of_count() const;
  void place_of_count(std::string& place) const;
  const InputStream* count_stream = nullptr;
  long long count_record = 0;
  const std::string* count_given = nullptr;
};

}  // namespace dmg
