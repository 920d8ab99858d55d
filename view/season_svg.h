#ifndef THISTLE_VIEW_SEASON_SVG_H_
#define THISTLE_VIEW_SEASON_SVG_H_

#include <string>

#include "model/tick_rules.h"
#include "view/season_trace.h"

namespace thistle {

// The chart's canvas and plot area, in pixels, and the level at its top.
struct SeasonChart_t {
  double width, height, left, right, top, bottom, max_level;
};
inline constexpr SeasonChart_t kSeasonChart = {960, 560, 60, 800,
                                               120, 500, 105};  // room above the cap of 99.99

// The series drawn, in the key's order: the outputs strong, each with a
// marker of its own shape along its line, the controls faint and each with
// a dash pattern of its own, so that the series tell apart without their
// colours too (in grey, for a colour-blind reader). The outputs' colours are
// the Okabe-Ito set, which colour-blind readers tell apart. The report page
// draws its charts from this.
struct SeasonSeries_t {
  Level_t level;
  const char* legend;
  const char* color;
  const char* dashes;  // nullptr: a solid line
  const char* marker;  // the marker's outline (SVG path) about a radius of 1; nullptr: none
};
inline constexpr int kSeasonSeriesCount = 10;
inline constexpr int kSeasonOutputCount = 7;  // the first seven series are the outputs
inline constexpr SeasonSeries_t kSeasonSeries[kSeasonSeriesCount] = {
    {kA, "A", "#0072b2", nullptr, "M1,0A1,1 0 1 1-1,0A1,1 0 1 1 1,0Z"},  // circle
    {kB, "B", "#e69f00", nullptr, "M-.85,-.85H.85V.85H-.85Z"},           // square
    {kC, "C", "#009e73", nullptr, "M0,-1.15L1.05,.75H-1.05Z"},           // triangle
    {kF, "F", "#d55e00", nullptr, "M0,-1.25L1,0 0,1.25-1,0Z"},           // diamond
    {kN, "N", "#cc79a7", nullptr, "M0,1.15L1.05,-.75H-1.05Z"},           // triangle down
    {kP, "P", "#56b4e9", nullptr, "M-.35,-1H.35V-.35H1V.35H.35V1H-.35V.35H-1V-.35H-.35Z"},  // plus
    {kT, "T", "#000000", nullptr,
     "M-1,-.55L-.55,-1 0,-.45 .55,-1 1,-.55 .45,0 1,.55 .55,1 0,.45-.55,1-1,.55-.45,0Z"},  // cross
    {kWLevel, "w level", "#17becf", "5 3", nullptr},
    {kOLevel, "o level", "#bcbd22", "9 3", nullptr},
    {kSunLevel, "sun", "#7f7f7f", "2 2", nullptr},
};

// Which steps carry an output's markers: output k's at the steps s with
// s % (kSeasonOutputCount * spacing) == k * spacing, so that markers of two
// outputs never fall on one step and lines that lie on top of each other
// still show each marker.
inline constexpr bool MarkerAt(int output, int step, int spacing) {
  return step % (kSeasonOutputCount * spacing) == output * spacing;
}

// The season as an SVG chart: the seven output levels against the step
// (the three controls fainter), the 22 and 80 thresholds, the acting steps
// marked and labelled, the death step if any, a key, and the result line as
// the title. Reads the globals' sun levels for the listing.
std::string SeasonSvg(const SeasonTrace_t& trace);

}  // namespace thistle

#endif  // THISTLE_VIEW_SEASON_SVG_H_
