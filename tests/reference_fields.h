// A second, slow and obviously correct way to the same fields: the C library's
// exact decimal expansion, cut and rounded half-up as a digit string. Shares
// nothing with driver/decimal.cpp; it exists only to check it.
#pragma once

#include <array>

namespace reference {

std::array<char, 16> frreal(float x);
std::array<char, 15> logfld(float x);

}  // namespace reference
