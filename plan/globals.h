#ifndef THISTLE_PLAN_GLOBALS_H_
#define THISTLE_PLAN_GLOBALS_H_

// The plan's globals of the straightforward evaluation (behind --reference);
// model/globals.h holds the model's and the search loop's.
// - Written and read only by the straightforward evaluation (the serial
//   pass of --reference, EvaluatePlan, the members that read them:
//   Cgarden_steps::Print(FILE*), NextSeq_d, NextSeqBy(n)) and the tests of
//   that contract, on one thread, while no worker runs.
// - No other code reads a mutable global: the search, the fast evaluator,
//   the listing, the sinks, the views and the checkpoint take the run's and
//   the pass's settings as values (search/settings.h).

#include <cstdint>

#include "plan/garden_steps.h"

// The sun levels in force: while the sun is open and while it is closed
// (both 0 at start; 0 and 0 in the first pass, 99 and 33 in the second).
extern int32_t g_SunOpenLevel;
extern int32_t g_SunClosedLevel;

// The plan the straightforward pass steps through the sequence.
extern Cgarden_steps garden_steps;

// Number of sequence digits: the setup's length + 1 (5 at start).
extern int32_t g_Search_Length;

#endif  // THISTLE_PLAN_GLOBALS_H_
