#ifndef THISTLE_FAST_OUTCOME_H_
#define THISTLE_FAST_OUTCOME_H_

#include <cstdint>

#include "fast/levels.h"
#include "model/thistle_state.h"
#include "model/tick_rules.h"

// What the search needs of a season's end: the level code (0, 2 or 3, as
// Cthistle_state::val_to_bit gives it) of each output A, B, C, F, N, P, T,
// two bits each, A in the highest pair. It decides whether a plan reaches
// 80 and its result key.
typedef uint16_t Outcome_t;

constexpr int kOutputCount = 7;
constexpr Level_t kOutputs[kOutputCount] = {kA, kB, kC, kF, kN, kP, kT};

// The outcome of a season that ended in state `s`.
inline Outcome_t OutcomeOf(const Levels_t& s) {
  unsigned o = 0;
  for (Level_t out : kOutputs) {
    // The thresholds of Cthistle_state::val_to_bit.
    const float x = s.v[out];
    o = o << 2 | (x >= 80 ? 3u : x > 22 ? 2u : 0u);
  }
  return static_cast<Outcome_t>(o);
}

// Some output is at 80 or more (code 3): as Cthistle_state::ReachesMatchLevel.
inline bool OutcomeReaches80(Outcome_t o) {
  // Pairs 11: the high bit and the low bit of one pair both set.
  return (o & (o >> 1) & 0x1555u) != 0;
}

// The result key of the pattern: as Cthistle_state::Value.
inline int OutcomeKey(Outcome_t o) {
  int key = 0;
  for (int i = kOutputCount - 1; i >= 0; --i) key = 2 * key + ((o >> (2 * i)) & 3);
  return key;
}

#endif  // THISTLE_FAST_OUTCOME_H_
