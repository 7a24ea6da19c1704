// Free-form lines to standard output (or to the file named by variable 6).
// Lines are held in a buffer and written out when it fills and at the end.
#pragma once

#include <cstdint>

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

void FRLINE(const OutItem* items, int count);

// End of the run: writes out what is buffered and closes a file named by
// variable 6; a failure raises the input/output failure.
void finish_output();

// For the failure report: writes out what is buffered and closes a file named
// by variable 6, without raising.
void close_output_quietly();

}  // namespace dmg
