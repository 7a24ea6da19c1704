// The buildings of a table, coded from 0 in order of first appearance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace batch {

// Texts' codes, looked up by a text without making a string of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using TextCodes = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

class KeyCodes {
 public:
  // `keys` receives each new key, its code its place there.
  explicit KeyCodes(std::vector<std::string>& keys) : keys_(keys) {}

  // Room for about `keys` buildings.
  void reserve(std::size_t keys);
  // The code of `key`, a new one when it is new.
  std::int64_t code(std::string_view key);
  // The code of `key`, or -1 when it has none.
  std::int64_t find(std::string_view key);

 private:
  // A key's place among keys in increasing order, or -1.
  std::int64_t place(std::string_view key) const;
  void leave_order();

  std::vector<std::string>& keys_;
  // While the keys come in increasing order, as a sorted export gives them,
  // a new key is told by the last one and found by bisection, each a look at
  // memory in order; the map, whose every look is a miss in the cache at
  // this size, is built at the first key out of order.
  bool in_order_ = true;
  std::size_t next_ = 0;  // find's first guess: the key after the one found last
  std::size_t expected_ = 0;
  TextCodes map_;
};

}  // namespace batch
