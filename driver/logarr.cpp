#include "driver/logarr.h"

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

// A run's dumps repeat a few values over and over (the weights five times,
// the handful of rank ratios), so each field is kept by the value's bit
// pattern in a small table and converted once.
constexpr int memo_bits = 8;

struct MemoSlot {
  std::uint32_t bits;
  bool filled;
  std::array<char, logfld_width> field;
};

MemoSlot memo[1 << memo_bits];

const char* field_of(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  MemoSlot& slot = memo[(bits * 0x9E3779B1u) >> (32 - memo_bits)];
  if (!slot.filled || slot.bits != bits) slot = MemoSlot{bits, true, LOGFLD(x)};
  return slot.field.data();
}

// One value group AAA(1..NI, J, K): a blank, then up to five fields a line;
// the group always ends its last line, so the next group starts afresh.
void write_group(Routine& frame, const Real3& aaa, int ni, int j, int k) {
  char line[max_line];
  int length = 1;
  line[0] = ' ';
  // The first index runs fastest: the group's values lie side by side, all
  // within the extents the view has checked.
  const float* values = &aaa(1, j, k);
  for (int i = 1; i <= ni; ++i) {
    std::memcpy(line + length, field_of(values[i - 1]), logfld_width);
    length += logfld_width;
    if (length == max_line && i < ni) {
      frame.at(67);
      write_log_line(line, length);
      length = 1;
    }
  }
  frame.at(67);
  write_log_line(line, length);
}

}  // namespace

void LOGARR(RealArray AAA, const int& NI, const int& NJ, const int& NK) {
  Routine frame("LOGARR", 63);
  Real3 aaa(AAA, NI, NJ, NK);
  // Trip counts are fixed when the loops start.
  const int ni = NI;
  const int nj = NJ;
  const int nk = NK;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j) write_group(frame, aaa, ni, j, k);
  }
  // The whole dump goes out in one write, so a log that may not be written
  // stops the run at its first dump.
  frame.at(67);
  flush_log();
}

}  // namespace dmg
