#ifndef THISTLE_SEARCH_SERIAL_PASS_H_
#define THISTLE_SEARCH_SERIAL_PASS_H_

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "search/pass_run.h"

// One pass evaluated plan by plan exactly as written down, on the globals
// (model/globals.h): stores the pass's settings and the cursor in them, then
// steps the plan in garden_steps by the stride in g_skiprun, growing
// thistle_state through the 25 rules with the switches and sun levels they
// hold. Goes on from the run's state and leaves it (and the globals) where
// it stopped. Returns false when stopped early.
bool RunPassReference(PassRun* run);

// One pass with the fast season on the calling thread, from the run's state
// to where it stops. Returns false when stopped early.
bool RunPassFast(PassRun* run, const FastSeason& season, SeasonMemo* memo, LeadTable* leads);

#endif  // THISTLE_SEARCH_SERIAL_PASS_H_
