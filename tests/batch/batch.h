// The batch binary run in a fresh temporary directory.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace dmg::batchtest {

class BatchBox : public e2e::Sandbox {
 public:
  BatchBox() : Sandbox(DMGRATIO_BATCH_BINARY) {}
  e2e::Outcome batch(const std::vector<std::string>& args, const std::string& input = "") const {
    return run(input, {}, args);
  }
};

// Standard error holding only the summary line for these counts.
inline bool summary_only(const std::string& err, int buildings, int ok) {
  const std::regex line("dmgratio-batch: " + std::to_string(buildings) + " buildings, " +
                        std::to_string(ok) + " ok, " + std::to_string(buildings - ok) +
                        " with a diagnostic, [0-9]+\\.[0-9][0-9] s\n");
  return std::regex_match(err, line);
}

inline const char* header =
    "file,status,result,ratio,collapsed_storeys,code,statements,message,hints\n";

}  // namespace dmg::batchtest
