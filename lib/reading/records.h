// An input stream of text records, read through a fixed buffer so that memory
// does not grow with the length of a line or of the file.
#pragma once

#include <cstddef>

#include "diagnostics/failure.h"

namespace dmg {

// A stream's label names at most two paths and a few words around them.
constexpr int max_label = 2 * max_shown_path + 256;

// Input that reads but is likely a mistake, noted while reading; it changes
// no value and no failure. Records are counted from 1.
struct ReadHints {
  static constexpr int most_trailing = 8;
  // Records holding text after the last value a read took from them (the
  // next read starts on the next record, so that text is never read).
  int trailing_count = 0;
  long long trailing_records[most_trailing] = {};
  // Records longer than the record limit, whose tail was dropped.
  long long cut_count = 0;
  long long first_cut_record = 0;
};

constexpr int data_record_limit = 1024;  // characters of a data-file record that are used

// A record is a line ending with LF; a CR directly before the LF is not part
// of it, a final line without LF is one. A Ctrl-Z at the start of a record
// ends the file; later it ends the record and the file. Characters beyond the
// record limit are dropped, a Ctrl-Z among them still ending the file.
class InputStream {
 public:
  static constexpr int end_of_record = -1;
  static constexpr int buffer_size = 64 * 1024;

  // The buffer is left unset: only bytes read into it are ever looked at.
  // cppcheck-suppress uninitMemberVar
  InputStream() { label_[0] = '\0'; }
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads records from `fd`, which the stream closes at the end when it owns
  // it (a caller's standard input it leaves open). `label` names the source
  // in diagnostics, e.g. "standard input" or "data file \"x.txt\"".
  // `record_limit` is the number of characters of a record that are used
  // (0: all of them).
  void attach(int fd, const char* label, int record_limit, bool owned = true);
  // Reads records from the caller's bytes, which must stay put while the
  // stream reads them; they pass through the buffer as a file's would.
  void attach_bytes(const char* bytes, std::size_t size, const char* label, int record_limit);
  bool is_open() const;
  void close();
  const char* label() const;

  // The record and character interface used by FRREAD. A read(2) error
  // raises the input/output failure naming the source.

  // Passes over the rest of the current record and makes the next one
  // current; false when there is none (the file has ended).
  bool next_record();

  // The character at the position, 0..255, or end_of_record at the end of
  // the current record (and before the first record).
  int peek() {
    if (column_ <= last_column_ && pos_ < end_) {
      const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
      if (c != '\n' && c != '\r' && c != ctrl_z) return c;
    }
    return peek_slow();
  }

  // Moves past the character at the position; nothing at the end of a record.
  void advance() {
    if (peek() == end_of_record) return;
    ++pos_;
    ++column_;
  }

  // The characters from the position on that the current record may still
  // use and the buffer holds: for scanning a value in one pass. They may
  // include the record's end; `length` may be 0.
  const char* span(int& length) const {
    const long long room = column_ <= last_column_ ? last_column_ - column_ + 1 : 0;
    length = static_cast<int>(room < end_ - pos_ ? room : end_ - pos_);
    return buffer_ + pos_;
  }

  // Moves past `count` characters of the span, none of them a record's end.
  void skip(int count) {
    pos_ += count;
    column_ += count;
  }

  // The end of a read: text left in its last record is noted as a hint.
  void note_rest_of_read();
  const ReadHints& hints() const { return hints_; }

  long long record_number() const { return record_; }  // current record, from 1; 0 before it
  long long column() const { return column_; }         // of the position, from 1

 private:
  static constexpr unsigned char ctrl_z = 26;

  int peek_slow();
  int read_into(char* into, int room);
  void note_cut(long long dropped);
  bool refill();
  bool byte_after_is_lf();
  void skip_rest_of_record();
  [[noreturn]] void read_failed(int error) const;

  int fd_ = -1;
  bool owned_ = false;
  const char* bytes_ = nullptr;  // a source in memory, in place of fd_
  std::size_t bytes_left_ = 0;
  ReadHints hints_;
  // Only its text up to the NUL is ever read; the room after it stays unset,
  // so that making a stream does not clear a label's full size.
  // cppcheck-suppress uninitMemberVarPrivate
  char label_[max_label + 1];
  long long limit_ = 0;        // last column used by a record
  long long last_column_ = 0;  // limit_ while a record is current, else 0
  long long record_ = 0;
  long long column_ = 1;
  bool in_record_ = false;
  bool ended_ = false;    // no further record
  bool drained_ = false;  // read(2) has reported the end of the input
  int pos_ = 0;           // next unread byte in buffer_
  int end_ = 0;           // end of the bytes in buffer_
  char buffer_[buffer_size];
};

}  // namespace dmg
