/*
 * Gives each distinct key its index in the caller's vector as its code, by bisection while new
 * keys rise and by a hash map from the first that breaks the order. That switch is made once, in
 * code(), and never undone; find() adds no key.
 */
#include "batch/keys.h"

#include <algorithm>

namespace batch {

void KeyCodes::reserve(std::size_t keys) {
  expected_ = keys;
  if (in_order_) {
    keys_.reserve(keys);
  } else {
    map_.reserve(keys);
  }
}

std::int64_t KeyCodes::place(std::string_view key) const {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key,
                                   [](const std::string& k, std::string_view v) { return k < v; });
  return at != keys_.end() && *at == key ? at - keys_.begin() : -1;
}

void KeyCodes::leave_order() {
  in_order_ = false;
  // Growing the map rehashes every key, each a miss in the cache.
  map_.reserve(std::max(expected_, 2 * keys_.size()));
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    map_.emplace(keys_[k], static_cast<std::int64_t>(k));
  }
}

std::int64_t KeyCodes::code(std::string_view key) {
  if (in_order_) {
    if (keys_.empty() || std::string_view(keys_.back()) < key) {
      keys_.emplace_back(key);
      return static_cast<std::int64_t>(keys_.size() - 1);
    }
    const std::int64_t at = place(key);
    if (at >= 0) return at;
    // After b and d, a new key a lands here: the map takes b as 0 and d as 1, then a gets 2.
    leave_order();
  }
  const auto [at, fresh] = map_.try_emplace(std::string(key), keys_.size());
  if (fresh) keys_.emplace_back(key);
  return at->second;
}

std::int64_t KeyCodes::find(std::string_view key) {
  if (!in_order_) {
    const auto at = map_.find(key);
    return at == map_.end() ? -1 : at->second;
  }
  // Lookups in the keys' own order need no bisection; a failed one leaves the guess as it was.
  if (next_ < keys_.size() && keys_[next_] == key) return static_cast<std::int64_t>(next_++);
  const std::int64_t at = place(key);
  if (at >= 0) next_ = static_cast<std::size_t>(at) + 1;
  return at;
}

}  // namespace batch
