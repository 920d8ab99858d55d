#ifndef THISTLE_FAST_LEVELS_H_
#define THISTLE_FAST_LEVELS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/thistle_state.h"
#include "model/tick_rules.h"

namespace thistle {

// The twelve levels of a plant as one array indexed by Level_t: what the
// fast season works on, and what its tables key and keep.
struct Levels_t {
  float v[kLevelCount];
};

// The plant's levels lie in Level_t order at its start, so that they are
// copied as one block: StoreLevels runs once per evaluated plan.
static_assert(offsetof(Cthistle_state, feed0) == 0 && offsetof(Cthistle_state, feed1) == 4 &&
                  offsetof(Cthistle_state, w_level) == 8 &&
                  offsetof(Cthistle_state, o_level) == 12 &&
                  offsetof(Cthistle_state, sun_level) == 16 && offsetof(Cthistle_state, A) == 20 &&
                  offsetof(Cthistle_state, B) == 24 && offsetof(Cthistle_state, C) == 28 &&
                  offsetof(Cthistle_state, F) == 32 && offsetof(Cthistle_state, N) == 36 &&
                  offsetof(Cthistle_state, P) == 40 && offsetof(Cthistle_state, T) == 44,
              "the levels in Level_t order");

// The levels of `plant`.
inline Levels_t LevelsOf(const Cthistle_state& plant) {
  Levels_t s;
  memcpy(s.v, reinterpret_cast<const char*>(&plant), sizeof s.v);
  return s;
}

// Stores `s` into `plant`, as a finished tick leaves it.
inline void StoreLevels(const Levels_t& s, Cthistle_state* plant) {
  memcpy(reinterpret_cast<char*>(plant), s.v, sizeof s.v);
  plant->rule_index = kRuleCount;
}

// Bitwise equality of two states, word by word.
inline bool SameBits(const Levels_t& a, const Levels_t& b) {
  static_assert(sizeof a % sizeof(uint64_t) == 0, "compared by words");
  uint64_t wa[sizeof a / sizeof(uint64_t)], wb[sizeof b / sizeof(uint64_t)];
  memcpy(wa, &a, sizeof a);
  memcpy(wb, &b, sizeof b);
  uint64_t diff = 0;
  for (size_t i = 0; i < sizeof a / sizeof(uint64_t); ++i) diff |= wa[i] ^ wb[i];
  return diff == 0;
}

// A hash of state `s` and one more word, mixed in word by word.
inline uint64_t HashState(const Levels_t& s, uint64_t extra) {
  static_assert(sizeof s % sizeof(uint64_t) == 0, "state hashed by words");
  uint64_t words[sizeof s / sizeof(uint64_t)];
  memcpy(words, &s, sizeof s);
  uint64_t h = 0x9E3779B97F4A7C15ull;
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  for (uint64_t w : words) mix(w);
  mix(extra);
  return h;
}

}  // namespace thistle

#endif  // THISTLE_FAST_LEVELS_H_
