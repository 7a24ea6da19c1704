// A second, plain way to read the numbers of the free-form input: a hand
// check of the written form, then the C library's strtod or strtoll on a
// normalised copy, then the range rules. Shares nothing with
// driver/numtext.cpp or driver/frread.cpp; it exists only to check them.
#pragma once

#include <cstdint>
#include <string_view>

namespace reference {

enum class Outcome { ok, invalid, overflow, wrong_kind, null_values };

struct Real {
  Outcome outcome;
  float value;  // when ok
};

struct Integer {
  Outcome outcome;
  std::int32_t value;  // when ok
};

Real real(std::string_view text);
Integer integer(std::string_view text);

// One value of a free-form record, with a repeat count or without: what a
// read stores from it and into how many items. `text` holds no character
// that ends a value (blank, tab, comma, slash, right parenthesis).
struct Item {
  Outcome outcome;
  long long repeat;      // items served: 1 without a repeat count
  float real;            // real item, when ok
  std::int32_t integer;  // integer item, when ok
};

Item real_item(std::string_view text);
Item integer_item(std::string_view text);

}  // namespace reference
