// Free-form lines to standard output (or to the file variable 6 names, which
// the driver looks up).
// Lines are held in a buffer and written out when it fills and at the end.
#pragma once

#include <cstdint>
#include <string>

#include "output/writer.h"

namespace dmg {

struct OutItem {
  enum Kind { text, integer, real } kind;
  const char* chars;  // text: its characters, length given
  int length;
  std::int32_t i;
  float x;
};

inline OutItem text_item(const char* chars, int length) {
  return {OutItem::text, chars, length, 0, 0};
}
inline OutItem integer_item(std::int32_t i) { return {OutItem::integer, nullptr, 0, i, 0}; }
inline OutItem real_item(float x) { return {OutItem::real, nullptr, 0, 0, x}; }

// Where a run's lines go: the first line decides between the file named by
// variable 6, created or emptied then, and the standard output it is given.
class OutputLines {
 public:
  // `path`: the file variable 6 names, or nullptr where it names none; it
  // must stay valid until the run ends. `standard_output`: the caller's
  // descriptor, or its text when `text` is set.
  void start(const char* path, int standard_output, std::string* text);

  void append(const char* chars, int length);
  // End of the run: writes out what is buffered and closes a file named by
  // variable 6; a failure raises the input/output failure.
  void finish();
  // For the failure report: writes out what is buffered and closes a file
  // named by variable 6, without raising.
  void close_quietly();

 private:
  void choose_target();
  void flush();

  const char* path_ = nullptr;
  int standard_output_ = 1;
  std::string* text_ = nullptr;
  ByteTarget target_;
  const char* target_name_ = "standard output";
  // Its bytes are left unset until written.
  // cppcheck-suppress uninitMemberVarPrivate
  BufferedWriter buffer_;
};

void FRLINE(OutputLines& lines, const OutItem* items, int count);

}  // namespace dmg
