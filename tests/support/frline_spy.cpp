/*
 * Takes the place of the line writer: FRLINE copies its items and the active statement chain into
 * one static list, which lines() exposes and clear() empties, and the two closing functions do
 * nothing.
 */
#include "frline_spy.h"

#include "driver/statements.h"

namespace dmg {

namespace spy {

std::vector<Line>& lines() {
  static std::vector<Line> recorded;
  return recorded;
}

void clear() { lines().clear(); }

}  // namespace spy

void FRLINE(const OutItem* items, int count) {
  spy::Line line;
  for (int k = 0; k < count; ++k) {
    const OutItem& item = items[k];
    // The characters and length are read only for text items; others record an empty string.
    std::string text = item.kind == OutItem::text ? std::string(item.chars, item.length) : "";
    line.items.push_back({item.kind, text, item.i, item.x});
  }
  Frame chain[max_frames];
  const int depth = snapshot_statements(chain, max_frames);
  line.chain.assign(chain, chain + depth);
  spy::lines().push_back(line);
}

void finish_output() {}

void close_output_quietly() {}

}  // namespace dmg
