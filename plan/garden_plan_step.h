#ifndef THISTLE_PLAN_GARDEN_PLAN_STEP_H_
#define THISTLE_PLAN_GARDEN_PLAN_STEP_H_

// One step record of a plan: the gardener's w and o actions and the sun toggle.

#include <cstdint>

// The gardener's actions at one step of the season.
struct GardenPlanStep_t {
  int32_t w;  // number of w actions, 0..5
  int32_t o;  // number of o actions, 0..5
  bool s;     // toggle the sun
};

#endif  // THISTLE_PLAN_GARDEN_PLAN_STEP_H_
