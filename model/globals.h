#ifndef THISTLE_MODEL_GLOBALS_H_
#define THISTLE_MODEL_GLOBALS_H_

// Every global of the program that holds state: the plan's (plan/globals.h,
// included here), the model's and the search loop's. They belong to the
// straightforward evaluation behind --reference.
// - Written and read only by the straightforward evaluation (the serial
//   pass of --reference, which stores the pass's settings in them before it
//   starts; EvaluatePlan; the members documented as reading them) and the
//   tests of that contract, on one thread, while no worker runs.
// - No other code reads a mutable global: the search, the fast evaluator,
//   the listing, the sinks, the views and the checkpoint take the run's and
//   the pass's settings as values (search/settings.h).

#include <cstdint>

#include "model/thistle_state.h"
#include "plan/globals.h"

// The one plant the straightforward evaluation grows.
extern Cthistle_state thistle_state;

// Rule switches, by rule number; a rule fires only when its entry is
// nonzero (all 1 at start).
extern int32_t DailyVoids[25];

// Result keys already reported by isMatch; nonzero means reported. Only
// the first kResultKeyCount entries are ever used. The search keeps its
// own, as part of its state.
extern unsigned char g_hashtable[16384];
static_assert(thistle::kResultKeyCount <= 16384, "every key has an entry");

// The straightforward search loop's stride: sequence advances after the
// current evaluation (1 at start), and its largest value, the roughness
// (22 at start).
extern int32_t g_skiprun;
extern int32_t g_skiprunMAX;

#endif  // THISTLE_MODEL_GLOBALS_H_
