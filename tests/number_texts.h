// Random texts of numbers in every form the free-form reader takes or must
// refuse. Text `index` of a run with `seed` is the same on every machine and
// for any number of threads, so a mismatch can be reproduced from the pair.
#pragma once

#include <cstdint>
#include <string_view>

namespace number_texts {

constexpr int max_text = 224;

struct Text {
  char chars[max_text];
  int length = 0;

  std::string_view view() const { return {chars, static_cast<std::size_t>(length)}; }
};

// A number as one item's text: up to 60 mantissa digits with the point
// anywhere or absent, leading zeros, signs, an exponent with E, D or Q in
// either case or the sign-only form, small, boundary, huge and tiny
// exponents, integers near the 32-bit limits, and now and then a stray
// character, a dropped or doubled one. Stray characters include those that
// end a value in a record (blank, comma, slash, ...).
Text number_text(std::uint64_t seed, std::uint64_t index);

// A value as a free-form record holds it: an optional repeat count, valid or
// not, before a number text of the same kinds, with no character that ends a
// value. A repeat count may stand alone (null values).
Text item_text(std::uint64_t seed, std::uint64_t index);

}  // namespace number_texts
