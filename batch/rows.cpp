#include "batch/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace batch {

namespace {

void append_int(std::string& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The hints in their order, `; ` between, worded by the library as the
// Python package words them. `reads` is how many of the six reads were
// complete, so that values never read are not judged.
void make_hints(const dmgratio::Building& b, int reads, const dmgratio::Assessment* a,
                std::string& out) {
  out.clear();
  for (const std::string& hint : dmgratio::hint_texts(b, a, reads)) {
    if (!out.empty()) out += "; ";
    out += hint;
  }
}

void append_diagnostic(std::string& out, const dmgratio::Diagnostic& d) {
  append_field(out, d.code);
  out += ',';
  for (std::size_t k = 0; k < d.statements.size(); ++k) {
    if (k > 0) out += ' ';
    append_int(out, d.statements[k].number);
  }
  out += ',';
  append_field(out, d.message);
}

// Made in a buffer and appended once: most buildings of a large set collapse
// in many storeys, and a string append a storey cost more than the rest of
// the row.
void append_collapses(std::string& out, const dmgratio::Assessment& a) {
  char text[dmgratio::max_storeys * 12];  // room for any int and a blank each
  char* p = text;
  const int count =
      a.collapsed_count < dmgratio::max_storeys ? a.collapsed_count : dmgratio::max_storeys;
  for (int k = 0; k < count; ++k) {
    if (k > 0) *p++ = ' ';
    p = std::to_chars(p, text + sizeof text, a.collapsed_storeys[k]).ptr;
  }
  out.append(text, p);
}

void append_storey_rows(std::string& out, std::string_view file, const dmgratio::Assessment& a) {
  for (int i = 0; i < a.n && i < dmgratio::max_storeys; ++i) {
    append_field(out, file);
    out += ',';
    append_int(out, i + 1);
    out += ',';
    append_float(out, a.drift_ratios[i]);
    out += ',';
    append_float(out, a.area_ratios[i]);
    const int base = i * dmgratio::components;
    for (int k = 0; k < dmgratio::components; ++k) {
      out += ',';
      if (a.ranks[base + k] != dmgratio::no_rank) append_int(out, a.ranks[base + k]);
    }
    for (int k = 0; k < dmgratio::components; ++k) {
      out += ',';
      append_float(out, a.ratios[base + k]);
    }
    out += '\n';
  }
}

// A FIFO would block the open until a writer came, or hold the run up to
// wait for its data; it is refused, as a socket is, which cannot be read.
dmgratio::Diagnostic refusal(const std::string& path, mode_t mode) {
  dmgratio::Diagnostic d;
  d.kind = dmgratio::FailureKind::input_output;
  d.code = "IO";
  d.message = path +
              ": the data file cannot be opened: " + (S_ISFIFO(mode) ? "a FIFO" : "a socket") +
              ", which is not read";
  d.statements.push_back({29, "DMGRATIO"});
  return d;
}

std::optional<dmgratio::Diagnostic> refused(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return std::nullopt;
  }
  return refusal(path, st.st_mode);
}

// A plain test of each byte: find_first_of looks each byte up in the set
// with a call of its own.
bool needs_quotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Longer paths are shortened in the library's messages; those files are left
// to read_file, so that their rows are worded the same.
constexpr std::size_t longest_label_path = 4096;

}  // namespace

