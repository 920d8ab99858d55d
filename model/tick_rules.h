#ifndef THISTLE_MODEL_TICK_RULES_H_
#define THISTLE_MODEL_TICK_RULES_H_

#include "model/thistle_state.h"

namespace thistle {

// The twelve float levels of a plant, in field order.
enum Level_t {
  kFeed0,
  kFeed1,
  kWLevel,
  kOLevel,
  kSunLevel,
  kA,
  kB,
  kC,
  kF,
  kN,
  kP,
  kT,
  kLevelCount,
  kNoLevel = -1
};

// Field of Cthistle_state holding each level.
extern float Cthistle_state::*const g_level_field[kLevelCount];

// One rule of the tick: when the condition holds and the rule is not voided,
// take up to 10 units from source and give amount * factor * 0.1 to target.
struct TickRule_t {
  Level_t control;  // level the condition reads; kNoLevel: always fires
  char comparison;  // '<' or '>', strict
  float threshold;
  Level_t source;
  Level_t target;  // kNoLevel: the amount taken is discarded
  double factor;

  // The 3.33 product is rounded to float before it is added.
  constexpr bool RoundsToFloat() const { return factor == 3.33; }
  // Whether the condition holds for the given control level.
  constexpr bool Holds(float level) const {
    if (control == kNoLevel) return true;
    return comparison == '<' ? level < threshold : level > threshold;
  }
};

constexpr int kRuleCount = 25;

// The rules in the order a tick applies them.
// clang-format off
inline constexpr TickRule_t g_tick_rules[kRuleCount] = {
    // rule  condition              source     target    factor
    /*  0 */ {kNoLevel,  ' ',  0, kFeed1,   kNoLevel, 0},
    /*  1 */ {kNoLevel,  ' ',  0, kFeed0,   kNoLevel, 0},
    /*  2 */ {kWLevel,   '>', 79, kFeed0,   kA,       3.33},
    /*  3 */ {kOLevel,   '<', 49, kC,       kA,       5},
    /*  4 */ {kSunLevel, '>', 69, kF,       kA,       20},
    /*  5 */ {kSunLevel, '<', 20, kFeed1,   kB,       2.5},
    /*  6 */ {kWLevel,   '<', 29, kA,       kB,       20},
    /*  7 */ {kOLevel,   '>', 89, kP,       kB,       10},
    /*  8 */ {kOLevel,   '>', 69, kFeed1,   kC,       3.33},
    /*  9 */ {kSunLevel, '>', 79, kA,       kC,       10},
    /* 10 */ {kWLevel,   '<', 39, kT,       kC,       20},
    /* 11 */ {kSunLevel, '>', 69, kFeed1,   kF,       2.5},
    /* 12 */ {kWLevel,   '<', 59, kN,       kF,       30},
    /* 13 */ {kOLevel,   '<', 49, kT,       kF,       20},
    /* 14 */ {kSunLevel, '<', 20, kA,       kN,       20},
    /* 15 */ {kWLevel,   '>', 69, kP,       kN,       5},
    /* 16 */ {kOLevel,   '<', 39, kT,       kN,       10},
    /* 17 */ {kWLevel,   '<', 39, kFeed0,   kP,       3.33},
    /* 18 */ {kSunLevel, '>', 59, kC,       kP,       10},
    /* 19 */ {kOLevel,   '>', 79, kF,       kP,       20},
    /* 20 */ {kSunLevel, '<', 40, kA,       kT,       10},
    /* 21 */ {kOLevel,   '<', 49, kC,       kT,       20},
    /* 22 */ {kWLevel,   '<', 49, kN,       kT,       5},
    /* 23 */ {kNoLevel,  ' ',  0, kWLevel,  kNoLevel, 0},
    /* 24 */ {kNoLevel,  ' ',  0, kOLevel,  kNoLevel, 0},
};
// clang-format on

}  // namespace thistle

#endif  // THISTLE_MODEL_TICK_RULES_H_
