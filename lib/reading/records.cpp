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
  fd_ = fd;
  owned_ = owned;
  const std::size_t length = strnlen(label, max_label);
  std::memcpy(label_, label, length);
  label_[length] = '\0';
  limit_ = record_limit > 0 ? record_limit : LLONG_MAX;
}

void InputStream::attach_bytes(const char* bytes, std::size_t size, const char* label,
                               int record_limit) {
  attach(-1, label, record_limit, false);
  bytes_ = bytes;
  bytes_left_ = size;
}

bool InputStream::is_open() const { return fd_ >= 0 || bytes_ != nullptr; }

void InputStream::close() {
  if (fd_ >= 0 && owned_) ::close(fd_);  // only read from: nothing can be lost
  fd_ = -1;
  owned_ = false;
  bytes_ = nullptr;
  bytes_left_ = 0;
  hints_ = ReadHints{};
  last_column_ = 0;
  record_ = 0;
  column_ = 1;
  in_record_ = false;
  ended_ = false;
  drained_ = false;
  pos_ = 0;
  end_ = 0;
}

const char* InputStream::label() const { return label_; }

bool InputStream::next_record() {
  if (!is_open() || ended_) return false;
  if (in_record_) skip_rest_of_record();
  in_record_ = false;
  last_column_ = 0;
  if (ended_ || (pos_ == end_ && !refill())) {
    ended_ = true;
    return false;
  }
  if (static_cast<unsigned char>(buffer_[pos_]) == ctrl_z) {
    ended_ = true;
    return false;
  }
  ++record_;
  column_ = 1;
  in_record_ = true;
  last_column_ = limit_;
  return true;
}

// Dropped tails can be long: search them with memchr, a buffer at a time.
void InputStream::skip_rest_of_record() {
  // Mostly the whole record has been read and only its end is left.
  if (pos_ < end_ && buffer_[pos_] == '\n') {
    ++pos_;
    return;
  }
  long long skipped = 0;  // characters passed over, a CR before the LF included
  bool cr_last = false;
  for (;;) {
    if (pos_ == end_ && !refill()) {
      ended_ = true;
      note_cut(skipped);
      return;
    }
    const char* from = buffer_ + pos_;
    const std::size_t available = static_cast<std::size_t>(end_ - pos_);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', available));
    const std::size_t line = lf ? static_cast<std::size_t>(lf - from) : available;
    if (const void* z = std::memchr(from, ctrl_z, line)) {
      ended_ = true;
      note_cut(skipped + (static_cast<const char*>(z) - from));
      return;
    }
    if (line > 0) cr_last = from[line - 1] == '\r';
    skipped += static_cast<long long>(line);
    pos_ += static_cast<int>(line);
    if (lf) {
      ++pos_;
      note_cut(cr_last ? skipped - 1 : skipped);
      return;
    }
  }
}

// A record whose characters beyond the limit were dropped: `dropped` is what
// the skip passed over, the record's end not counted.
void InputStream::note_cut(long long dropped) {
  if (column_ - 1 + dropped <= limit_) return;
  if (hints_.cut_count++ == 0) hints_.first_cut_record = record_;
}

void InputStream::note_rest_of_read() {
  if (!in_record_) return;
  while (peek() == ' ' || peek() == '\t') advance();
  // A slash after the last value only says that the read ends there.
  if (peek() == end_of_record || peek() == '/') return;
  ReadHints& h = hints_;
  if (h.trailing_count > 0 && h.trailing_records[h.trailing_count - 1] == record_) return;
  if (h.trailing_count < ReadHints::most_trailing) h.trailing_records[h.trailing_count++] = record_;
}

int InputStream::peek_slow() {
  if (column_ > last_column_) return end_of_record;
  if (pos_ == end_ && !refill()) return end_of_record;
  const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == '\n' || c == ctrl_z) return end_of_record;
  if (c == '\r' && byte_after_is_lf()) return end_of_record;
  return c;
}

// Called with the buffer used up; false at the end of the input.
bool InputStream::refill() {
  if (drained_) return false;
  ssize_t got;
  do {
    got = read_into(buffer_, buffer_size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) read_failed(errno);
  pos_ = 0;
  end_ = static_cast<int>(got);
  drained_ = got == 0;
  return got > 0;
}

// The one byte of lookahead a CR needs: a CR at the end of the buffer is
// moved to its front and the buffer filled up after it.
bool InputStream::byte_after_is_lf() {
  if (pos_ + 1 < end_) return buffer_[pos_ + 1] == '\n';
  if (drained_) return false;
  buffer_[0] = buffer_[pos_];
  pos_ = 0;
  end_ = 1;
  ssize_t got;
  do {
    got = read_into(buffer_ + 1, buffer_size - 1);
  } while (got < 0 && errno == EINTR);
  if (got < 0) read_failed(errno);
  end_ += static_cast<int>(got);
  drained_ = got == 0;
  return got > 0 && buffer_[1] == '\n';
}

// The next bytes of the source: a descriptor's, or the caller's in memory.
int InputStream::read_into(char* into, int room) {
  if (bytes_ == nullptr) {
    return static_cast<int>(read_some(fd_, into, static_cast<std::size_t>(room)));
  }
  const std::size_t size = bytes_left_ < static_cast<std::size_t>(room) ? bytes_left_ : room;
  std::memcpy(into, bytes_, size);
  bytes_ += size;
  bytes_left_ -= size;
  return static_cast<int>(size);
}

void InputStream::read_failed(int error) const {
  raise_failure(FailureKind::input_output, "%s cannot be read at record %lld: %s", label_,
                in_record_ ? record_ : record_ + 1, system_error_text(error).c_str());
}

}  // namespace dmg
