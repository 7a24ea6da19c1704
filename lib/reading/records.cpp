#include "reading/records.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "diagnostics/failure.h"
#include "system/sysfiles.h"

namespace dmg {

InputStream::~InputStream() { close(); }

void InputStream::attach(int fd, const char* label, int record_limit, bool owned) {
  close();
  if (fd >= 0) source_ = Source::descriptor;
  fd_ = fd;
  owned_ = owned;
  set_label(label, record_limit);
}

void InputStream::attach_bytes(const char* bytes, std::size_t size, const char* label,
                               int record_limit) {
  close();
  source_ = Source::bytes;
  bytes_ = bytes;
  bytes_left_ = size;
  set_label(label, record_limit);
}

void InputStream::set_label(const char* label, int record_limit) {
  const std::size_t length = strnlen(label, max_label);
  std::memcpy(label_, label, length);
  label_[length] = '\0';
  note_[0] = '\0';
  limit_ = record_limit > 0 ? record_limit : LLONG_MAX;
  hints_ = ReadHints{};
}

bool InputStream::is_open() const { return source_ != Source::none; }

void InputStream::close() {
  // Only read from: nothing can be lost.
  if (source_ == Source::descriptor && owned_) ::close(fd_);
  // Mostly there are none: the records they name are cleared only if any.
  if (hints_.trailing_count != 0 || hints_.cut_count != 0) hints_ = ReadHints{};
  source_ = Source::none;
  fd_ = -1;
  bytes_ = nullptr;
  bytes_left_ = 0;
  record_ = 0;
  in_record_ = false;
  ended_ = false;
  drained_ = false;
  pos_ = 0;
  end_ = 0;
  stop_ = 0;
  origin_ = 0;
  watch_trailing_ = false;
  cut_noted_ = false;
}

const char* InputStream::label() const { return label_; }

void InputStream::set_note(const char* note) {
  const std::size_t length = strnlen(note, max_label);
  std::memcpy(note_, note, length);
  note_[length] = '\0';
}

bool InputStream::next_record() {
  if (source_ == Source::none || ended_) return false;
  if (in_record_) {
    // Mostly the whole record has been read and only its end is left.
    if (pos_ < end_ && buffer_[pos_] == '\n') {
      ++pos_;
    } else {
      skip_rest_of_record();
    }
  }
  in_record_ = false;
  if (ended_ || (pos_ == end_ && !refill()) ||
      static_cast<unsigned char>(buffer_[pos_]) == ctrl_z) {
    ended_ = true;
    stop_ = pos_;
    return false;
  }
  ++record_;
  origin_ = pos_;
  in_record_ = true;
  watch_trailing_ = false;
  cut_noted_ = false;
  set_stop();
  return true;
}

// The record may use columns up to the limit: limit_ - (column - 1) more.
void InputStream::set_stop() {
  const long long room = limit_ - (pos_ - origin_);
  stop_ = room < end_ - pos_ ? pos_ + static_cast<int>(room) : end_;
}

// Dropped tails can be long: search them with memchr, a buffer at a time.
// Out of line, so that next_record() keeps its common case short.
[[gnu::noinline]] void InputStream::skip_rest_of_record() {
  for (;;) {
    if (pos_ == end_ && !refill()) {
      ended_ = true;
      return;
    }
    const char* from = buffer_ + pos_;
    const std::size_t available = static_cast<std::size_t>(end_ - pos_);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', available));
    const std::size_t line = lf ? static_cast<std::size_t>(lf - from) : available;
    const char* ctrl = static_cast<const char*>(std::memchr(from, ctrl_z, line));
    if (ctrl) {
      look_at_rest(from, ctrl, true);
      ended_ = true;
      return;
    }
    if (lf) {
      look_at_rest(from, lf > from && lf[-1] == '\r' ? lf - 1 : lf, true);
      pos_ = static_cast<int>(lf + 1 - buffer_);
      return;
    }
    // A CR at the end of the buffer may be the record's end: it waits for the
    // byte after it.
    if (from[line - 1] == '\r' && !drained_) {
      look_at_rest(from, from + line - 1, false);
      pos_ = end_ - 1;
      byte_after_is_lf();
      continue;
    }
    look_at_rest(from, from + line, false);
    pos_ = end_;
  }
}

void InputStream::note_read_end() {
  // Mostly the read has ended with its record.
  if (!in_record_ || (pos_ < end_ && ends_record(buffer_ + pos_))) return;
  watch_trailing_ = true;
  const char* const from = buffer_ + pos_;
  const std::size_t available = static_cast<std::size_t>(end_ - pos_);
  const char* lf = static_cast<const char*>(std::memchr(from, '\n', available));
  const char* const line_end = lf ? lf : buffer_ + end_;
  const char* ctrl = static_cast<const char*>(std::memchr(from, ctrl_z, line_end - from));
  if (ctrl) {
    look_at_rest(from, ctrl, true);
  } else if (lf) {
    look_at_rest(from, lf > from && lf[-1] == '\r' ? lf - 1 : lf, true);
  } else if (drained_) {
    look_at_rest(from, line_end, true);
  } else {  // the record goes on beyond the buffer, maybe with an LF after a final CR
    look_at_rest(from, line_end > from && line_end[-1] == '\r' ? line_end - 1 : line_end, false);
  }
}

// The characters [from, to) of the current record's rest, in the buffer,
// and whether the record ends after them: text there within the limit after
// a read's end, and any characters beyond the limit, are hints.
void InputStream::look_at_rest(const char* from, const char* to, bool record_ends) {
  const long long room = limit_ - (from - buffer_ - origin_);  // columns the record may still use
  const char* const used_end = room <= 0 ? from : room < to - from ? from + room : to;
  if (watch_trailing_) {
    for (const char* p = from; p < used_end; ++p) {
      if (is_blank(static_cast<unsigned char>(*p))) continue;
      if (hints_.trailing_count < ReadHints::most_trailing) {
        hints_.trailing_records[hints_.trailing_count] = record_;
      }
      ++hints_.trailing_count;
      watch_trailing_ = false;
      break;
    }
    if (record_ends || used_end < to) watch_trailing_ = false;
  }
  if (used_end < to && !cut_noted_) {
    if (hints_.cut_count == 0) hints_.first_cut_record = record_;
    ++hints_.cut_count;
    cut_noted_ = true;
  }
}

int InputStream::peek_slow() {
  if (!in_record_ || pos_ - origin_ >= limit_) return end_of_record;
  if (pos_ == end_ && !refill()) return end_of_record;
  if (ends_record(buffer_ + pos_)) return end_of_record;
  const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == '\r' && pos_ + 1 == end_ && byte_after_is_lf()) return end_of_record;
  return c;
}

