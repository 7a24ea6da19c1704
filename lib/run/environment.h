// The environment a run's names are looked up in: a copy taken when the run's
// context is made, so that nothing reads the process's environment while a
// run is going on (and another thread may change it).
#pragma once

#include <string>

namespace dmg {

class Environment {
 public:
  Environment() = default;  // no variable set
  // Copies `entries`, "NAME=value" texts ending with a null pointer (environ's
  // shape); a null `entries` is an empty environment.
  explicit Environment(const char* const* entries);

  // The value of a variable named like `name`, letters compared without
  // regard to case, or nullptr when none is set.
  const char* path(const char* name) const;

 private:
  std::string entries_;  // each entry followed by its NUL
};

}  // namespace dmg
