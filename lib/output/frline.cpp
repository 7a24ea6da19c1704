/*
 * Builds output records from text, integer and real items and hands each finished line to a buffer
 * that is written to its target later. FRLINE packs the items into a local Line, which breaks the
 * record wherever it reaches its capacity and passes every completed line to OutputLines::append.
 * The first append settles the target, so start() must have set the path, descriptor or text
 * before it. finish() raises when writing or closing fails, while close_quietly() ignores a failed
 * write.
 */
#include "output/frline.h"

#include <cerrno>
#include <cstring>

#include "diagnostics/failure.h"
#include "numtext/fields.h"
#include "system/sysfiles.h"

namespace dmg {

namespace {

constexpr int line_capacity = 1024;

// One output record under construction.
struct Line {
  // cppcheck-suppress uninitMemberVar
  explicit Line(OutputLines& to) : lines(to) {}

  OutputLines& lines;
  // Left unset: only the characters put into it are ever written.
  // cppcheck-suppress uninitMemberVar
  char chars[line_capacity + 2];
  // Stays within 0..line_capacity between calls; the two places beyond that are for the line end,
  // so end() always has room.
  int used = 0;

  void end() {
    chars[used++] = '\r';
    chars[used++] = '\n';
    lines.append(chars, used);
    used = 0;
  }
  // A numeric field is never split: it starts a new line when it would not fit.
  void add_field(const char* field, int width) {
    // A field may fill the line exactly: with 1014 used, a width of 10 still fits, but with 1015
    // the line ends first.
    if (used + width > line_capacity) end();
    std::memcpy(chars + used, field, static_cast<std::size_t>(width));
    used += width;
  }
  // Text goes on in a new line with its next character.
  void add_text(const char* text, int length) {
    while (length > 0) {
      // Tested only while characters remain, so text that just fills a line leaves no empty one
      // behind it: 1500 characters on a fresh line go as 1024 and 476.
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

void OutputLines::start(const char* path, int standard_output, std::string* text) {
  close_quietly();
  path_ = path;
  standard_output_ = standard_output;
  text_ = text;
}

void OutputLines::choose_target() {
  // Chosen once, at the first line: a run that writes none never creates or empties the named
  // file.
  if (target_.is_set()) return;
  const char* path = path_;
  if (path == nullptr) {
    if (text_ != nullptr) {
      target_.to_memory(text_);
    } else {
      target_.to_descriptor(standard_output_, false);
    }
    return;
  }
  const int fd = open_write_replace(path);
  if (fd < 0) {
    raise_failure(FailureKind::input_output,
                  "%s: cannot be created for the output lines, which variable 6 names: %s",
                  ShownPath(path).c_str(), system_error_text(errno).c_str());
  }
  target_.to_descriptor(fd, true);
  target_name_ = path;
}

void OutputLines::flush() {
  if (!buffer_.write_to(target_)) {
    raise_failure(FailureKind::input_output, "%s: the output lines cannot be written: %s",
                  ShownPath(target_name_).c_str(), system_error_text(errno).c_str());
  }
}

void OutputLines::append(const char* chars, int length) {
  choose_target();
  const auto size = static_cast<std::size_t>(length);
  if (!buffer_.has_room(size)) flush();
  buffer_.put(chars, size);
}

void OutputLines::finish() {
  if (!buffer_.is_empty()) flush();
  // Kept for the message below, since the member goes back to its default before the close can
  // fail.
  const char* name = target_name_;
  target_name_ = "standard output";
  if (!target_.close()) {
    raise_failure(FailureKind::input_output, "%s: the output lines cannot be written: %s",
                  ShownPath(name).c_str(), system_error_text(errno).c_str());
  }
}

void OutputLines::close_quietly() {
  if (target_.is_set()) (void)buffer_.write_to(target_);
  buffer_.discard();
  target_.close_quietly();
  target_name_ = "standard output";
}

void FRLINE(OutputLines& lines, const OutItem* items, int count) {
  Line line(lines);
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
  // Also ends a record of no items, which gives an empty line.
  line.end();
}

}  // namespace dmg
