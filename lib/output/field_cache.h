// The log fields of values already written. A run's dumps repeat a few values
// over and over (the weights five times, the handful of rank ratios), so each
// field is kept by the value's bit pattern and converted once.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace dmg {

class FieldCache {
 public:
  // A field is kept in 16 bytes so that it is copied in one move: the 15
  // characters of the field and one spare byte.
  static constexpr int kept_width = 16;

  FieldCache();

  // The kept field of x: its 15 characters and a spare byte. Each slot's
  // field has an address of its own.
  const char* field_of(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t slot = (bits * 0x9E3779B1u) >> (32 - slot_bits);
    if (bits_[slot] != bits) fill(bits_[slot], fields_[slot].chars, x);
    return fields_[slot].chars;
  }

 private:
  static constexpr int slot_bits = 8;
  static constexpr int slots = 1 << slot_bits;

  struct alignas(kept_width) Field {
    char chars[kept_width];
  };

  static void fill(std::uint32_t& bits, char* chars, float x);

  // The patterns apart from the fields, so that a new cache clears 1 KiB
  // rather than every field (a context is made for every command run).
  std::array<std::uint32_t, slots> bits_;
  // Only read once their slot is filled.
  // cppcheck-suppress uninitMemberVarPrivate
  std::array<Field, slots> fields_;
};

}  // namespace dmg
