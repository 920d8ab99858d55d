#ifndef THISTLE_DRIVER_EVALUATE_H_
#define THISTLE_DRIVER_EVALUATE_H_

#include <cstdio>

#include "model/season.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

namespace thistle {

// The straightforward evaluation of one plan: grows garden_steps on
// thistle_state with the rule switches and sun levels of the globals
// (model/globals.h), checking the result against g_hashtable; a new result
// is written to `out`. Returns whether it was new.
bool EvaluatePlan(FILE* out = stdout);

}  // namespace thistle

#endif  // THISTLE_DRIVER_EVALUATE_H_
