#ifndef THISTLE_VIEW_SEASON_TABLE_H_
#define THISTLE_VIEW_SEASON_TABLE_H_

#include <cstdio>

#include "view/season_trace.h"

namespace thistle {

// Writes the season as a table: the column heads, then one row per step
// 0..39 with the step's actions and the twelve levels after its tick (two
// decimals, or C99 hex floats when `exact`), the death step marked and the
// steps after it shown as not grown; then the result line. Reads the
// globals' sun levels for the listing.
void PrintSeasonTable(const SeasonTrace_t& trace, bool exact, FILE* out);

}  // namespace thistle

#endif  // THISTLE_VIEW_SEASON_TABLE_H_
