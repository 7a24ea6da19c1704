// An input stream of text records, read through a fixed buffer so that memory
// does not grow with the length of a line or of the file.
#pragma once

#include <cstddef>

#include "diagnostics/failure.h"
#include "dmgratio/dmgratio.h"

namespace dmg {

// A stream's label names at most two paths and a few words around them.
constexpr int max_label = 2 * max_shown_path + 256;

constexpr int data_record_limit = 1024;  // characters of a data-file record that are used

// Blanks and tabs: what separates values, and what a record may hold after
// its last value unnoticed.
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Input that reads but is likely a mistake, noted as a stream is read; it
// changes no value and no failure. The library's callers get it as it is.
using ReadHints = dmgratio::ReadHints;

// A record is a line ending with LF; a CR directly before the LF is not part
// of it, a final line without LF is one. A Ctrl-Z at the start of a record
// ends the file; later it ends the record and the file. Characters beyond the
// record limit are dropped, a Ctrl-Z among them still ending the file.
class InputStream {
 public:
  static constexpr int end_of_record = -1;
  // A build may choose another size (the fuzz build a small one, so that
  // values and record ends fall across refills); it changes no result.
#ifdef DMGRATIO_READ_BUFFER
  static constexpr int buffer_size = DMGRATIO_READ_BUFFER;
#else
  static constexpr int buffer_size = 64 * 1024;
#endif
  static_assert(buffer_size >= 2, "a CR and the byte after it must fit");

  // The buffer is left unset: only bytes read into it are ever looked at.
  // cppcheck-suppress uninitMemberVar
  InputStream() {
    label_[0] = '\0';
    note_[0] = '\0';
  }
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads records from `fd`; an owned descriptor is closed with the stream,
  // one not owned (the caller's standard input) never. `label` names the
  // source in diagnostics as the place before its record and column, e.g.
  // "standard input" or the path opened, "x.txt".
  // `record_limit` is the number of characters of a record that are used
  // (0: all of them).
  void attach(int fd, const char* label, int record_limit, bool owned = true);
  // Reads records from the caller's bytes[0, size), which must stay as they
  // are while the stream is attached: they are neither copied up front nor
  // owned, but taken into the buffer as it is filled, as a descriptor's are.
  void attach_bytes(const char* bytes, std::size_t size, const char* label, int record_limit);
  bool is_open() const;
  void close();
  const char* label() const;
  // What a diagnostic says after the place about what the source stands
  // for, e.g. "read in place of the data file ...": empty unless set after
  // the stream is attached.
  void set_note(const char* note);
  const char* note() const { return note_; }

  // What the input read since the stream was attached holds that is likely
  // a mistake.
  const ReadHints& hints() const { return hints_; }
  // A read has ended in the current record: text in the rest of the record,
  // from the position on, is a hint. What the buffer holds of it is looked
  // at now, the rest as the stream passes over it; nothing is read for it.
  void note_read_end();

  // The record and character interface used by FRREAD. A read(2) error
  // raises the input/output failure naming the source.

  // Passes over the rest of the current record and makes the next one
  // current; false when there is none (the file has ended).
  bool next_record();

  // The character at the position, 0..255, or end_of_record at the end of
  // the current record (and before the first record).
  int peek() {
    if (pos_ < stop_) {
      const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
      if (!may_end_record(c)) return c;
    }
    return peek_slow();
  }

  // Moves past the character at the position; nothing at the end of a record.
  void advance() {
    if (peek() != end_of_record) ++pos_;
  }

  // The characters from the position on that the current record may still
  // use and the buffer holds: for scanning a value in one pass. They may
  // include the record's end, which peek() tells; `length` may be 0.
  const char* span(int& length) const {
    length = stop_ - pos_;
    return buffer_ + pos_;
  }

  // Moves past `count` characters of the span, none of them a record's end.
  void skip(int count) { pos_ += count; }

  // Whether the character at `at` in the span ends the record: an LF, a
  // Ctrl-Z, or a CR with an LF after it. False for a CR whose next byte the
  // buffer does not hold yet: peek() tells then. The one test of a record's
  // end, for peek() and for a reader scanning the span.
  bool ends_record(const char* at) const {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c == '\n' || c == ctrl_z) return true;
    return c == '\r' && at + 1 < buffer_ + end_ && at[1] == '\n';
  }

  long long record_number() const { return record_; }      // current record, from 1; 0 before it
  long long column() const { return pos_ - origin_ + 1; }  // of the position, from 1

 private:
  static constexpr unsigned char ctrl_z = 26;

  static bool may_end_record(unsigned char c) { return c == '\n' || c == '\r' || c == ctrl_z; }
  enum class Source { none, descriptor, bytes };

  void set_label(const char* label, int record_limit);
  int peek_slow();
  void set_stop();
  int read_input(char* into, int room);
  void look_at_rest(const char* from, const char* to, bool record_ends);
  bool refill();
  bool byte_after_is_lf();
  void skip_rest_of_record();
  [[noreturn]] void read_failed(int error) const;

  Source source_ = Source::none;
  int fd_ = -1;
  bool owned_ = false;
  const char* bytes_ = nullptr;  // the caller's bytes not yet taken
  std::size_t bytes_left_ = 0;
  // Only its text up to the NUL is ever read; the room after it stays unset,
  // so that making a stream does not clear a label's full size.
  // cppcheck-suppress uninitMemberVarPrivate
  char label_[max_label + 1];
  // cppcheck-suppress uninitMemberVarPrivate
  char note_[max_label + 1];
  long long limit_ = 0;  // last column used by a record
  long long record_ = 0;
  bool in_record_ = false;
  bool ended_ = false;    // no further record
  bool drained_ = false;  // the input has no more bytes
  int pos_ = 0;           // next unread byte in buffer_
  int end_ = 0;           // end of the bytes in buffer_
  // End of the bytes the current record may use within buffer_: at most
  // end_, and not beyond the limit; pos_ when no record is current.
  int stop_ = 0;
  long long origin_ = 0;  // where column 1 of the current record is, or was, in buffer_
  ReadHints hints_;
  bool watch_trailing_ = false;  // a read ended in the current record, its rest not yet seen
  bool cut_noted_ = false;       // the current record is counted as cut
  char buffer_[buffer_size];
};

}  // namespace dmg
