// Test double for the line writer: FRLINE records each line in memory, with
// the statement chain active when it was written, instead of writing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/failure.h"
#include "driver/frline.h"

namespace dmg::spy {

struct Item {
  OutItem::Kind kind;
  std::string text;
  std::int32_t i;
  float x;
};

struct Line {
  std::vector<Item> items;
  std::vector<Frame> chain;  // innermost first
};

// Every line FRLINE was given since the last clear().
std::vector<Line>& lines();
void clear();

}  // namespace dmg::spy
