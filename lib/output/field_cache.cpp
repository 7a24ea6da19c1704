#include "output/field_cache.h"

#include <cstring>

#include "numtext/fields.h"

namespace dmg {

static_assert(FieldCache::kept_width > logfld_width);

// A slot matches only the pattern it holds, so a slot holding pattern 0 that
// 0 does not hash to is as good as empty, its field never read; the one 0
// hashes to holds its field.
FieldCache::FieldCache() : bits_{} { fill(bits_[0], fields_[0].chars, 0.0f); }

// One field in ten is converted: out of line, so that the lookup the others
// take stays a handful of instructions, with the conversion inlined into it.
[[gnu::noinline, gnu::flatten]] void FieldCache::fill(std::uint32_t& bits, char* chars, float x) {
  bits = std::bit_cast<std::uint32_t>(x);
  write_logfld(x, chars);
}

}  // namespace dmg
