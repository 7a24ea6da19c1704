/*
 * Runs generated number texts through the reader and compares what comes back with a reference
 * implementation, counting agreements and differences in a tally. One path feeds a bare scanner in
 * pieces and asks it for a real and an integer; the other writes a batch of records to a temporary
 * file and reads them back in order through FRREAD. Real values are compared as bits, and items
 * that should stay unwritten are recognised by marker values set before the read. The text index
 * also decides how a text is cut, which type is read and how many items are asked for, so seed and
 * index reproduce a case. Tallies of separate ranges can be merged and summed up in one line.
 */
#include "tests/numbers_check.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "diagnostics/failure.h"
#include "numtext/numtext.h"
#include "reading/frread.h"
#include "tests/number_texts.h"
#include "tests/reference_numbers.h"

namespace numbers_check {
namespace {

using reference::Outcome;

// Kept as bits because a NaN is unequal to itself, so a float comparison could not tell whether an
// item was left alone.
constexpr std::uint32_t untouched_bits = 0x7fc0dead;  // a NaN: no read stores one
constexpr std::int32_t untouched_integer = -1234567891;
constexpr int capacity = 99;

// Indexed by the numeric value of the outcome, so the order must follow the enumerators; summary()
// labels the slots of Tally::outcomes by the same positions.
const char* outcome_name(Outcome o) {
  static const char* const names[] = {"ok", "invalid", "overflow", "wrong kind", "null"};
  return names[static_cast<int>(o)];
}

Outcome outcome_of(dmg::NumStatus s) {
  if (s == dmg::NumStatus::ok) return Outcome::ok;
  return s == dmg::NumStatus::invalid ? Outcome::invalid : Outcome::overflow;
}

// Both overflow kinds fold into one outcome, since the reference does not separate them.
Outcome outcome_of(dmg::FailureKind k) {
  switch (k) {
    case dmg::FailureKind::invalid_input: return Outcome::invalid;
    case dmg::FailureKind::real_overflow:
    case dmg::FailureKind::integer_overflow: return Outcome::overflow;
    case dmg::FailureKind::wrong_kind: return Outcome::wrong_kind;
    default: return Outcome::null_values;  // never right: no other failure is expected
  }
}

// The text with unprintable bytes as \xNN.
std::string shown(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 128 up compare as large values and print as two hex digits
  // instead of a sign-extended number.
  for (unsigned char c : text) {
    char hex[8];
    // The quote and the backslash are escaped too, which keeps the quoted text unambiguous: a tab
    // shows as \x09, a quote as \x22.
    if (c < 32 || c >= 127 || c == '"' || c == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Nine significant digits are enough to identify a float; the bits beside them also tell NaNs
// apart.
std::string real_text(float x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (0x%08x)", x, std::bit_cast<std::uint32_t>(x));
  return text;
}

std::string int_text(std::int32_t n) { return std::to_string(n); }

// Counts the mismatch in any case, but stores its text only while fewer than `keep` were counted
// before it.
void note(Tally& tally, std::size_t keep, const char* path, std::uint64_t index,
          std::string_view text, const std::string& got, const std::string& want) {
  if (tally.mismatches++ >= keep) return;
  tally.shown.push_back(std::string(path) + " #" + std::to_string(index) + " " + shown(text) +
                        ": got " + got + ", reference " + want);
}

void tally_outcome(Tally& tally, Outcome o) { ++tally.outcomes[static_cast<int>(o)]; }

// The text through one scanner in pieces, as a buffer may hold it: whole,
// in two parts split where the index says, or a character at a time. True
// when the scanner takes all of it: then it is the number's text.
bool scan_in_pieces(dmg::NumberScanner& scanner, std::string_view text, std::uint64_t index) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Dividing by 3 first lets the split move independently of the mode, which is index % 3. It
  // ranges from 0 to the text's length: index 7 with five characters gives mode 1 and split 2, so
  // pieces of two and three. A split of 0 gives the whole text at once.
  const std::size_t split = (index / 3) % (text.size() + 1);
  while (p < end) {
    const char* const piece_end = index % 3 == 0 ? end
                                  : index % 3 == 1
                                      ? (p < text.data() + split ? text.data() + split : end)
                                      : p + 1;
    // A stop before the end of the piece means a character the number cannot take, so the rest is
    // not offered. An empty text skips the loop and counts as taken whole.
    if (scanner.scan(p, piece_end) != piece_end) return false;
    p = piece_end;
  }
  return true;
}

// A text not scanned whole counts as invalid whatever the scanner holds for its leading part.
// Value and form are checked separately, so one text can add two mismatches.
void check_real(Tally& tally, std::size_t keep, std::uint64_t index, std::string_view text,
                const dmg::NumberScanner& scanner, bool whole) {
  const reference::Real want = reference::real(text);
  const dmg::RealResult got =
      whole ? scanner.real() : dmg::RealResult{0.0f, dmg::NumStatus::invalid};
  tally_outcome(tally, want.outcome);
  if (want.outcome == Outcome::ok && std::isinf(want.value)) ++tally.infinities;
  // The value matters only when the reference accepts the text; comparing bits makes 0.0 and -0.0
  // differ.
  const bool same = outcome_of(got.status) == want.outcome &&
                    (want.outcome != Outcome::ok || std::bit_cast<std::uint32_t>(got.value) ==
                                                        std::bit_cast<std::uint32_t>(want.value));
  if (!same) {
    note(tally, keep, "real", index, text,
         std::string(outcome_name(outcome_of(got.status))) + " " + real_text(got.value),
         std::string(outcome_name(want.outcome)) + " " + real_text(want.value));
  }
  // An overflowing text such as 1E39 still has the form of a number, so only an invalid outcome
  // may go with a missing form.
  const bool real_form = whole && scanner.is_real_form();
  if (real_form != (want.outcome != Outcome::invalid)) {
    note(tally, keep, "real form", index, text, real_form ? "a number" : "no number",
         outcome_name(want.outcome));
  }
}

void check_integer(Tally& tally, std::size_t keep, std::uint64_t index, std::string_view text,
                   const dmg::NumberScanner& scanner, bool whole) {
  const reference::Integer want = reference::integer(text);
  const dmg::IntResult got = whole ? scanner.integer() : dmg::IntResult{0, dmg::NumStatus::invalid};
  tally_outcome(tally, want.outcome);
  if (outcome_of(got.status) != want.outcome ||
      (want.outcome == Outcome::ok && got.value != want.value)) {
    note(tally, keep, "integer", index, text,
         std::string(outcome_name(outcome_of(got.status))) + " " + int_text(got.value),
         std::string(outcome_name(want.outcome)) + " " + int_text(want.value));
  }
}

}  // namespace

void check_texts(std::uint64_t seed, std::uint64_t first, std::uint64_t count, Tally& tally,
                 std::size_t keep) {
  for (std::uint64_t i = first; i < first + count; ++i) {
    const number_texts::Text t = number_texts::number_text(seed, i);
    dmg::NumberScanner scanner;
    // One scan serves both checks, so the real and the integer are drawn from the same scanner
    // state.
    const bool whole = scan_in_pieces(scanner, t.view(), i);
    check_real(tally, keep, i, t.view(), scanner, whole);
    check_integer(tally, keep, i, t.view(), scanner, whole);
    ++tally.texts;
  }
}

namespace {

// The records of a batch in an unlinked temporary file, one item text each.
int records_of(const std::string& bytes) {
  // A writable array, because mkstemp replaces the X's in place.
  char path[] = "/tmp/numbers_check_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  // The open descriptor keeps the file alive, and its space is released once that is closed, even
  // if the run ends early.
  unlink(path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  // Writing left the offset at the end; without the rewind the reader would find no records.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Items the read asks for: now one, now a few, now all 99, never more than
// the value serves, so that each read ends on its own record.
int items_asked(std::uint64_t index, long long served) {
  // Halving the index first matters because reals have even indices: index 10 wants 1 + 5 % 4 = 2
  // items, while index 14, a multiple of 7, wants 99. The cap then cuts 99 to 3 for a repeat count
  // of 3, and the floor of 1 covers a count below one.
  const long long wanted = index % 7 == 0 ? capacity : 1 + static_cast<long long>(index / 2 % 4);
  return static_cast<int>(std::max(1LL, std::min(wanted, served)));
}

struct Read {
  Outcome outcome = Outcome::ok;  // ok when FRREAD raised nothing
  float reals[capacity];
  std::int32_t integer = untouched_integer;
};

Read read_item(dmg::InputStream& in, bool real, int asked) {
  Read r;
  // Filled before the read, so that any item FRREAD does not store into still shows the marker.
  std::fill(r.reals, r.reals + capacity, std::bit_cast<float>(untouched_bits));
  try {
    if (real) {
      dmg::FRREAD(in, dmg::ItemList{dmg::ItemKind::real, asked, nullptr,
                                    dmg::RealArray{"HE", r.reals, capacity}, 1, nullptr, 0, nullptr,
                                    false});
    } else {
      dmg::FRREAD(in, dmg::ItemList{dmg::ItemKind::integer, 1, &r.integer, dmg::RealArray{}, 0,
                                    nullptr, 0, "N", false});
    }
  } catch (const dmg::Failure& f) {
    r.outcome = outcome_of(f.kind);
  }
  return r;
}

// What the read should have left: the value in the items it serves (or
// nothing for null values), and nothing in the items after them.
std::string expected_differs(const Read& got, const reference::Item& want, bool real, int asked) {
  const bool failed = want.outcome != Outcome::ok && want.outcome != Outcome::null_values;
  // A read of null values raises nothing and so looks like ok; it is taken as null here, and the
  // marker checks below decide whether the items were really left alone.
  const Outcome got_as = got.outcome == Outcome::ok && want.outcome == Outcome::null_values
                             ? Outcome::null_values
                             : got.outcome;
  if (got_as != want.outcome) return outcome_name(got.outcome);
  if (!real) {
    const std::int32_t value = want.outcome == Outcome::ok ? want.integer : untouched_integer;
    if (!failed && got.integer != value) return "N = " + int_text(got.integer);
    return "";
  }
  const std::uint32_t value =
      want.outcome == Outcome::ok ? std::bit_cast<std::uint32_t>(want.real) : untouched_bits;
  for (int k = 0; k < capacity; ++k) {
    // For 3*-2 with two items asked, HE(1) and HE(2) must hold -2 and HE(3) to HE(99) the marker.
    // After a failure all 99 must still hold it.
    const std::uint32_t expected = k < asked && !failed ? value : untouched_bits;
    if (std::bit_cast<std::uint32_t>(got.reals[k]) != expected) {
      return "HE(" + std::to_string(k + 1) + ") = " + real_text(got.reals[k]);
    }
  }
  return "";
}

// For 3*-2 with two items asked this gives "ok -2 (0xc0000000) x3 (2 asked)".
std::string described(const reference::Item& want, bool real, int asked) {
  std::string text = outcome_name(want.outcome);
  if (want.outcome == Outcome::ok) {
    text += ' ';
    text += real ? real_text(want.real) : int_text(want.integer);
  }
  text += " x";
  text += std::to_string(want.repeat);
  text += " (";
  text += std::to_string(asked);
  text += " asked)";
  return text;
}

}  // namespace

void check_items(std::uint64_t seed, std::uint64_t first, std::uint64_t count, Tally& tally,
                 std::size_t keep) {
  std::vector<number_texts::Text> texts(count);
  std::string bytes;
  for (std::uint64_t i = 0; i < count; ++i) {
    texts[i] = number_texts::item_text(seed, first + i);
    // One record per text: the i-th read below must meet the i-th text, so a read that took more
    // or less than its record would shift all later comparisons.
    bytes.append(texts[i].view()).append("\n");
  }
  dmg::InputStream in;
  in.attach(records_of(bytes), "items", dmg::data_record_limit);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t index = first + i;
    // Taken from the index within the seed, not the position in the batch, so cutting a run into
    // other batches leaves the type read for a text unchanged.
    const bool real = index % 2 == 0;
    const std::string_view text = texts[i].view();
    const reference::Item want = real ? reference::real_item(text) : reference::integer_item(text);
    const int asked = real ? items_asked(index, want.repeat) : 1;
    const Read got = read_item(in, real, asked);
    ++tally.items;
    tally_outcome(tally, want.outcome);
    if (want.repeat > 1 && want.outcome == Outcome::ok) ++tally.repeated;
    const std::string differs = expected_differs(got, want, real, asked);
    if (differs.empty()) continue;
    note(tally, keep, real ? "FRREAD real item" : "FRREAD integer item", index, text, differs,
         described(want, real, asked));
  }
}

void merge(Tally& total, const Tally& part, std::size_t keep) {
  total.texts += part.texts;
  total.items += part.items;
  total.mismatches += part.mismatches;
  for (int k = 0; k < 5; ++k) total.outcomes[k] += part.outcomes[k];
  total.infinities += part.infinities;
  total.repeated += part.repeated;
  // Kept in the order of merging, so parts must be merged in a fixed order for the same mismatches
  // to be shown; the count above includes those dropped.
  for (const std::string& s : part.shown) {
    if (total.shown.size() < keep) total.shown.push_back(s);
  }
}

std::string summary(const Tally& tally) {
  // Ten counts of at most 20 digits plus the fixed words stay well below 512 characters.
  char text[512];
  std::snprintf(text, sizeof text,
                "%llu number texts (each as a real and as an integer), %llu items through FRREAD; "
                "readings ok %llu, invalid %llu, overflow %llu, wrong kind %llu, null %llu; "
                "infinities %llu, repeated values %llu; mismatches %llu",
                static_cast<unsigned long long>(tally.texts),
                static_cast<unsigned long long>(tally.items),
                static_cast<unsigned long long>(tally.outcomes[0]),
                static_cast<unsigned long long>(tally.outcomes[1]),
                static_cast<unsigned long long>(tally.outcomes[2]),
                static_cast<unsigned long long>(tally.outcomes[3]),
                static_cast<unsigned long long>(tally.outcomes[4]),
                static_cast<unsigned long long>(tally.infinities),
                static_cast<unsigned long long>(tally.repeated),
                static_cast<unsigned long long>(tally.mismatches));
  return text;
}

}  // namespace numbers_check
