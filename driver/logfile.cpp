#include "driver/logfile.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "driver/failure.h"
#include "driver/sysfiles.h"

namespace dmg {

namespace {

// A complete 99-storey log is 228 lines (about 17.5 KB): one buffer holds a
// whole run, and a full buffer is simply written out early.
constexpr std::size_t buffer_capacity = std::size_t{32} * 1024;
constexpr std::size_t max_path = 4096;

enum class LogState {
  closed,      // open_log() not called, or the log has been closed
  writable,    // open for reading and writing
  not_opened,  // could not be opened; the first write tries again
  refused,     // may not be written (read-only, or a write failed): `error` says why
};

struct Log {
  LogState state;
  int fd;
  int error;          // errno to report for a refused log
  const char* doing;  // what could not be done, for the report
  bool written;       // the first write (and cut) has been done
  std::size_t kept;   // bytes of the writes that went out whole
  char path[max_path];
  std::size_t used;
  // A line is built right after the buffered ones, in the spare room beyond
  // the capacity if need be; `spill` takes one that turns out not to fit.
  char buffer[buffer_capacity + max_log_line + 2];
  char spill[max_log_line];
};

Log the_log{LogState::closed, -1, 0, "", false, 0, {}, 0, {}, {}};

void reset_log() {
  the_log.state = LogState::closed;
  the_log.fd = -1;
  the_log.error = 0;
  the_log.doing = "";
  the_log.written = false;
  the_log.kept = 0;
  the_log.path[0] = '\0';
  the_log.used = 0;
}

void refuse(const char* doing, int error) {
  the_log.state = LogState::refused;
  the_log.doing = doing;
  the_log.error = error;
}

// Opens the log read-write. A file that exists but may not be written is kept
// open for reading: the run goes on and its first write reports it.
void try_open() {
  the_log.fd = open_read_write_create(the_log.path);
  if (the_log.fd >= 0) {
    the_log.state = LogState::writable;
    return;
  }
  int error = errno;
  the_log.fd = open_for_reading(the_log.path);
  if (the_log.fd >= 0) {
    refuse("cannot be opened for writing", error);
  } else {
    the_log.state = LogState::not_opened;
    the_log.error = error;
  }
}

void open_path() {
  const char* path = environment_path("LOG08");
  if (path == nullptr) path = "LOG08";
  std::size_t length = std::strlen(path);
  if (length >= max_path) {
    // Kept shortened for the report only; no such path can be opened.
    length = max_path - 1;
    std::memcpy(the_log.path, path, length);
    the_log.path[length] = '\0';
    refuse("cannot be opened", ENAMETOOLONG);
    return;
  }
  std::memcpy(the_log.path, path, length + 1);
  try_open();
}

// Writes the buffered lines; the first write starts at the file's first byte
// and cuts off whatever an older log held beyond it. Returns false when the
// log is refused; the buffered lines are dropped either way, as are lines
// written while no log is open.
bool write_out() {
  if (the_log.used == 0) return true;
  if (the_log.state == LogState::closed) {
    the_log.used = 0;
    return true;
  }
  if (the_log.state == LogState::not_opened) {
    try_open();
    if (the_log.state == LogState::not_opened) refuse("cannot be opened", the_log.error);
  }
  if (the_log.state == LogState::writable) {
    if (!write_all(the_log.fd, the_log.buffer, the_log.used)) {
      int error = errno;
      // Part of the lines may be in the file: cut them off, so that the log
      // ends with a whole dump and no older log shows behind a first one.
      (void)cut_file(the_log.fd, static_cast<long long>(the_log.kept));
      refuse("cannot be written", error);
    } else if (!the_log.written && !cut_file(the_log.fd, static_cast<long long>(the_log.used))) {
      refuse("cannot be cut after this run's first lines", errno);
    } else {
      the_log.written = true;
      the_log.kept += the_log.used;
    }
  }
  the_log.used = 0;
  return the_log.state == LogState::writable;
}

std::size_t line_size(int length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

bool fits(std::size_t size) { return size + 2 <= buffer_capacity - the_log.used; }

// The line's characters already lie at the buffer's end.
void end_buffered_line(std::size_t size) {
  char* end = the_log.buffer + the_log.used + size;
  end[0] = '\r';
  end[1] = '\n';
  the_log.used += size + 2;
}

void append(const char* bytes, std::size_t size) {
  while (size > 0) {
    if (the_log.used == buffer_capacity) flush_log();
    std::size_t room = buffer_capacity - the_log.used;
    std::size_t part = size < room ? size : room;
    std::memcpy(the_log.buffer + the_log.used, bytes, part);
    the_log.used += part;
    bytes += part;
    size -= part;
  }
}

// A line that does not fit goes in parts, the buffer written out whenever it
// is full, exactly as if it were written byte by byte.
void append_line(const char* chars, std::size_t size) {
  append(chars, size);
  append("\r\n", 2);
}

}  // namespace

void open_log() {
  close_log_quietly();
  open_path();
}

void write_log_line(const char* chars, int length) {
  const std::size_t size = line_size(length);
  if (!fits(size)) {
    append_line(chars, size);
    return;
  }
  std::memcpy(the_log.buffer + the_log.used, chars, size);
  end_buffered_line(size);
}

char* log_line_room() { return the_log.buffer + the_log.used; }

void end_log_line(int length) {
  const std::size_t size = line_size(length);
  if (fits(size)) {
    end_buffered_line(size);
    return;
  }
  // Moved to the spill first, since append() copies to the very bytes the
  // line lies in; a length beyond the room is cut to it, not overrun.
  const std::size_t kept = size < sizeof the_log.spill ? size : sizeof the_log.spill;
  std::memcpy(the_log.spill, the_log.buffer + the_log.used, kept);
  append_line(the_log.spill, kept);
}

void flush_log() {
  if (!write_out()) {
    raise_failure(FailureKind::input_output, "log file \"%s\" %s: %s", the_log.path, the_log.doing,
                  system_error_text(the_log.error));
  }
}

void close_log() {
  flush_log();
  int fd = the_log.fd;
  the_log.fd = -1;
  the_log.state = LogState::closed;
  if (fd >= 0 && !close_file(fd)) {
    raise_failure(FailureKind::input_output, "log file \"%s\" cannot be closed: %s", the_log.path,
                  system_error_text(errno));
  }
  reset_log();
}

void close_log_quietly() {
  (void)write_out();
  if (the_log.fd >= 0) (void)close_file(the_log.fd);
  reset_log();
}

}  // namespace dmg