// Up to `room` bytes of the input into `into`; 0 at its end.
int InputStream::read_input(char* into, int room) {
  if (source_ == Source::bytes) {
    const std::size_t taken = bytes_left_ < static_cast<std::size_t>(room) ? bytes_left_ : room;
    if (taken > 0) std::memcpy(into, bytes_, taken);
    bytes_ += taken;
    bytes_left_ -= taken;
    return static_cast<int>(taken);
  }
  const long got = read_some(fd_, into, static_cast<std::size_t>(room));
  if (got < 0) read_failed(errno);
  return static_cast<int>(got);
}

// Called with the buffer used up; false at the end of the input. The
// columns keep their numbers: the record's origin moves with the bytes.
bool InputStream::refill() {
  if (drained_) return false;
  const int got = read_input(buffer_, buffer_size);
  origin_ -= pos_;
  pos_ = 0;
  end_ = got;
  drained_ = got == 0;
  if (in_record_) {
    set_stop();
  } else {
    stop_ = pos_;
  }
  return got > 0;
}

// The one byte of lookahead a CR at the end of the buffer needs: it is moved
// to the buffer's front and the buffer filled up after it.
bool InputStream::byte_after_is_lf() {
  if (drained_) return false;
  buffer_[0] = buffer_[pos_];
  origin_ -= pos_;
  pos_ = 0;
  end_ = 1;
  const int got = read_input(buffer_ + 1, buffer_size - 1);
  end_ += got;
  drained_ = got == 0;
  set_stop();
  return got > 0 && buffer_[1] == '\n';
}

void InputStream::read_failed(int error) const {
  raise_failure(FailureKind::input_output, "%s:%lld: %s%s%scannot be read: %s", label_,
                in_record_ ? record_ : record_ + 1, note_[0] ? "(" : "", note_,
                note_[0] ? ") " : "", system_error_text(error).c_str());
}

}  // namespace dmg
