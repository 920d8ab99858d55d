#ifndef THISTLE_VIEW_SEASON_SVG_H_
#define THISTLE_VIEW_SEASON_SVG_H_

#include <string>

#include "model/tick_rules.h"
#include "view/season_trace.h"

// The chart's canvas and plot area, in pixels, and the level at its top.
struct SeasonChart_t {
  double width, height, left, right, top, bottom, max_level;
};
inline constexpr SeasonChart_t kSeasonChart = {960, 560, 60, 800,
                                               120, 500, 105};  // room above the cap of 99.99

// The series drawn, in the legend's order: the outputs strong, the
// controls faint and dashed. The report page draws its charts from this.
struct SeasonSeries_t {
  Level_t level;
  const char* legend;
  const char* color;
  const char* dashes;  // nullptr: a solid line
};
inline constexpr int kSeasonSeriesCount = 10;
inline constexpr SeasonSeries_t kSeasonSeries[kSeasonSeriesCount] = {
    {kA, "A", "#1f77b4", nullptr},          {kB, "B", "#ff7f0e", nullptr},
    {kC, "C", "#2ca02c", nullptr},          {kF, "F", "#d62728", nullptr},
    {kN, "N", "#9467bd", nullptr},          {kP, "P", "#8c564b", nullptr},
    {kT, "T", "#e377c2", nullptr},          {kWLevel, "w level", "#17becf", "5 3"},
    {kOLevel, "o level", "#bcbd22", "9 3"}, {kSunLevel, "sun", "#7f7f7f", "2 2"},
};

// The season as an SVG chart: the seven output levels against the step
// (the three controls fainter), the 22 and 80 thresholds, the acting steps
// marked and labelled, the death step if any, a legend, and the result line
// as the title. Reads the globals' sun levels for the listing.
std::string SeasonSvg(const SeasonTrace_t& trace);

#endif  // THISTLE_VIEW_SEASON_SVG_H_
