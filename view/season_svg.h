#ifndef THISTLE_VIEW_SEASON_SVG_H_
#define THISTLE_VIEW_SEASON_SVG_H_

#include <string>

#include "view/season_trace.h"

// The season as an SVG chart: the seven output levels against the step
// (the three controls fainter), the 22 and 80 thresholds, the acting steps
// marked and labelled, the death step if any, a legend, and the result line
// as the title. Reads the globals' sun levels for the listing.
std::string SeasonSvg(const SeasonTrace_t& trace);

#endif  // THISTLE_VIEW_SEASON_SVG_H_
