#ifndef THISTLE_VIEW_SEASON_TRACE_H_
#define THISTLE_VIEW_SEASON_TRACE_H_

#include "model/season.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

namespace thistle {

// One season grown step by step, as the straightforward evaluation grows it,
// with the plant after every step's tick.
struct SeasonTrace_t {
  int pass = 1;                 // 1 "No Sun", 2 "Sun High"
  SeasonSettings_t settings{};  // the pass's rule switches and sun levels
  Cgarden_steps plan;
  Cthistle_state after[kSeasonSteps];  // after[i]: the plant after step i's tick
  int grown = 0;                       // steps grown: 40, or the death step + 1
  int death_step = kSurvived;          // step after whose tick the plant died

  // The plant at the end of the season: what the result line shows.
  const Cthistle_state& final_plant() const { return after[grown - 1]; }
};

// Grows `plan` with `settings` (pass `pass`'s) and keeps every step.
void TraceSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, int pass,
                 SeasonTrace_t* trace);

}  // namespace thistle

#endif  // THISTLE_VIEW_SEASON_TRACE_H_
