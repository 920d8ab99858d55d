#ifndef THISTLE_SEARCH_SETTINGS_H_
#define THISTLE_SEARCH_SETTINGS_H_

#include <cstdint>
#include <vector>

#include "model/season.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"

namespace thistle {

// The values of a setup file, in the order of its lines (as the echo and
// the checkpoint record them): the switches of the transfer rules
// kFirstSwitchedRule.. in rule order, then the roughness and the length;
// the lines' indices from 0.
constexpr int kSwitchLines = 21;
constexpr int kFirstSwitchedRule = 2;
constexpr int kRoughnessLine = kSwitchLines;
constexpr int kLengthLine = kSwitchLines + 1;
constexpr int kSetupLines = kSwitchLines + 2;

// The run's settings, as the setup file gives them: one value, fixed for the
// whole run, from the setup reader to every pass.
struct RunSettings_t {
  int32_t voids[kRuleCount];  // rule switches by rule number; nonzero fires
  int32_t roughness;          // largest stride
  int32_t length;             // movable actions of the plan sequence
};

// The setup file's values as written in it, line by line: what the echo
// prints and a checkpoint records (driver/setup reads them).
struct SetupValues_t {
  int32_t value[kSetupLines] = {};

  std::vector<int32_t> lines() const { return {value, value + kSetupLines}; }
  std::vector<int32_t> switches() const { return {value, value + kSwitchLines}; }
  int32_t roughness() const { return value[kRoughnessLine]; }
  int32_t length() const { return value[kLengthLine]; }

  // The run's settings the values give: each line's switch on its rule, the
  // decays always on.
  RunSettings_t Settings() const {
    RunSettings_t run;
    for (int32_t& v : run.voids) v = 1;
    for (int i = 0; i < kSwitchLines; ++i) run.voids[kFirstSwitchedRule + i] = value[i];
    run.roughness = roughness();
    run.length = length();
    return run;
  }
};

// The settings of one pass: the run's, with the pass's sun levels and what
// follows from them. Built once per pass on the thread that runs the search
// and handed, immutable, to everything a worker runs.
struct PassSettings_t {
  int pass;                 // 1 or 2
  SeasonSettings_t season;  // rule switches and sun levels
  int32_t roughness;        // largest stride
  int32_t digits;           // sequence digits (SequenceDigits of the length)
  bool sun;                 // the sequence's mode: the open level is not 0
  long double calls;        // sequence advances in the whole pass

  PassSettings_t(const RunSettings_t& run, int pass_number)
      : pass(pass_number), roughness(run.roughness), digits(SequenceDigits(run.length)) {
    for (int r = 0; r < kRuleCount; ++r) season.voids[r] = run.voids[r];
    season.sun_open = Pass(pass).open_level;
    season.sun_closed = Pass(pass).closed_level;
    sun = season.sun_open != 0;
    calls = SequenceCalls(sun, digits);
  }
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_SETTINGS_H_
