// Fixed-width text of numbers, for free-form lines and for the log. Pure:
// value in, text out.
#pragma once

#include <array>
#include <cstdint>

namespace dmg {

constexpr int frreal_width = 16;
constexpr int frint_width = 12;
constexpr int logfld_width = 15;

std::array<char, frreal_width> FRREAL(float x);
// FRREAL's field written at out[0..15], for a caller that keeps it in place
// (a field built apart and then copied costs a stall on its reload).
void write_frreal(float x, char* out);
// FRREAL by way of the exact decimal expansion for every value: the plain
// path that FRREAL's direct writing of the common magnitudes is tested
// against.
std::array<char, frreal_width> frreal_reference(float x);
std::array<char, frint_width> FRINT(std::int32_t i);
std::array<char, logfld_width> LOGFLD(float x);

// LOGFLD's field written at out[0..14], for a caller that keeps it in place.
void write_logfld(float x, char* out);

}  // namespace dmg
