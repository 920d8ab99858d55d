#ifndef THISTLE_MODEL_TICK_RULES_H_
#define THISTLE_MODEL_TICK_RULES_H_

#include "model/thistle_state.h"

// The twelve float levels of a plant, in field order.
enum Level_t {
  kFeed0, kFeed1, kWLevel, kOLevel, kSunLevel,
  kA, kB, kC, kF, kN, kP, kT,
  kLevelCount,
  kNoLevel = -1
};

// Field of Cthistle_state holding each level.
extern float Cthistle_state::* const g_level_field[kLevelCount];

// One rule of the tick: when the condition holds and the rule is not voided,
// take up to 10 units from source and give amount * factor * 0.1 to target.
struct TickRule_t {
  Level_t control;   // level the condition reads; kNoLevel: always fires
  char comparison;   // '<' or '>', strict
  float threshold;
  Level_t source;
  Level_t target;    // kNoLevel: the amount taken is discarded
  double factor;

  // The 3.33 product is rounded to float before it is added.
  bool RoundsToFloat() const { return factor == 3.33; }
  // Whether the condition holds for the given control level.
  bool Holds(float level) const {
    if (control == kNoLevel) return true;
    return comparison == '<' ? level < threshold : level > threshold;
  }
};

constexpr int kRuleCount = 25;

// The rules in the order a tick applies them.
extern const TickRule_t g_tick_rules[kRuleCount];

#endif  // THISTLE_MODEL_TICK_RULES_H_
