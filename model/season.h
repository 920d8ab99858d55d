#ifndef THISTLE_MODEL_SEASON_H_
#define THISTLE_MODEL_SEASON_H_

#include <cstdint>

#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"

namespace thistle {

// Step after whose tick a plant died; kSurvived when it lived all season.
constexpr int kSurvived = -1;

// What a season reads of the run's settings, as a value: the rule switches
// and the two sun levels of the pass.
struct SeasonSettings_t {
  int32_t voids[kRuleCount];
  int32_t sun_open;
  int32_t sun_closed;

  SunLevels_t sun() const { return {sun_open, sun_closed}; }
  // The values the globals hold now (straightforward path).
  static SeasonSettings_t FromGlobals();
};

// The season, the one loop that grows a plant step by step: resets `plant`
// at the open sun level, then for steps 0..39 applies the step's actions and
// one full tick, calls `after_tick(i, *plant)` and stops when the plant
// dies. Returns the step of death or kSurvived.
template <typename AfterTick>
int GrowSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, Cthistle_state* plant,
               AfterTick after_tick) {
  plant->ResetWithSun(settings.sun_open);
  for (int i = 0; i < kSeasonSteps; ++i) {
    plant->Update1(&plan.step[i], settings.sun());
    plant->Step40(settings.voids);
    after_tick(i, static_cast<const Cthistle_state&>(*plant));
    if (plant->isDead()) return i;
  }
  return kSurvived;
}

// The same without looking at the steps.
int GrowSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, Cthistle_state* plant);

// The straightforward evaluation's season: the rule switches and the sun
// levels from their globals.
int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant);

}  // namespace thistle

#endif  // THISTLE_MODEL_SEASON_H_
