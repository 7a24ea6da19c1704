/*
 * Chooses which file or text a run reads, attaches it to a stream and gives that stream the label
 * and note its diagnostics show. A named data file goes through two steps: open_data_file settles
 * name, path and existence and tries to open it, then open_data_file_for_first_read opens what is
 * still closed, relying on those fields. open_data_file_at does it all in one call for a plain
 * path.
 */
#include "run/datafile.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "diagnostics/failure.h"
#include "system/sysfiles.h"

namespace dmg {

namespace {

// A file about to be opened by name: a variable of that name redirects it.
// The parts one after the other, cut at the label's capacity.
void join(char* label, std::size_t capacity, std::initializer_list<const char*> parts) {
  // One byte is kept for the NUL, so capacity must be at least 1: with capacity 4, "ab" and "cd"
  // give "abc".
  std::size_t used = 0;
  for (const char* part : parts) {
    for (; *part != '\0' && used + 1 < capacity; ++part) label[used++] = *part;
  }
  label[used] = '\0';
}

// Returns the very pointer it was given when no variable matches; try_open_named compares pointers
// to see whether a redirection took place.
const char* redirected(const Environment& environment, const char* name) {
  const char* path = environment.path(name);
  return path ? path : name;
}

// Only outer blanks go: "  A B " gives "A B". out has one byte more than FNAME, so a name filling
// it entirely still gets its NUL.
void trim_name(const char (&FNAME)[fname_length], char (&out)[fname_length + 1]) {
  int first = 0;
  int last = fname_length;
  while (first < last && FNAME[first] == ' ') ++first;
  while (last > first && FNAME[last - 1] == ' ') --last;
  // A name never read is all NUL and names no file.
  if (first < last && FNAME[first] == '\0') last = first;
  std::memcpy(out, FNAME + first, static_cast<std::size_t>(last - first));
  out[last - first] = '\0';
}

// On failure the stream is left untouched and errno is there for the caller's message. The note
// comes after attach, which empties it.
bool try_open_named(DataFile& data) {
  int fd = open_for_reading(data.path);
  if (fd < 0) return false;
  join(data.label, sizeof data.label, {ShownPath(data.path).c_str()});
  data.stream.attach(fd, data.label, data_record_limit);
  if (data.path != data.name && data.name[0] != '\0') {
    char note[max_label];
    join(note, sizeof note, {"the data file, named by variable ", data.name});
    data.stream.set_note(note);
  }
  return true;
}

// Two lookups are made: variable 7 may replace the name FOR007, and the resulting name may itself
// be a variable. With 7=X and X=a.dat, a.dat is opened, or created if missing.
void open_in_place(const Environment& environment, DataFile& data) {
  const char* name = environment.path("7");
  if (name == nullptr) name = "FOR007";
  const char* path = redirected(environment, name);
  int fd = open_read_write_create(path);
  if (fd < 0) {
    raise_failure(FailureKind::input_output,
                  "%s: cannot be opened or created, to be read when the data file is missing: %s",
                  ShownPath(path).c_str(), system_error_text(errno).c_str());
  }
  join(data.label, sizeof data.label, {ShownPath(path).c_str()});
  data.stream.attach(fd, data.label, data_record_limit);
  char note[max_label];
  if (data.name[0] == '\0') {
    join(note, sizeof note, {"read because no data file was named"});
  } else {
    join(note, sizeof note,
         {"read in place of the data file \"", ShownPath(data.path).c_str(),
          "\", which was not found"});
  }
  data.stream.set_note(note);
}

}  // namespace

void open_standard_input(const Environment& environment, StandardInput standard_input,
                         InputStream& in) {
  const char* path = environment.path("5");
  if (path == nullptr) {
    if (standard_input.text != nullptr) {
      in.attach_bytes(standard_input.text->data(), standard_input.text->size(), "standard input",
                      0);
    } else {
      // Not owned, so closing the stream leaves the caller's descriptor open.
      in.attach(standard_input.fd, "standard input", 0, false);
    }
    return;
  }
  const int fd = open_for_reading(path);
  if (fd < 0) {
    raise_failure(FailureKind::input_output,
                  "%s: cannot be opened as standard input, which variable 5 names: %s",
                  ShownPath(path).c_str(), system_error_text(errno).c_str());
  }
  in.attach(fd, ShownPath(path).c_str(), 0);
  in.set_note("standard input, named by variable 5");
}

void open_data_file(const Environment& environment, const char (&FNAME)[fname_length],
                    DataFile& data) {
  // path may point into data.name or into the environment's copy, so both must last as long as
  // path is used.
  trim_name(FNAME, data.name);
  data.path = data.name;
  data.exists = false;
  if (data.name[0] == '\0') return;
  data.path = redirected(environment, data.name);
  data.exists = file_may_exist(data.path);
  if (data.exists) try_open_named(data);
}

void open_data_file_for_first_read(const Environment& environment, DataFile& data) {
  // An open stream counts as the data file, so one from an earlier run must have been closed
  // before.
  if (data.stream.is_open()) return;
  if (data.exists) {
    if (!try_open_named(data)) {
      raise_failure(FailureKind::input_output, "%s: the data file cannot be opened: %s",
                    ShownPath(data.path).c_str(), system_error_text(errno).c_str());
    }
  } else {
    open_in_place(environment, data);
  }
}

void open_data_file_at(const char* path, DataFile& data) {
  // The empty name keeps try_open_named from adding a note about a variable.
  data.name[0] = '\0';
  data.path = path;
  data.exists = true;
  if (!try_open_named(data)) {
    raise_failure(FailureKind::input_output, "%s: the data file cannot be opened: %s",
                  ShownPath(path).c_str(), system_error_text(errno).c_str());
  }
}

}  // namespace dmg
