// Test double for where STRDMG tells of a collapsed storey: it records each
// storey with the statement chain active when it was told.
#pragma once

#include <vector>

#include "diagnostics/failure.h"
#include "diagnostics/statements.h"
#include "model/collapse.h"

namespace dmg::spy {

struct Collapse {
  int I;
  std::vector<Frame> chain;  // innermost first
};

class CollapseRecorder : public CollapseSink {
 public:
  explicit CollapseRecorder(const Statements& statements) : statements_(statements) {}

  void collapsed(int I) override {
    Frame chain[max_frames];
    const int depth = statements_.chain(chain, max_frames);
    collapses.push_back({I, std::vector<Frame>(chain, chain + depth)});
  }

  std::vector<Collapse> collapses;  // in the order told

 private:
  const Statements& statements_;
};

}  // namespace dmg::spy
