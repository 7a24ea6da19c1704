// The digest a manifest gives of a table: XXH3-128, written as 32 hex digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace batch {

class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void add(std::string_view bytes);
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string digest_of(std::string_view bytes);

}  // namespace batch
