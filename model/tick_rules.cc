/*
 * Maps each Level_t value to its plant field; entries must stay in enum order, or rules would read
 * and change the wrong levels.
 */
#include "model/tick_rules.h"

namespace thistle {

float Cthistle_state::*const g_level_field[kLevelCount] = {
    &Cthistle_state::feed0,   &Cthistle_state::feed1,     &Cthistle_state::w_level,
    &Cthistle_state::o_level, &Cthistle_state::sun_level, &Cthistle_state::A,
    &Cthistle_state::B,       &Cthistle_state::C,         &Cthistle_state::F,
    &Cthistle_state::N,       &Cthistle_state::P,         &Cthistle_state::T,
};

}  // namespace thistle
