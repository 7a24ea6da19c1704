#include "output/logarr.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "numtext/fields.h"

namespace dmg {

namespace {

constexpr int fields_per_line = 5;
constexpr int max_line = 1 + fields_per_line * logfld_width;
static_assert(max_line <= Log::max_line);

// One log line of `count` (1..5) fields, built in the log's own buffer. Each
// kept field is copied whole; its spare byte lands where the next field or
// the line end goes. Neighbours are often equal (an element's rank ratios):
// such a field is the one before, without a lookup.
void write_line(Log& log, const float* values, int count) {
  FieldCache& fields = log.fields();
  char* line = log.line_room();
  line[0] = ' ';
  const char* field = fields.field_of(values[0]);
  std::memcpy(line + 1, field, FieldCache::kept_width);
  char* out = line + 1;
  for (int i = 1; i < count; ++i) {
    out += logfld_width;
    if (std::bit_cast<std::uint32_t>(values[i]) != std::bit_cast<std::uint32_t>(values[i - 1])) {
      field = fields.field_of(values[i]);
    }
    std::memcpy(out, field, FieldCache::kept_width);
  }
  log.end_line(1 + count * logfld_width);
}

// One value group AAA(1..NI, J, K): a blank, then up to five fields a line;
// the group always ends its last line, so the next group starts afresh.
void write_group(Log& log, const Real3& aaa, int ni, int j, int k) {
  // The first index runs fastest: the group's values lie side by side, all
  // within the extents the view has checked.
  const float* values = &aaa(1, j, k);
  int rest = ni;
  for (; rest > fields_per_line; rest -= fields_per_line) {
    write_line(log, values, fields_per_line);
    values += fields_per_line;
  }
  write_line(log, values, rest);
}

}  // namespace

void LOGARR(Statements& run, Log& log, RealArray AAA, const int& NI, const int& NJ, const int& NK) {
  Routine frame(run, "LOGARR", 63);
  const Real3 aaa(AAA, NI, NJ, NK);
  // Trip counts are fixed when the loops start.
  const int ni = NI;
  const int nj = NJ;
  const int nk = NK;
  // Statement 67 reads the values and writes the lines, down to the dump's
  // one write: the whole dump goes out at once, so a log that may not be
  // written stops the run at its first dump.
  frame.at(67);
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j) write_group(log, aaa, ni, j, k);
  }
  log.flush();
}

}  // namespace dmg
