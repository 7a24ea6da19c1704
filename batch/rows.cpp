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

#include "dmgratio/names.h"

namespace batch {

namespace {

// A FIFO would block the open until a writer came, or hold the run up to
// wait for its data; it is refused, as a socket is, which cannot be read.
dmgratio::Diagnostic refusal(const std::string& path, mode_t mode) {
  dmgratio::Diagnostic d;
  d.kind = dmgratio::FailureKind::input_output;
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

// Longer paths are shortened in the library's messages; those files are left
// to read_file, so that their rows are worded the same.
constexpr std::size_t longest_label_path = 4096;

}  // namespace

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
  row.ok = !c.failure;
  // `reads` keeps values never read from being judged.
  const std::vector<std::string> hints =
      dmgratio::hint_texts(c.building, c.failure || !c.assessed ? nullptr : &c.assessment, c.reads);
  const std::string key = dmgratio::encoded_name(path);
  dmgratio::append_building_row(row.table, key, c.assessed ? &c.assessment : nullptr,
                                c.failure ? &*c.failure : nullptr, hints);
  if (row.ok && storeys) dmgratio::append_storey_rows(row.storeys, key, c.assessment);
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
