#ifndef THISTLE_SEARCH_SETTINGS_H_
#define THISTLE_SEARCH_SETTINGS_H_

#include <cstdint>

#include "model/season.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"

// What a search reads of the setup, as a value fixed for the whole run.
struct RunSettings_t {
  int32_t voids[kRuleCount];  // rule switches, as DailyVoids
  int32_t stride_cap;         // largest stride (the roughness)
  int32_t length;             // sequence digits: setup length + 1
};

// The settings of one pass: the run's, with the pass's sun levels and what
// follows from them. Built once per pass on the thread that runs the search
// and handed, immutable, to everything a worker runs.
struct PassSettings_t {
  int pass;                 // 1 or 2
  SeasonSettings_t season;  // rule switches and sun levels
  int32_t stride_cap;
  int32_t length;
  bool sun;                 // the sequence's mode: the open level is not 0
  long double calls;        // sequence advances in the whole pass

  PassSettings_t(const RunSettings_t& run, int pass_number)
      : pass(pass_number), stride_cap(run.stride_cap), length(run.length) {
    for (int r = 0; r < kRuleCount; ++r) season.voids[r] = run.voids[r];
    season.sun_open = Pass(pass).open_level;
    season.sun_closed = Pass(pass).closed_level;
    sun = season.sun_open != 0;
    calls = SequenceCalls(sun, length);
  }
};

#endif  // THISTLE_SEARCH_SETTINGS_H_
