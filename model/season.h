#ifndef THISTLE_MODEL_SEASON_H_
#define THISTLE_MODEL_SEASON_H_

#include <cstdint>
#include <cstdio>

#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/garden_steps.h"

// Step after whose tick a plant died; kSurvived when it lived all season.
constexpr int kSurvived = -1;

// The straightforward season: resets `plant`, then for steps 0..39 applies
// the step's actions and one full tick, stopping when the plant dies.
// Returns the step of death or kSurvived. Reads the rule switches and the
// sun levels from their globals.
int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant);

// Writes one result line: the level pattern, a space, the plan listing and a
// line break, then flushes.
void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan, FILE* out);

// What a season reads of the run's settings, as a value: the rule switches
// and the two sun levels. Threads other than the one that owns the globals
// read these instead.
struct SeasonSettings_t {
  int32_t voids[kRuleCount];
  int32_t sun_open;
  int32_t sun_closed;

  // The values the globals hold now.
  static SeasonSettings_t FromGlobals();
};

#endif  // THISTLE_MODEL_SEASON_H_
