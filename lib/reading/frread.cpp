#include "reading/frread.h"

#include <cstdarg>
#include <cstdio>

#include "diagnostics/failure.h"
#include "numtext/numtext.h"

namespace dmg {

namespace {

constexpr int eor = InputStream::end_of_record;
constexpr int shown_chars = 40;              // of an offending value, in its diagnostic
constexpr long long most_items = 1LL << 40;  // repeat counts saturate here

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_sign(int c) { return c == '+' || c == '-'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
const char* skip_blanks(const char* p, const char* stop) {
  while (p < stop && is_blank(*p)) ++p;
  return p;
}
bool is_logical_letter(int c) { return c == 'T' || c == 'F' || c == 't' || c == 'f'; }
bool ends_number(int c) {
  return c == eor || c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')';
}

// The first characters of an offending value.
struct Excerpt {
  char chars[shown_chars];
  int length = 0;
  bool more = false;

  void add(int c) {
    if (length < shown_chars) {
      chars[length++] = static_cast<char>(c);
    } else {
      more = true;
    }
  }
};

// An excerpt as the diagnostic shows it: control and non-ASCII bytes as
// \xNN, so that a byte-order mark or a stray CR can be seen.
struct Shown {
  char text[4 * shown_chars + 4];  // room for every byte escaped and "..."

  explicit Shown(const Excerpt& excerpt) {
    int used = 0;
    for (int i = 0; i < excerpt.length; ++i) {
      const unsigned char c = static_cast<unsigned char>(excerpt.chars[i]);
      if (c < 32 || c >= 127) {
        used += std::snprintf(text + used, sizeof text - used, "\\x%02X", c);
      } else {
        text[used++] = static_cast<char>(c);
      }
    }
    if (excerpt.more) used += std::snprintf(text + used, sizeof text - used, "...");
    text[used] = '\0';
  }
};

struct Place {
  long long record;
  long long column;
};

// What an awaited value turned out to be.
enum class Found { null_values, number, text, end_of_read };

// How a run of plain values ended: at a text that is not one (the general
// reading takes it from there, at a record's end too), with the view ending
// inside a separator, or otherwise (all served, or a value the general
// reading must see whole).
enum class RunEnd { not_plain, view_end, other };

struct PlainRun {
  int stored;  // values stored, each with its separator
  int used;    // characters passed over
  RunEnd end;
};

// Up to `most` plain values side by side in chars[0, length), each with its
// separator: blanks and at most one comma, then the blanks the next value's
// wait would pass over. Kept out of line: the loop then keeps its few
// variables in registers.
[[gnu::noinline]] PlainRun read_plain_run(const char* chars, int length, float* elements,
                                          int most) {
  const char* const stop = chars + length;
  const char* p = chars;  // after the values stored and their separators
  for (int stored = 0; stored < most; ++stored) {
    const PlainReal r = scan_plain_real(p, static_cast<int>(stop - p));
    if (r.used == 0) return {stored, static_cast<int>(p - chars), RunEnd::not_plain};
    const char* at = p + r.used;
    const char after = *at;
    if (after != ' ' && !ends_number(static_cast<unsigned char>(after)) && after != '\n' &&
        !(after == '\r' && at + 1 < stop && at[1] == '\n')) {
      return {stored, static_cast<int>(p - chars), RunEnd::other};
    }
    elements[stored] = r.value;
    p = after == ' ' ? at + 1 : at;
    // Values are mostly one blank apart: a digit there needs no more looking.
    if (p < stop && is_digit(*p)) continue;
    p = skip_blanks(p, stop);
    if (p == stop) return {stored + 1, length, RunEnd::view_end};
    if (*p == ',') p = skip_blanks(p + 1, stop);
  }
  return {most, static_cast<int>(p - chars), RunEnd::other};
}

class ListRead {
 public:
  ListRead(InputStream& in, const ItemList& items) : in_(in), items_(items) {}
  void run();
  bool ended_by_slash() const { return slash_; }

 private:
  int item_count() const;
  void address(int k);
  Found await_value();
  Found value_at(Place at, int c);
  Found number(Place at, NumberScanner& scanner, Excerpt& text);
  void plain_reals(int count);
  bool plain_run(float* elements, int served);
  Found text_value(Place at);
  void store_number();
  void skip_to_value();
  void skip_separator();
  void take_repeat_count(Place at, NumberScanner& scanner, Excerpt& text);
  Excerpt capture(bool up_to_close);

  [[noreturn]] void fail(FailureKind kind, Place at, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  [[noreturn]] void end_of_file_before_record();
  [[noreturn]] void end_of_file_before_value();
  const char* item_name();
  const char* needs() const;

  InputStream& in_;
  const ItemList& items_;
  int k_ = 0;              // item being served, from 1
  float* real_ = nullptr;  // its element, for a real item
  long long repeat_ = 0;   // items the current value or null still serves
  bool repeat_given_ = false;
  bool slash_ = false;  // the read was ended by a slash
  std::int32_t integer_value_ = 0;
  float real_value_ = 0.0f;
  char name_[64] = {};
  Place value_place_{0, 0};  // where the awaited value begins
};

void ListRead::run() {
  const int count = item_count();
  if (!in_.next_record()) end_of_file_before_record();
  Found found = Found::null_values;
  for (k_ = 1; k_ <= count; ++k_) {
    if (repeat_ == 0 && items_.kind == ItemKind::real) {
      plain_reals(count);
      if (k_ > count) return;
    }
    address(k_);
    if (repeat_ == 0) {
      found = await_value();
      if (items_.required && (found == Found::null_values || found == Found::end_of_read)) {
        fail(FailureKind::invalid_input, value_place_,
             "%s needs a value here, not a null value or a slash", item_name());
      }
      if (found == Found::end_of_read) {
        slash_ = true;
        return;
      }
    }
    if (found == Found::number) store_number();
    --repeat_;
  }
}

// A scalar item list has its one variable at most.
int ListRead::item_count() const {
  if (items_.kind == ItemKind::real || items_.count < 1) return items_.count;
  return 1;
}

// The element is addressed before its value is awaited, so that HE(100)
// fails even when no value is left for it.
void ListRead::address(int k) {
  if (items_.kind != ItemKind::real) return;
  real_ = &Real1(items_.reals, items_.reals.capacity)(items_.first + k - 1);
}

void ListRead::store_number() {
  if (items_.kind == ItemKind::real) {
    *real_ = real_value_;
  } else {
    *items_.integer = integer_value_;
  }
}

Found ListRead::await_value() {
  skip_to_value();
  Place at{in_.record_number(), in_.column()};
  value_place_ = at;
  repeat_ = 1;
  repeat_given_ = false;
  const int c = in_.peek();
  if (!is_sign(c) && !is_digit(c)) return value_at(at, c);

  // Sign and digits are read once, both as a possible repeat count and as
  // the start of a number, which is what they are unless '*' follows.
  NumberScanner scanner;
  Excerpt text;
  take_repeat_count(at, scanner, text);
  if (!repeat_given_) return number(at, scanner, text);
  at = Place{in_.record_number(), in_.column()};
  const int after = in_.peek();
  if (after == eor) return Found::null_values;
  if (after == ' ') {
    in_.advance();
    return Found::null_values;
  }
  if (after == '\t') {
    fail(FailureKind::invalid_input, at,
         "a tab directly after a repeat count cannot begin a value for %s", item_name());
  }
  return value_at(at, after);
}

void ListRead::take_repeat_count(Place at, NumberScanner& scanner, Excerpt& text) {
  bool negative = false;
  bool digits = false;
  long long r = 0;
  for (int c = in_.peek(); is_digit(c) || (is_sign(c) && text.length == 0); c = in_.peek()) {
    if (is_sign(c)) negative = c == '-';
    if (is_digit(c)) {
      digits = true;
      r = r < most_items ? r * 10 + (c - '0') : r;
    }
    scanner.feed(static_cast<char>(c));
    text.add(c);
    in_.advance();
  }
  if (in_.peek() != '*') return;
  text.add('*');
  if (!digits || negative || r < 1) {
    const Shown shown(text);
    fail(FailureKind::invalid_input, at,
         "\"%s\" is not a valid repeat count for %s: it must be 1 or more, written before the '*'",
         shown.text, item_name());
  }
  in_.advance();
  repeat_ = r;
  repeat_given_ = true;
}

Found ListRead::value_at(Place at, int c) {
  NumberScanner scanner;
  Excerpt text;
  if (c == '/') return Found::end_of_read;
  if (c == ',') {
    in_.advance();
    return Found::null_values;
  }
  if (c == '\'') return text_value(at);
  if (c == '.') {  // .T and .F begin logical words, anything else a number
    in_.advance();
    scanner.feed('.');
    text.add('.');
    if (!is_logical_letter(in_.peek())) return number(at, scanner, text);
  }
  const bool logical = c == '.' || is_logical_letter(c);
  if (is_digit(c) || is_sign(c)) return number(at, scanner, text);

  Excerpt rest = capture(c == '(');
  for (int i = 0; i < rest.length; ++i) text.add(rest.chars[i]);
  text.more = text.more || rest.more;
  const Shown shown(text);
  if (logical) {
    fail(FailureKind::wrong_kind, at, "\"%s\" reads as a logical value, but %s needs %s",
         shown.text, item_name(), needs());
  }
  if (c == '(') {
    fail(FailureKind::wrong_kind, at, "the pair \"%s\" is given where %s needs %s", shown.text,
         item_name(), needs());
  }
  fail(FailureKind::invalid_input, at, "\"%s\" cannot begin a value for %s, which needs %s",
       shown.text, item_name(), needs());
}

// The offending characters from the position: a word up to its end, or a
// parenthesised pair up to its ')', or a quoted text up to its apostrophe.
Excerpt ListRead::capture(bool up_to_close) {
  Excerpt text;
  const bool quoted = in_.peek() == '\'';
  for (int c = in_.peek(); c != eor && !text.more; c = in_.peek()) {
    if (text.length > 0 && !up_to_close && !quoted && ends_number(c)) break;
    text.add(c);
    in_.advance();
    if ((up_to_close && c == ')') || (quoted && c == '\'' && text.length > 1)) break;
  }
  return text;
}

Found ListRead::number(Place at, NumberScanner& scanner, Excerpt& text) {
  for (int c = in_.peek(); !ends_number(c); c = in_.peek()) {
    scanner.feed(static_cast<char>(c));
    text.add(c);
    in_.advance();
  }
  const Shown shown(text);
  if (items_.kind == ItemKind::text) {
    if (!scanner.is_real_form()) {
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid number, and %s needs %s",
           shown.text, item_name(), needs());
    }
    fail(FailureKind::wrong_kind, at, "the number \"%s\" is given where %s needs %s", shown.text,
         item_name(), needs());
  }
  if (items_.kind == ItemKind::integer) {
    const IntResult r = scanner.integer();
    if (r.status == NumStatus::overflow) {
      fail(FailureKind::integer_overflow, at,
           "\"%s\" is outside the integer range -2147483648..2147483647 for %s", shown.text,
           item_name());
    }
    if (r.status == NumStatus::invalid) {
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid integer for %s%s", shown.text,
           item_name(), scanner.is_real_form() ? ": an integer has no point or exponent" : "");
    }
    integer_value_ = r.value;
  } else {
    const RealResult r = scanner.real();
    if (r.status == NumStatus::overflow) {
      fail(FailureKind::real_overflow, at, "\"%s\" is outside the range of a real number for %s",
           shown.text, item_name());
    }
    if (r.status == NumStatus::invalid) {
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid real number for %s", shown.text,
           item_name());
    }
    real_value_ = r.value;
  }
  skip_separator();
  return Found::number;
}

// Most values of a data file are plain numbers such as 300 or 1.94: they
// are read in one pass from the buffer, with their separators, as long as
// the separator after each is in view there, record after record. Leaves k_
// at the first item not served; that one, and any not plain, the general
// path reads.
void ListRead::plain_reals(int count) {
  if (items_.first < 1) return;
  const int last = items_.reals.capacity - items_.first + 1;  // items with an element
  float* const elements = items_.reals.base + (items_.first - 1);
  const int served = count < last ? count : last;
  while (k_ <= served) {
    skip_to_value();  // as the general path does first for item k_
    if (!plain_run(elements, served)) return;
  }
}

// True when the run stopped at the end of the record. A record that ends
// with an LF after plain values is followed into the next one at once; one
// that begins otherwise than with a value is left to the general path.
bool ListRead::plain_run(float* elements, int served) {
  for (;;) {
    int length = 0;
    const char* const chars = in_.span(length);
    const PlainRun stretch = read_plain_run(chars, length, elements + (k_ - 1), served - k_ + 1);
    k_ += stretch.stored;
    in_.skip(stretch.used);
    switch (stretch.end) {
      case RunEnd::not_plain:
        if (stretch.used == length) return false;
        if (chars[stretch.used] == '\n') break;  // an LF always ends the record
        return chars[stretch.used] == '\r' && in_.peek() == eor;
      case RunEnd::view_end:  // the separator may go on beyond the buffer
        skip_separator();
        return false;
      case RunEnd::other: return false;
    }
    if (k_ > served) return true;
    if (!in_.next_record()) end_of_file_before_value();
  }
}

// Stored from the first position of the item; after its length the rest of
// the value is passed over, and a shorter value is filled up with blanks.
Found ListRead::text_value(Place at) {
  if (items_.kind != ItemKind::text) {
    const Shown shown(capture(false));
    fail(FailureKind::wrong_kind, at, "the quoted text \"%s\" is given where %s needs %s",
         shown.text, item_name(), needs());
  }
  in_.advance();
  Excerpt text;
  int stored = 0;
  for (;;) {
    const int c = in_.peek();
    if (c == eor) {  // the text goes on in the next record
      if (!in_.next_record()) {
        raise_failure(FailureKind::end_of_file,
                      "%s ends after record %lld inside the quoted text for %s begun at record "
                      "%lld, column %lld",
                      in_.label(), in_.record_number(), item_name(), at.record, at.column);
      }
      continue;
    }
    in_.advance();
    if (c == '\'') {
      if (in_.peek() != '\'') break;
      in_.advance();
    }
    if (stored == items_.text_length) continue;
    text.add(c);
    if (c == '\0') {
      const Shown shown(text);
      fail(FailureKind::invalid_input, at,
           "the quoted text \"%s\" holds a NUL character, which %s cannot hold", shown.text,
           item_name());
    }
    items_.text[stored++] = static_cast<char>(c);
  }
  while (stored < items_.text_length) items_.text[stored++] = ' ';
  skip_separator();
  return Found::text;
}

// Records of blanks and tabs only are passed over while a value is awaited.
void ListRead::skip_to_value() {
  for (;;) {
    const int c = in_.peek();
    if (is_blank(c)) {
      in_.advance();
    } else if (c != eor) {
      return;
    } else if (!in_.next_record()) {
      end_of_file_before_value();
    }
  }
}

void ListRead::skip_separator() {
  while (is_blank(in_.peek())) in_.advance();
  if (in_.peek() == ',') in_.advance();
}

void ListRead::fail(FailureKind kind, Place at, const char* format, ...) {
  char detail[max_message];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  raise_failure(kind, "%s, record %lld, column %lld: %s", in_.label(), at.record, at.column,
                detail);
}

void ListRead::end_of_file_before_record() {
  const char* name = items_.kind == ItemKind::real ? items_.reals.name : items_.name;
  if (item_count() >= 1) {
    k_ = 1;
    end_of_file_before_value();
  }
  if (in_.record_number() == 0) {
    raise_failure(FailureKind::end_of_file, "%s is empty: the read of %s finds no record",
                  in_.label(), name);
  }
  raise_failure(FailureKind::end_of_file,
                "%s ends after record %lld before the read of %s finds its record", in_.label(),
                in_.record_number(), name);
}

void ListRead::end_of_file_before_value() {
  if (in_.record_number() == 0) {
    raise_failure(FailureKind::end_of_file, "%s is empty: %s has no value", in_.label(),
                  item_name());
  }
  raise_failure(FailureKind::end_of_file, "%s ends after record %lld before %s has a value",
                in_.label(), in_.record_number(), item_name());
}

const char* ListRead::item_name() {
  if (items_.kind == ItemKind::real) {
    std::snprintf(name_, sizeof name_, "%s(%d)", items_.reals.name, items_.first + k_ - 1);
  } else {
    std::snprintf(name_, sizeof name_, "%s", items_.name);
  }
  return name_;
}

const char* ListRead::needs() const {
  switch (items_.kind) {
    case ItemKind::integer: return "an integer";
    case ItemKind::real: return "a real number";
    case ItemKind::text: break;
  }
  return "a text in apostrophes";
}

}  // namespace

void FRREAD(InputStream& in, const ItemList& items) {
  ListRead read(in, items);
  read.run();
  // What follows a slash is the writer's own remark; anything else left in
  // the read's last record is never read.
  if (!read.ended_by_slash()) in.note_rest_of_read();
}

}  // namespace dmg
