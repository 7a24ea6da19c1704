/*
 * Turns a name of arbitrary bytes into valid UTF-8 text: well-formed sequences are copied and each
 * other byte becomes %XX. A literal '%' is encoded too, so the original bytes can be recovered.
 */
#include "dmgratio/names.h"

#include <cstddef>

namespace dmgratio {

namespace {

// The length of the valid UTF-8 sequence starting at `at`, 0 for none: the
// shortest form only, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 to E0 9F would be overlong forms, and ED A0 upwards surrogates; the four-byte limits
    // below work likewise.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before the later bytes are read, as a name may end inside a sequence.
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

void append_encoded_name(std::string& out, std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t k = 0; k < name.size();) {
    const std::size_t length = name[k] == '%' ? 0 : utf8_length(name, k);
    if (length == 0) {
      // Unsigned, so that byte E9 gives indexes 14 and 9, hence %E9.
      const auto b = static_cast<unsigned char>(name[k]);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
      // Only one byte is passed over, so E2 41 becomes %E2A, keeping the A.
      ++k;
    } else {
      out.append(name, k, length);
      k += length;
    }
  }
}

std::string encoded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  append_encoded_name(out, name);
  return out;
}

}  // namespace dmgratio
