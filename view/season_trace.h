#ifndef THISTLE_VIEW_SEASON_TRACE_H_
#define THISTLE_VIEW_SEASON_TRACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "model/season.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

// One season grown step by step, as the straightforward evaluation grows it,
// with the plant after every step's tick.
struct SeasonTrace_t {
  int pass = 1;                         // 1 "No Sun", 2 "Sun High"
  Cgarden_steps plan;
  Cthistle_state after[kSeasonSteps];   // after[i]: the plant after step i's tick
  int grown = 0;                        // steps grown: 40, or the death step + 1
  int death_step = kSurvived;           // step after whose tick the plant died

  // The plant at the end of the season: what the result line shows.
  const Cthistle_state& final_plant() const { return after[grown - 1]; }
};

// Grows `plan` and keeps every step. Reads the rule switches and the sun
// levels from their globals, as GrowSeason does; `pass` is only recorded.
void TraceSeason(const Cgarden_steps& plan, int pass, SeasonTrace_t* trace);

// A step the listing shows: step 0 and every step that acts.
struct ActingStep_t {
  int step;
  int32_t w;
  int32_t o;
  bool toggle;
  int32_t sun;        // the sun level in force after the step's actions
  std::string token;  // as listed after "tSTEP:", e.g. "w2o3s33"
};

// The steps of `plan` that its listing shows, with the globals' sun levels.
std::vector<ActingStep_t> ActingSteps(const Cgarden_steps& plan);

// The level pattern of `plant` ("A~B+C-F+N-P-T-") and the listing of `plan`
// ("t0:w2o3s33  t38:w4s99"), without the blanks that follow them on a
// result line; the listing reads the globals' sun levels.
std::string PatternText(const Cthistle_state& plant);
std::string ListingText(const Cgarden_steps& plan);

// The result line, exactly as the search prints it, line break included.
std::string ResultLineText(const Cthistle_state& plant, const Cgarden_steps& plan);

#endif  // THISTLE_VIEW_SEASON_TRACE_H_
