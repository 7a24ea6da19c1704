#include "reading/frread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/failure.h"
#include "numtext/numtext.h"

namespace dmg {

namespace {

constexpr int eor = InputStream::end_of_record;
constexpr int shown_chars = 40;  // of an offending value, in its diagnostic

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_sign(int c) { return c == '+' || c == '-'; }
const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}
bool is_logical_letter(int c) { return c == 'T' || c == 'F' || c == 't' || c == 'f'; }
// The one rule for where a value ends: at a separator (a blank, a tab, a
// comma, a slash, a right parenthesis) or at the end of the record, which
// the stream decides. A table, as the loop over values asks it of every
// value and a lookup costs less than the comparisons.
struct Separators {
  bool of[256] = {};
  constexpr Separators() {
    for (unsigned char c : {' ', '\t', ',', '/', ')'}) of[c] = true;
  }
};
inline constexpr Separators separators{};
bool ends_value(int c) { return c == eor || separators.of[static_cast<unsigned char>(c)]; }
// The separator after a value: blanks and at most one comma, and the blanks
// after that in the view [p, end). Its end, or nullptr when the first blanks
// reach the end of the view and the separator may go on beyond it. Inlined
// into the loop over values, where it runs once a value.
[[gnu::always_inline]] inline const char* separator_in_view(const char* p, const char* end) {
  // Mostly one blank, and the next value after it: nothing more to look at.
  if (end - p > 1 && p[0] == ' ' && !is_blank(p[1]) && p[1] != ',') return p + 1;
  p = skip_blanks(p, end);
  if (p == end) return nullptr;
  return *p == ',' ? skip_blanks(p + 1, end) : p;
}

// The common run of values: plain ones (see plain_real), each with one blank
// after it and then the next value's first character, stored into out[0,
// room) in one tight loop. Returns how many; p is moved past them and their
// blanks. A plain value with anything else after it is left at p for the
// loop over values, `left` set to its end and `value` to its value; `left`
// stays nullptr when the run ends otherwise.
int plain_values(const char*& p, const char* end, float* out, int room, const char*& left,
                 float& value) {
  int taken = 0;
  // A plain value ends within the characters plain_real may look at: the two
  // after it are in view.
  for (; taken < room && end - p > plain_reach; ++taken) {
    const char* const stop = plain_real(p, end, value);
    if (stop == nullptr) break;
    if (stop[0] != ' ' || is_blank(stop[1]) || stop[1] == ',') {
      left = stop;
      break;
    }
    out[taken] = value;
    p = stop + 1;
  }
  return taken;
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
  void add(const char* from, int count) {
    const int room = shown_chars - length;
    const int copied = count < room ? count : room;
    if (copied > 0) std::memcpy(chars + length, from, static_cast<std::size_t>(copied));
    length += copied;
    more = more || count > copied;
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

class ListRead {
 public:
  // The name and the note are written before they are read, and mostly
  // never: clearing them whole would cost every read.
  // cppcheck-suppress uninitMemberVar
  ListRead(InputStream& in, const ItemList& items) : in_(in), items_(items) {
    bytes_note_[0] = '\0';
  }
  void run();

 private:
  int item_count() const;
  void numbers_in_view(int served);
  // With the scanner inlined whole, as the loop over values had it before it
  // took plain values, so that a value with an exponent pays no call.
  [[gnu::flatten]] static const char* real_in_view(const char* p, const char* end, float& value);
  void note_text_after_values();
  float* element(int k);
  Found await_value();
  Found value_at(Place at, int c);
  int scan_number(NumberScanner& scanner, Excerpt& text);
  Found number(Place at, const NumberScanner& scanner, Excerpt& text, int stop);
  Shown shown_number(Excerpt& text);
  Found text_value(Place at);
  void store_number();
  int skip_to_value();
  void skip_separator();
  void take_repeat_count(Place at, const NumberScanner& scanner, Excerpt& text);
  Excerpt capture(bool up_to_close);

  [[noreturn]] void fail(FailureKind kind, Place at, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  [[noreturn]] void end_of_file_before_record();
  [[noreturn]] void end_of_file_before_value();
  const char* item_name();
  const char* needs() const;
  Shown show(const Excerpt& text);
  void place(char* out, int room, long long record, long long column) const;
  int taken(char* out, int room);

  InputStream& in_;
  const ItemList& items_;
  int k_ = 0;                  // item being served, from 1
  float* real_ = nullptr;      // its element, for a real item
  float* elements_ = nullptr;  // the element of item 1, when items 1..in_place_ have one
  int in_place_ = 0;
  long long repeat_ = 0;  // items the current value or null still serves
  bool repeat_given_ = false;
  std::int32_t integer_value_ = 0;
  float real_value_ = 0.0f;
  // The last characters of a number that ended at a separator, still in the
  // buffer: an excerpt takes them only when a diagnostic shows one.
  const char* tail_ = nullptr;
  int tail_length_ = 0;
  char name_[192];
  Place value_place_{0, 0};                                 // where the awaited value begins
  const long long first_record_ = in_.record_number() + 1;  // the read's own first record
  char bytes_note_[256];  // what bytes a shown value holds, when they are easily mistaken
};

void ListRead::run() {
  const int count = item_count();
  if (!in_.next_record()) end_of_file_before_record();
  if (items_.kind == ItemKind::real && items_.first >= 1) {
    const int last = items_.reals.capacity - items_.first + 1;  // items with an element
    elements_ = items_.reals.base + (items_.first - 1);
    in_place_ = count < last ? count : last;
  }
  Found found = Found::null_values;
  for (k_ = 1; k_ <= count; ++k_) {
    if (repeat_ == 0 && k_ <= in_place_) {
      numbers_in_view(in_place_);
      if (k_ > count) break;
    }
    if (items_.kind == ItemKind::real) real_ = element(k_);
    if (repeat_ == 0) {
      found = await_value();
      if (items_.required && (found == Found::null_values || found == Found::end_of_read)) {
        fail(FailureKind::invalid_input, value_place_,
             "%s needs a value here, not a null value or a slash", item_name());
      }
      if (found == Found::end_of_read) break;
    }
    if (found == Found::number) store_number();
    --repeat_;
  }
  if (count >= 1) note_text_after_values();
}

// The next read begins with the next record: text that this one leaves in
// its record, beyond its values and their separator (blanks, and a comma or
// a slash), is silently passed over and so likely a mistake. The stream
// notes it as a hint.
void ListRead::note_text_after_values() {
  int length = 0;
  const char* const chars = in_.span(length);
  const char* const end = chars + length;
  const char* p = skip_blanks(chars, end);
  if (p < end && *p == '/') p = skip_blanks(p + 1, end);
  in_.skip(static_cast<int>(p - chars));
  in_.note_read_end();
}

// A scalar item list has its one variable at most.
int ListRead::item_count() const {
  if (items_.kind == ItemKind::real || items_.count < 1) return items_.count;
  return 1;
}

// Most values of a data file are numbers with a blank after them: they are
// taken in one pass over the buffer's view of the record, runs of plain ones
// by plain_values and any other by the scanner and its conversion, as long
// as each ends in view at a separator or at the record's end (which is then
// followed into the next record). Stops at the first value that is anything
// else, or does not convert; the general reading takes that one from its
// start. Leaves k_ at the first item not served.
void ListRead::numbers_in_view(int served) {
  int length = 0;
  const char* chars = in_.span(length);
  const char* end = chars + length;
  const char* p = skip_blanks(chars, end);  // where the wait for the next value has got to
  int k = k_;
  for (;;) {
    float value = 0.0f;
    const char* left = nullptr;
    k += plain_values(p, end, elements_ + (k - 1), served - k + 1, left, value);
    if (k > served || p == end) break;
    const char* const stop = left != nullptr ? left : real_in_view(p, end, value);
    if (stop == nullptr) break;
    if (stop != p) {
      const bool separated = ends_value(static_cast<unsigned char>(*stop));
      if (!separated && !in_.ends_record(stop)) break;
      elements_[k - 1] = value;
      ++k;
      if (separated) {
        p = separator_in_view(stop, end);
        if (p == nullptr) {  // the blanks may go on in a buffer filled anew
          in_.skip(static_cast<int>(end - chars));
          k_ = k;
          skip_separator();
          return;
        }
        continue;
      }
      p = stop;
      if (k > served) break;
    } else if (!in_.ends_record(p)) {
      break;  // no number begins here
    }
    // The record ends at p: the wait for the next value goes on in the next.
    in_.skip(static_cast<int>(p - chars));
    if (!in_.next_record()) {
      k_ = k;
      return;
    }
    chars = in_.span(length);
    end = chars + length;
    p = skip_blanks(chars, end);
  }
  k_ = k;
  in_.skip(static_cast<int>(p - chars));
}

// The number that begins at p and ends within the view [p, end), and its
// value, from the scanner. Returns its end, p when no number begins there,
// or nullptr when it reaches the end of the view or does not convert.
const char* ListRead::real_in_view(const char* p, const char* end, float& value) {
  NumberScanner scanner;
  const char* const stop = scanner.scan(p, end);
  if (stop == p) return p;
  if (stop == end) return nullptr;
  const RealResult r = scanner.real();
  if (r.status != NumStatus::ok) return nullptr;
  value = r.value;
  return stop;
}

// The element is addressed before its value is awaited, so that HE(100)
// fails even when no value is left for it. Within the extent no check can
// fail, and the element is taken in place.
float* ListRead::element(int k) {
  if (k <= in_place_) return elements_ + (k - 1);
  return &Real1(items_.reals, items_.reals.capacity)(items_.first + k - 1);
}

void ListRead::store_number() {
  if (items_.kind == ItemKind::real) {
    *real_ = real_value_;
  } else {
    *items_.integer = integer_value_;
  }
}

Found ListRead::await_value() {
  const int c = skip_to_value();
  value_place_ = Place{in_.record_number(), in_.column()};
  repeat_ = 1;
  repeat_given_ = false;
  if (!is_sign(c) && !is_digit(c)) return value_at(value_place_, c);

  // Sign and digits are read once, both as a possible repeat count and as
  // the start of a number, which is what they are unless '*' follows.
  NumberScanner scanner;
  Excerpt text;
  const int stop = scan_number(scanner, text);
  if (stop != '*' || !scanner.is_count_form()) return number(value_place_, scanner, text, stop);
  take_repeat_count(value_place_, scanner, text);
  const Place at{in_.record_number(), in_.column()};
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

// At the '*' after a text in count form.
void ListRead::take_repeat_count(Place at, const NumberScanner& scanner, Excerpt& text) {
  const std::int64_t r = scanner.count_value();
  if (r < 1) {
    text.add('*');
    const Shown shown = show(text);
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
    const char point = '.';
    scanner.scan(&point, &point + 1);
    text.add('.');
    if (!is_logical_letter(in_.peek())) {
      return number(at, scanner, text, scan_number(scanner, text));
    }
  }
  const bool logical = c == '.' || is_logical_letter(c);
  if (is_digit(c) || is_sign(c)) return number(at, scanner, text, scan_number(scanner, text));

  Excerpt rest = capture(c == '(');
  for (int i = 0; i < rest.length; ++i) text.add(rest.chars[i]);
  text.more = text.more || rest.more;
  const Shown shown = show(text);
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
    if (text.length > 0 && !up_to_close && !quoted && ends_value(c)) break;
    text.add(c);
    in_.advance();
    if ((up_to_close && c == ')') || (quoted && c == '\'' && text.length > 1)) break;
  }
  return text;
}

// The characters of a number from the position on, piece by piece as the
// buffer holds them; returns the character after them as peek() gives it.
// A number that ends at a separator leaves its last piece as tail_.
int ListRead::scan_number(NumberScanner& scanner, Excerpt& text) {
  for (;;) {
    int length = 0;
    const char* const chars = in_.span(length);
    const int used = static_cast<int>(scanner.scan(chars, chars + length) - chars);
    in_.skip(used);
    if (used < length && ends_value(static_cast<unsigned char>(chars[used]))) {
      tail_ = chars;
      tail_length_ = used;
      return static_cast<unsigned char>(chars[used]);
    }
    // From here on the stream may fill its buffer anew.
    text.add(chars, used);
    tail_length_ = 0;
    const int c = in_.peek();
    if (used < length || c == eor) return c;
  }
}

Shown ListRead::shown_number(Excerpt& text) {
  text.add(tail_, tail_length_);
  tail_length_ = 0;
  return show(text);
}

// `stop` is the character after the number's characters. When it does not
// end the value, the value is no number at all: it is passed over to its end
// for the diagnostic.
Found ListRead::number(Place at, const NumberScanner& scanner, Excerpt& text, int stop) {
  const bool whole = ends_value(stop);
  if (!whole) {
    for (int c = in_.peek(); !ends_value(c); c = in_.peek()) {
      text.add(c);
      in_.advance();
    }
  }
  const bool real_form = whole && scanner.is_real_form();
  if (items_.kind == ItemKind::real) {
    const RealResult r = whole ? scanner.real() : RealResult{0.0f, NumStatus::invalid};
    if (r.status == NumStatus::overflow) {
      const Shown shown = shown_number(text);
      fail(FailureKind::real_overflow, at, "\"%s\" is outside the range of a real number for %s",
           shown.text, item_name());
    }
    if (r.status == NumStatus::invalid) {
      const Shown shown = shown_number(text);
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid real number for %s", shown.text,
           item_name());
    }
    real_value_ = r.value;
  } else if (items_.kind == ItemKind::integer) {
    const IntResult r = whole ? scanner.integer() : IntResult{0, NumStatus::invalid};
    if (r.status == NumStatus::overflow) {
      const Shown shown = shown_number(text);
      fail(FailureKind::integer_overflow, at,
           "\"%s\" is outside the integer range -2147483648..2147483647 for %s", shown.text,
           item_name());
    }
    if (r.status == NumStatus::invalid) {
      const Shown shown = shown_number(text);
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid integer for %s%s", shown.text,
           item_name(), real_form ? ": an integer has no point or exponent" : "");
    }
    integer_value_ = r.value;
  } else {
    const Shown shown = shown_number(text);
    if (!real_form) {
      fail(FailureKind::invalid_input, at, "\"%s\" is not a valid number, and %s needs %s",
           shown.text, item_name(), needs());
    }
    fail(FailureKind::wrong_kind, at, "the number \"%s\" is given where %s needs %s", shown.text,
         item_name(), needs());
  }
  skip_separator();
  return Found::number;
}

// Stored from the first position of the item; after its length the rest of
// the value is passed over, and a shorter value is filled up with blanks.
Found ListRead::text_value(Place at) {
  if (items_.kind != ItemKind::text) {
    const Shown shown = show(capture(false));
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
        char where[max_label * 2];
        place(where, sizeof where, in_.record_number(), 0);
        raise_failure(FailureKind::end_of_file,
                      "%sthe input ends after this record inside the quoted text for %s that "
                      "begins at %lld:%lld, its closing apostrophe not found",
                      where, item_name(), at.record, at.column);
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
      const Shown shown = show(text);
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
// Returns the character the value begins with.
int ListRead::skip_to_value() {
  for (;;) {
    int length = 0;
    const char* const chars = in_.span(length);
    in_.skip(static_cast<int>(skip_blanks(chars, chars + length) - chars));
    const int c = in_.peek();
    if (is_blank(c)) continue;  // the blanks go on in a buffer filled anew
    if (c != eor) return c;
    if (!in_.next_record()) end_of_file_before_value();
  }
}

void ListRead::skip_separator() {
  for (;;) {
    int length = 0;
    const char* const chars = in_.span(length);
    const char* const after = separator_in_view(chars, chars + length);
    if (after != nullptr) {
      in_.skip(static_cast<int>(after - chars));
      return;
    }
    in_.skip(length);
    // The view has ended within the blanks; the stream tells what follows.
    const int c = in_.peek();
    if (!is_blank(c) && c != ',') return;
  }
}

// The place first, as FILE:RECORD:COLUMN: (a column or record of 0 left
// out), then what the source stands for when it is not what it seems.
void ListRead::place(char* out, int room, long long record, long long column) const {
  const std::size_t size = static_cast<std::size_t>(room);
  int used = std::snprintf(out, size, "%s:", in_.label());
  if (record > 0) used += std::snprintf(out + used, size - used, "%lld:", record);
  if (column > 0) used += std::snprintf(out + used, size - used, "%lld:", column);
  const char* note = in_.note();
  if (note[0] != '\0') used += std::snprintf(out + used, size - used, " (%s)", note);
  std::snprintf(out + used, size - used, " ");
}

void ListRead::fail(FailureKind kind, Place at, const char* format, ...) {
  char detail[max_message];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  char where[max_label * 2];
  place(where, sizeof where, at.record, at.column);
  raise_failure(kind, "%s%s%s", where, detail, bytes_note_);
}

// What the read has stored before the end of its input, and from which of
// its records, so that a short record before it can be found.
int ListRead::taken(char* out, int room) {
  const std::size_t size = static_cast<std::size_t>(room);
  const int count = item_count();
  const int stored = k_ - 1;
  const char* of = items_.kind == ItemKind::real ? items_.reals.name : items_.name;
  if (stored < 1) {
    return std::snprintf(out, size, "this read of %d value%s for %s has taken none", count,
                         count == 1 ? "" : "s", of);
  }
  const long long last = in_.record_number();
  if (last > first_record_) {
    return std::snprintf(out, size,
                         "this read of %d values for %s has taken %d, %s(%d) to %s(%d), from "
                         "records %lld to %lld",
                         count, of, stored, of, items_.first, of, items_.first + stored - 1,
                         first_record_, last);
  }
  return std::snprintf(out, size,
                       "this read of %d values for %s has taken %d, %s(%d) to %s(%d), from "
                       "record %lld",
                       count, of, stored, of, items_.first, of, items_.first + stored - 1, last);
}

void ListRead::end_of_file_before_record() {
  const char* name = items_.kind == ItemKind::real ? items_.reals.name : items_.name;
  if (item_count() >= 1) {
    k_ = 1;
    end_of_file_before_value();
  }
  char where[max_label * 2];
  place(where, sizeof where, in_.record_number(), 0);
  if (in_.record_number() == 0) {
    raise_failure(FailureKind::end_of_file, "%sthe input is empty: the read of %s finds no record",
                  where, name);
  }
  raise_failure(FailureKind::end_of_file,
                "%sthe input ends after this record, before the read of %s finds a record of its "
                "own",
                where, name);
}

void ListRead::end_of_file_before_value() {
  char where[max_label * 2];
  place(where, sizeof where, in_.record_number(), 0);
  if (in_.record_number() == 0) {
    raise_failure(FailureKind::end_of_file, "%sthe input is empty: %s has no value", where,
                  item_name());
  }
  char read[256];
  taken(read, sizeof read);
  if (in_.record_number() < first_record_) {
    raise_failure(FailureKind::end_of_file,
                  "%sthe input ends after this record, before %s has a value: the read of %s "
                  "begins a record of its own and finds none",
                  where, item_name(),
                  items_.kind == ItemKind::real ? items_.reals.name : items_.name);
  }
  raise_failure(FailureKind::end_of_file,
                "%sthe input ends after this record, before %s has a value: %s", where, item_name(),
                read);
}

const char* ListRead::item_name() {
  if (items_.kind == ItemKind::real) {
    const int subscript = items_.first + k_ - 1;
    item_words(name_, sizeof name_, items_.reals.name, &subscript, 1);
  } else {
    item_words(name_, sizeof name_, items_.name, nullptr, 0);
  }
  return name_;
}

// A shown value, and what it holds that is easily mistaken for something
// else or not seen at all, named beside its bytes for the diagnostic.
Shown ListRead::show(const Excerpt& text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.chars);
  const int n = text.length;
  const char* what = nullptr;
  char bytes[16] = "";
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    what = "a UTF-8 byte-order mark, which the data cannot begin with";
    std::snprintf(bytes, sizeof bytes, "\\xEF\\xBB\\xBF");
  } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    what = "a UTF-16 byte-order mark: the input is UTF-16 text, not ASCII or UTF-8";
    std::snprintf(bytes, sizeof bytes, "\\x%02X\\x%02X", b[0], b[1]);
  } else {
    for (int i = 0; i < n && what == nullptr; ++i) {
      if (b[i] == 0) {
        // Every other byte NUL: characters of UTF-16 text.
        const bool utf16 = (i + 2 < n && b[i + 2] == 0) || (i >= 2 && b[i - 2] == 0);
        what = utf16 ? "a NUL byte beside each character: the input is UTF-16 text, not ASCII "
                       "or UTF-8"
                     : "a NUL byte (UTF-16 text has one beside each ASCII character)";
        std::snprintf(bytes, sizeof bytes, "\\x00");
      } else if (b[i] == '\r') {
        what =
            "a CR without an LF after it, a lone CR line end, which does not end a record: "
            "records end with LF or CR LF";
        std::snprintf(bytes, sizeof bytes, "\\x0D");
      }
    }
  }
  if (what != nullptr) {
    std::snprintf(bytes_note_, sizeof bytes_note_, "; %s is %s", bytes, what);
  }
  return Shown(text);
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
}

}  // namespace dmg
