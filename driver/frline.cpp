#include "driver/frline.h"

#include <cerrno>
#include <cstring>

#include "driver/failure.h"
#include "driver/fields.h"
#include "driver/sysfiles.h"

namespace dmg {

namespace {

constexpr int line_capacity = 1024;
constexpr int standard_output = 1;

// Whole lines waiting to be written; a run writes at most 100 short lines,
// so one write at the end normally carries them all.
char pending[8192];
int pending_used = 0;

int target = -1;  // descriptor of the lines' destination, -1 until the first line
const char* target_name = "standard output";
long long target_kept = 0;  // bytes of the writes that went out whole

// The first line decides where lines go: the file named by variable 6,
// created or emptied now, or standard output.
void choose_target() {
  if (target >= 0) return;
  const char* path = environment_path("6");
  if (path == nullptr) {
    target = standard_output;
    return;
  }
  target = open_write_replace(path);
  if (target < 0) {
    raise_failure(FailureKind::input_output,
                  "cannot create \"%s\", named by variable 6 for the output lines: %s", path,
                  system_error_text(errno));
  }
  target_name = path;
}

// The end of a run: the next run's first line chooses again.
void forget_target() {
  target = -1;
  target_name = "standard output";
  target_kept = 0;
}

// Writes the pending lines; false with errno set when they did not all go out.
bool write_pending() {
  int length = pending_used;
  pending_used = 0;
  if (length == 0) return true;
  if (write_all(target, pending, static_cast<std::size_t>(length))) {
    target_kept += length;
    return true;
  }
  int error = errno;
  // The file named by variable 6 is the run's own: cut off the part that went
  // out, so that no cut-short result line passes for a whole one.
  if (target > standard_output) (void)cut_file(target, target_kept);
  errno = error;
  return false;
}

// Writes out what is buffered; a failed write raises the input/output failure.
void flush_output() {
  if (!write_pending()) {
    raise_failure(FailureKind::input_output, "cannot write %s: %s", target_name,
                  system_error_text(errno));
  }
}

void append_pending(const char* chars, int length) {
  if (pending_used + length > static_cast<int>(sizeof pending)) flush_output();
  std::memcpy(pending + pending_used, chars, static_cast<std::size_t>(length));
  pending_used += length;
}

// One output record under construction.
struct Line {
  char chars[line_capacity + 2];
  int used = 0;

  void end() {
    chars[used++] = '\r';
    chars[used++] = '\n';
    append_pending(chars, used);
    used = 0;
  }
  // A numeric field is never split: it starts a new line when it would not fit.
  void add_field(const char* field, int width) {
    if (used + width > line_capacity) end();
    std::memcpy(chars + used, field, static_cast<std::size_t>(width));
    used += width;
  }
  // Text goes on in a new line with its next character.
  void add_text(const char* text, int length) {
    while (length > 0) {
      if (used == line_capacity) end();
      const int part = length < line_capacity - used ? length : line_capacity - used;
      std::memcpy(chars + used, text, static_cast<std::size_t>(part));
      used += part;
      text += part;
      length -= part;
    }
  }
};

}  // namespace

void FRLINE(const OutItem* items, int count) {
  choose_target();
  Line line;
  for (int k = 0; k < count; ++k) {
    const OutItem& item = items[k];
    if (item.kind == OutItem::text) {
      line.add_text(item.chars, item.length);
    } else if (item.kind == OutItem::integer) {
      line.add_field(FRINT(item.i).data(), frint_width);
    } else {
      line.add_field(FRREAL(item.x).data(), frreal_width);
    }
  }
  line.end();
}

void finish_output() {
  flush_output();
  const int fd = target;
  const char* name = target_name;
  forget_target();
  if (fd > standard_output && !close_file(fd)) {
    raise_failure(FailureKind::input_output, "cannot write %s: %s", name, system_error_text(errno));
  }
}

void close_output_quietly() {
  (void)write_pending();
  if (target > standard_output) close_file(target);
  forget_target();
}

}  // namespace dmg
