// Whether any hint about a building's values applies, found with no text
// made: the portfolio engine asks it of every building it assesses and puts
// hints into words (hint_texts) only for the few that have one.
#pragma once

namespace dmg {

// `ratio` null when there is no assessment; `complete_reads` as hint_texts
// takes it.
bool any_value_hint(const float* heights, const float* areas, const float* weights, int n,
                    const float* ratio, int complete_reads);

}  // namespace dmg
