#include "driver/logarr.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "driver/fields.h"
#include "driver/logfile.h"
#include "driver/statements.h"

namespace dmg {

namespace {

constexpr int fields_per_line = 5;
constexpr int max_line = 1 + fields_per_line * logfld_width;
static_assert(max_line <= max_log_line);

// A run's dumps repeat a few values over and over (the weights five times,
// the handful of rank ratios), so each field is kept by the value's bit
// pattern in a small table and converted once. A field is kept in 16 bytes
// so that it is copied in one move; the spare byte lands where the next field
// or the line end is written next. A slot is 32 bytes, found with one shift.
constexpr int memo_bits = 8;
constexpr int kept_width = 16;
static_assert(kept_width > logfld_width);

struct alignas(32) MemoSlot {
  char field[kept_width];
  std::uint32_t bits;
};

using Memo = std::array<MemoSlot, 1 << memo_bits>;

// Every slot starts as the field of +0.0, bit pattern 0: a slot matches only
// the pattern it holds, so one that 0 does not hash to is as good as empty.
constexpr Memo zero_memo() {
  Memo zeros{};
  for (MemoSlot& slot : zeros) {
    for (int i = 0; i < logfld_width; ++i) slot.field[i] = "  0.0000000E+00"[i];
  }
  return zeros;
}

constinit Memo memo = zero_memo();

// One field in ten is converted: out of line, so that the lookup the others
// take stays a handful of instructions, and with the whole conversion inlined
// into it, so that the conversion makes no calls of its own.
[[gnu::noinline, gnu::flatten]] void fill_slot(MemoSlot& slot, float x) {
  slot.bits = std::bit_cast<std::uint32_t>(x);
  write_logfld(x, slot.field);
}

// The kept field of x.
const MemoSlot& slot_of(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  MemoSlot& slot = memo[(bits * 0x9E3779B1u) >> (32 - memo_bits)];
  if (slot.bits != bits) fill_slot(slot, x);
  return slot;
}

// One log line of `count` (1..5) fields, built in the log's own buffer.
// Neighbours are often equal (an element's rank ratios): such a field is
// taken from the slot of the one before, without a lookup.
void write_line(const float* values, int count) {
  char* line = log_line_room();
  line[0] = ' ';
  const MemoSlot* slot = &slot_of(values[0]);
  std::memcpy(line + 1, slot->field, kept_width);
  char* out = line + 1;
  for (int i = 1; i < count; ++i) {
    out += logfld_width;
    if (std::bit_cast<std::uint32_t>(values[i]) != slot->bits) slot = &slot_of(values[i]);
    std::memcpy(out, slot->field, kept_width);
  }
  end_log_line(1 + count * logfld_width);
}

// One value group AAA(1..NI, J, K): a blank, then up to five fields a line;
// the group always ends its last line, so the next group starts afresh.
void write_group(const Real3& aaa, int ni, int j, int k) {
  // The first index runs fastest: the group's values lie side by side, all
  // within the extents the view has checked.
  const float* values = &aaa(1, j, k);
  int rest = ni;
  for (; rest > fields_per_line; rest -= fields_per_line) {
    write_line(values, fields_per_line);
    values += fields_per_line;
  }
  write_line(values, rest);
}

// Out of line, on a copy of the view of its own that no line store can
// reach, so that the loops over groups, lines and fields keep their values in
// registers.
[[gnu::noinline]] void write_groups(const Real3& view, int ni, int nj, int nk) {
  const Real3 aaa = view;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j) write_group(aaa, ni, j, k);
  }
}

}  // namespace

void LOGARR(RealArray AAA, const int& NI, const int& NJ, const int& NK) {
  Routine frame("LOGARR", 63);
  Real3 aaa(AAA, NI, NJ, NK);
  // Trip counts are fixed when the loops start.
  const int ni = NI;
  const int nj = NJ;
  const int nk = NK;
  // Statement 67 reads the values and writes the lines, down to the dump's
  // one write: the whole dump goes out at once, so a log that may not be
  // written stops the run at its first dump.
  frame.at(67);
  write_groups(aaa, ni, nj, nk);
  flush_log();
}

}  // namespace dmg
