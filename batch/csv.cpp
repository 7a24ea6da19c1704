#include "batch/csv.h"

#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace batch {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_word(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[k]) return false;
  }
  return true;
}

bool starts_a_decimal(std::string_view text) {
  return !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.');
}

// A short decimal's digits, below 2^53, and the powers of ten it is divided by.
constexpr int short_digits = 15;
constexpr std::array<double, short_digits + 1> powers_of_ten = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

bool short_decimal(std::string_view text, double& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  int count = 0;
  int after_point = 0;
  bool point = false;
  for (; at != end; ++at) {
    const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
    if (digit < 10) {
      digits = digits * 10 + digit;
      ++count;
      after_point += point ? 1 : 0;
    } else if (*at == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0 || count > short_digits) return false;
  const double magnitude = static_cast<double>(digits) / powers_of_ten[after_point];
  value = negative ? -magnitude : magnitude;
  return true;
}

Cell parse_cell(std::string_view text, double& value) {
  if (short_decimal(text, value)) return Cell::number;
  return read_cell(text, value);
}

// Kept apart, so that the common cell's path stays short.
[[gnu::noinline]] Cell read_cell(std::string_view text, double& value) {
  value = missing_value;
  if (text.empty() || text == "NA" || text == "NaN" || text == "nan") return Cell::missing;
  // An infinity is read only as it stands, without blanks.
  std::string_view word = text;
  const bool negative = word[0] == '-';
  if (word[0] == '+' || word[0] == '-') word.remove_prefix(1);
  if (is_word(word, "inf") || is_word(word, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return Cell::number;
  }
  // A decimal may stand between blanks.
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // fast_float takes a '-' but no '+'.
  std::string_view digits = text;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    digits = text;
  } else if (text.starts_with('-')) {
    digits = text.substr(1);
  }
  if (!starts_a_decimal(digits)) return Cell::invalid;
  double read = 0.0;
  const char* end = text.data() + text.size();
  const fast_float::from_chars_result r = fast_float::from_chars(text.data(), end, read);
  if (r.ec != std::errc() || r.ptr != end) return Cell::invalid;
  // A decimal beyond the doubles is still finite: beyond a float, as one
  // just below the largest double is.
  value = std::isinf(read) ? std::copysign(std::numeric_limits<double>::max(), read) : read;
  return Cell::number;
}

void CsvFile::field(std::string_view text) {
  if (failed_) return;
  const std::size_t at = fields_++;
  if (quotes_near_) count_line_ends(text);
  if (!header_done_) {
    names_.emplace_back(text);
    return;
  }
  if (at >= slot_of_.size()) {
    too_many_fields(at);
    return;
  }
  const int slot = slot_of_[at];
  if (slot < 0) return;
  if (slot == 0) {
    // Copied only when it changes: a building's rows mostly stand together.
    if (text != texts_[0]) {
      texts_[0].assign(text);
      key_changed_ = true;
    }
    key_seen_ = true;
    return;
  }
  const auto column = static_cast<std::size_t>(slot);
  if (column < texts_.size()) {
    texts_[column].assign(text);
    return;
  }
  double& value = values_[column];
  if (parse_cell(text, value) == Cell::invalid) not_a_number(text, at, column);
}

void CsvFile::count_line_ends(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) {
      ++newlines_;
    }
  }
}

void CsvFile::too_many_fields(std::size_t at) {
  fail(line_,
       std::to_string(at + 1) + " fields, where the header has " + std::to_string(slot_of_.size()));
}

void CsvFile::not_a_number(std::string_view text, std::size_t at, std::size_t column) {
  fail(line_, "\"" + std::string(text) + "\" is not a number, nor NA",
       ", column " + std::to_string(at + 1) + " (" + std::string(columns_[column]) + "): ");
}

void CsvFile::header_end() {
  slot_of_.assign(names_.size(), -1);
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // A name given twice is found where it stands first.
    std::size_t at = 0;
    while (at < names_.size() && names_[at] != columns_[c]) ++at;
    if (at == names_.size()) {
      fail(line_, "the header has no column \"" + std::string(columns_[c]) + "\"");
      return;
    }
    slot_of_[at] = static_cast<int>(c);
  }
  header_done_ = true;
}

void CsvFile::row_end(int c) {
  if (failed_) return;
  const bool crlf = c == '\n' && after_cr_ && fields_ == 0;
  after_cr_ = c == '\r';
  if (fields_ > 0) {
    if (!header_done_) {
      header_end();
    } else {
      // A row cut short of its key has an empty one.
      if (!key_seen_ && !texts_[0].empty()) {
        texts_[0].clear();
        key_changed_ = true;
      }
      const CsvRow row{texts_[0], !key_changed_ && data_rows_ > 0, values_.data(), line_,
                       texts_.data()};
      ++data_rows_;
      std::string why;
      if (!take_(row, why)) fail(line_, why);
    }
    key_seen_ = false;
    key_changed_ = false;
    for (std::size_t k = 1; k < texts_.size(); ++k) texts_[k].clear();
    std::fill(values_.begin(), values_.end(), missing_value);
  }
  fields_ = 0;
  // The LF of a CR LF ends no line of its own.
  if (c >= 0 && !crlf) ++line_;
  line_ += newlines_;
  newlines_ = 0;
}

bool CsvFile::read(std::string& error) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path_ + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  // Strict: a stray quote would otherwise run a field on over the lines after it.
  csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
  // Blanks belong to the cells: a key is text as given, and a number's
  // blanks are judged as pandas judges them.
  csv_set_space_func(&parser_, no_blanks);
  std::fill(values_.begin(), values_.end(), missing_value);
  constexpr std::size_t chunk = csv_read_size;
  auto bytes = std::make_unique<char[]>(chunk);
  bool first = true;
  bool quoted_before = false;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, bytes.get(), chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path_ + ": cannot be read: " + std::strerror(errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    std::string_view text(bytes.get(), static_cast<std::size_t>(got));
    // The BOM a spreadsheet writes before the first name.
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    first = false;
    const bool quotes = std::memchr(text.data(), '"', text.size()) != nullptr;
    quotes_near_ = quotes || quoted_before;
    quoted_before = quotes;
    if (csv_parse(&parser_, text.data(), text.size(), on_field, on_row_end, this) != text.size()) {
      if (csv_error(&parser_) == CSV_EPARSE) {
        fail(line_, "a quote stands inside a field or after its closing quote");
      } else {
        error = path_ + ": " + csv_strerror(csv_error(&parser_));
        ok = false;
      }
      break;
    }
    if (failed_) break;
  }
  ::close(fd);
  if (ok && !failed_ && csv_fini(&parser_, on_field, on_row_end, this) != 0) {
    fail(line_, "a quoted field is not closed");
  }
  csv_free(&parser_);
  if (!ok) return false;
  if (!failed_ && !header_done_) fail(line_, "no header");
  if (failed_) error = error_;
  return !failed_;
}

}  // namespace batch
