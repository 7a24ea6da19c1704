/*
 * Keeps all entries in one string, each ended by a NUL, which the constructor fills and path()
 * walks from the front, so the first matching entry wins.
 */
#include "run/environment.h"

#include <cstring>

namespace dmg {

namespace {

// Stops at the first difference, so an entry shorter than name ends the comparison at its NUL.
bool same_name_ignoring_case(const char* name, const char* entry, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(entry[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

Environment::Environment(const char* const* entries) {
  std::size_t size = 0;
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    size += std::strlen(*entry) + 1;
  }
  entries_.reserve(size);
  for (; entries != nullptr && *entries != nullptr; ++entries) {
    entries_.append(*entries);
    entries_.push_back('\0');
  }
}

const char* Environment::path(const char* name) const {
  const std::size_t length = std::strlen(name);
  // No variable's name is empty or holds '=': "a=b" must not match a=b=c.
  if (length == 0 || std::strchr(name, '=') != nullptr) return nullptr;
  const char* const end = entries_.data() + entries_.size();
  for (const char* entry = entries_.data(); entry < end; entry += std::strlen(entry) + 1) {
    // The '=' must follow directly: "5" does not match "50=x". For "5=" the result is an empty
    // text, not nullptr. The pointer leads into entries_ and lasts only as long as this object.
    if (same_name_ignoring_case(name, entry, length) && entry[length] == '=') {
      return entry + length + 1;
    }
  }
  return nullptr;
}

}  // namespace dmg
