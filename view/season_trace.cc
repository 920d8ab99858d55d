/*
 * Records a season by having GrowSeason's callback copy each plant it passes into the trace.
 */
#include "view/season_trace.h"

namespace thistle {

void TraceSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, int pass,
                 SeasonTrace_t* trace) {
  trace->pass = pass;
  trace->settings = settings;
  trace->plan = plan;
  Cthistle_state plant;
  trace->death_step = GrowSeason(settings, plan, &plant, [trace](int i, const Cthistle_state& p) {
    trace->after[i] = p;
    // With i = 7 this becomes 8, so final_plant() reads after[7].
    trace->grown = i + 1;
  });
}

}  // namespace thistle
