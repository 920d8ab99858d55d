#include "model/tick_rules.h"

float Cthistle_state::* const g_level_field[kLevelCount] = {
    &Cthistle_state::feed0,   &Cthistle_state::feed1,
    &Cthistle_state::w_level, &Cthistle_state::o_level,
    &Cthistle_state::sun_level,
    &Cthistle_state::A, &Cthistle_state::B, &Cthistle_state::C,
    &Cthistle_state::F, &Cthistle_state::N, &Cthistle_state::P,
    &Cthistle_state::T,
};

// clang-format off
const TickRule_t g_tick_rules[kRuleCount] = {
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
