// The diagnostic log "LOG08": opened at the start of the run, written line by
// line by LOGARR, cut after its first line so that it holds only this run.
#pragma once

namespace dmg {

// Opens "LOG08" (or the path its variable names) without emptying it. A failure
// is not reported here: the first write tries again and reports it.
void open_log();

// Appends one line; the line end is added here.
void write_log_line(const char* chars, int length);

// The same in two steps, so that a line can be built where it is kept:
// log_line_room() gives room for a line of up to max_log_line characters and
// its line end, and end_log_line(length) appends the line of `length`
// characters written there. The line end's two places may be scribbled on
// meanwhile; nothing else may be written to the log in between.
constexpr int max_log_line = 128;
char* log_line_room();
void end_log_line(int length);

// Writes out the buffered lines; a failure raises the input/output failure.
void flush_log();

// End of the run: flushes and closes, raising on failure.
void close_log();

// For the failure report: writes out and closes what it can, without raising.
void close_log_quietly();

}  // namespace dmg
