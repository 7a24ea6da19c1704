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

  struct alignas(32) Slot {
    char field[kept_width];
    std::uint32_t bits;
  };

  FieldCache();

  // The slot holding the field of x.
  const Slot& slot_of(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    Slot& slot = slots_[(bits * 0x9E3779B1u) >> (32 - slot_bits)];
    if (slot.bits != bits) fill(slot, x);
    return slot;
  }

 private:
  static constexpr int slot_bits = 8;

  static void fill(Slot& slot, float x);

  // Only the bits are set at first: a field is read after its slot is filled.
  // cppcheck-suppress uninitMemberVarPrivate
  std::array<Slot, 1 << slot_bits> slots_;
};

}  // namespace dmg
