#include "output/logfile.h"

#include <cerrno>

#include "diagnostics/failure.h"
#include "system/sysfiles.h"

namespace dmg {

void Log::refuse(const char* doing, int error) {
  state_ = State::refused;
  doing_ = doing;
  error_ = error;
}

// Opens the log read-write. A file that exists but may not be written is kept
// open for reading: the run goes on and its first write reports it.
void Log::try_open() {
  int fd = open_read_write_create(path_.c_str());
  if (fd >= 0) {
    // Held until the log is closed: another run in this directory waits.
    lock_regular_file(fd);
    target_.to_descriptor(fd, true);
    state_ = State::writable;
    return;
  }
  const int error = errno;
  fd = open_for_reading(path_.c_str());
  if (fd >= 0) {
    target_.to_descriptor(fd, true);
    refuse("cannot be opened for writing", error);
  } else {
    state_ = State::not_opened;
    error_ = error;
  }
}

void Log::open(const char* path) {
  close_quietly();
  path_ = path;
  try_open();
}

void Log::open_in_memory(std::string* text) {
  close_quietly();
  path_ = "LOG08";
  target_.to_memory(text);
  state_ = State::writable;
}

void Log::open_nowhere() { close_quietly(); }

// Writes the buffered lines. The first write empties the file before it, so
// that a failure leaves either the older log untouched or only whole dumps of
// this run, never the one after the other. Returns false when the log is
// refused; the buffered lines are dropped either way, as are lines written
// while no log is open.
bool Log::write_out() {
  if (buffer_.is_empty() || state_ == State::closed) {
    buffer_.discard();
    return true;
  }
  if (state_ == State::not_opened) {
    try_open();
    if (state_ == State::not_opened) refuse("cannot be opened", error_);
  }
  if (state_ == State::writable && !written_) {
    if (target_.cut_before_writing(buffer_.size())) {
      written_ = true;
    } else {
      refuse("cannot be emptied for this run's lines", errno);
    }
  }
  if (state_ == State::writable && !buffer_.write_to(target_)) refuse("cannot be written", errno);
  buffer_.discard();
  return state_ == State::writable;
}

char* Log::line_room() {
  if (!buffer_.has_room(max_line + 2)) flush();
  return buffer_.end();
}

void Log::end_line(int length) {
  char* const end = buffer_.end() + length;
  end[0] = '\r';
  end[1] = '\n';
  buffer_.add(static_cast<std::size_t>(length) + 2);
}

void Log::flush() {
  if (!write_out()) {
    raise_failure(FailureKind::input_output, "%s: the log %s: %s", ShownPath(path_.c_str()).c_str(),
                  doing_, system_error_text(error_).c_str());
  }
}

void Log::close() {
  flush();
  const bool closed = target_.close();
  const int error = errno;
  state_ = State::closed;
  written_ = false;
  if (!closed) {
    raise_failure(FailureKind::input_output, "%s: the log cannot be closed: %s",
                  ShownPath(path_.c_str()).c_str(), system_error_text(error).c_str());
  }
}

void Log::close_quietly() {
  (void)write_out();
  target_.close_quietly();
  state_ = State::closed;
  written_ = false;
  error_ = 0;
  doing_ = "";
}

}  // namespace dmg