void append_field(std::string& out, std::string_view field) {
  if (std::none_of(field.begin(), field.end(), needs_quotes)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_float(std::string& out, float value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void Worker::start(const Input& input, bool logs, Case& c, Row& row) {
  row.table.clear();
  row.storeys.clear();
  row.log.clear();
  row.ok = false;
  bool opened = false;
  c.failure = read(input.path, input.regular, opened, c.building);
  // A read that fails names its own statement, 29 (N) to 34 (the weights).
  c.reads = 6;
  if (c.failure) {
    c.reads = c.failure->statements.empty() ? 0 : c.failure->statements.back().number - 29;
  }
  c.assessed = false;
  row.has_log = opened && logs;
}

void Worker::assess(const Input& input, bool storeys, bool logs, Row& row) {
  Case& c = cases_[0];
  start(input, logs, c, row);
  // The log is written next: no descriptor held back may crowd it out.
  if (logs) closer_.flush();
  if (!c.failure) {
    c.failure = assessor_.assess(c.building, c.assessment, logs ? &row.log : nullptr);
    c.assessed = true;
  }
  write_row(input.path, storeys, c, row);
}

void Worker::assess_two(const Input& first, const Input& second, bool storeys, Row& first_row,
                        Row& second_row) {
  Case& one = cases_[0];
  Case& two = cases_[1];
  start(first, false, one, first_row);
  start(second, false, two, second_row);
  if (!one.failure && !two.failure) {
    assessor_.assess_two(one.building, one.assessment, one.failure, two.building, two.assessment,
                         two.failure);
    one.assessed = two.assessed = true;
  } else {
    for (Case* c : {&one, &two}) {
      if (c->failure) continue;
      c->failure = assessor_.assess(c->building, c->assessment);
      c->assessed = true;
    }
  }
  write_row(first.path, storeys, one, first_row);
  write_row(second.path, storeys, two, second_row);
}

void Worker::write_row(const std::string& path, bool storeys, const Case& c, Row& row) {
  const dmgratio::Assessment& a = c.assessment;
  std::string& out = row.table;
  append_field(out, path);
  if (!c.failure) {
    row.ok = true;
    out += ",ok,";
    const char* result = a.result;
    while (*result == ' ') ++result;
    out += result;
    out += ',';
    append_float(out, a.ratio);
    out += ',';
    append_collapses(out, a);
    out += ",,,,";
    if (storeys) append_storey_rows(row.storeys, path, a);
  } else {
    out += ",error,,,";
    if (c.assessed) append_collapses(out, a);
    out += ',';
    append_diagnostic(out, *c.failure);
    out += ',';
  }
  make_hints(c.building, c.reads, c.failure || !c.assessed ? nullptr : &a, hints_);
  append_field(out, hints_);
  out += '\n';
}

// Every read sets the whole building, even one that fails; a file refused
// unread leaves an empty one, so that no hint of the one before is shown.
std::optional<dmgratio::Diagnostic> Worker::read(const std::string& path, bool regular,
                                                 bool& opened, dmgratio::Building& building) {
  opened = false;
  if (!path.empty() && path.size() <= longest_label_path) {
    // Non-blocking, so that a FIFO is opened without a writer and refused.
    const char* name = nullptr;
    const int at = folder_.at(path, name);
    int fd = openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      // The descriptors held to be closed may be what fills the table.
      closer_.flush();
      fd = openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd >= 0) {
      struct stat st {};
      bool whole = false;
      if (regular) {
        // Looked at when the list was made: a look of its own would cost as
        // much as the read.
        whole = read_whole(fd, 0);
      } else if (fstat(fd, &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
          close(fd);
          building = dmgratio::Building{};
          return refusal(path, st.st_mode);
        }
        if (S_ISREG(st.st_mode)) whole = read_whole(fd, st.st_size);
      }
      closer_.close_later(fd);
      if (whole) {
        opened = true;
        // Named as read_file names it: by its path, the place of every message.
        label_.assign(path);
        return assessor_.read_bytes(std::string_view(text_.get(), text_size_), building,
                                    label_.c_str());
      }
    }
  }
  // What cannot be opened, a directory, a device or a failed read is left to
  // read_file, whose diagnostics for them are the ones dmgratio gives.
  if (!regular) {
    if (std::optional<dmgratio::Diagnostic> d = refused(path)) {
      building = dmgratio::Building{};
      return d;
    }
  }
  // It opens the file again: no descriptor held back may stand in its way.
  closer_.flush();
  return assessor_.read_file(path.c_str(), building, opened);
}

bool Worker::read_whole(int fd, long long size) {
  // A byte more than the size, so that one short read tells the end: a
  // regular file's read comes back short only there.
  const std::size_t wanted = static_cast<std::size_t>(size > 0 ? size : 0) + 1;
  if (text_room_ < wanted) {
    text_room_ = wanted < 65536 ? 65536 : wanted;
    text_ = std::make_unique<char[]>(text_room_);
  }
  text_size_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text_.get() + text_size_, text_room_ - text_size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text_size_ += static_cast<std::size_t>(got);
    if (got == 0 || text_size_ < text_room_) return true;
    // The file grew since it was looked at.
    auto more = std::make_unique<char[]>(text_room_ * 2);
    std::memcpy(more.get(), text_.get(), text_size_);
    text_ = std::move(more);
    text_room_ *= 2;
  }
}

}  // namespace batch
