#ifndef THISTLE_MODEL_THISTLE_STATE_H_
#define THISTLE_MODEL_THISTLE_STATE_H_

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "model/precision.h"
#include "plan/garden_plan_step.h"
#include "plan/sun_levels.h"

namespace thistle {

// The seven output levels' letters, in the order of the level pattern and
// of the result key (A, B, C, F, N, P, T).
constexpr char kOutputLetters[] = "ABCFNPT";
constexpr int kOutputCount = sizeof kOutputLetters - 1;
// An output level at kMatchLevel or more is "+" (level code 3) and makes
// the plant a result; one above kMiddleLevel, "~" (code 2); any other, "-".
constexpr float kMatchLevel = 80;
constexpr float kMiddleLevel = 22;

// Result keys go from 0 to kResultKeyCount - 1 (Value() folds seven level
// codes of at most 3 with multiplier 2: 3 * 127 = 381).
constexpr int kResultKeyCount = 382;

}  // namespace thistle

// One plant during one season: two feed reserves, three control levels and
// the seven output levels. Every level is a single-precision float.
class Cthistle_state {
 public:
  float feed0;
  float feed1;
  float w_level;
  float o_level;
  float sun_level;
  float A;
  float B;
  float C;
  float F;
  float N;
  float P;
  float T;
  int32_t rule_index;

  // A plant as the program starts: reset with the sun at 0, the open level
  // before any pass. Reads no global.
  Cthistle_state() { ResetWithSun(0); }
  // Reset with the sun at `sun_open_level`.
  explicit Cthistle_state(int32_t sun_open_level) { ResetWithSun(sun_open_level); }

  // Feeds and controls 50, sun at `sun_open_level`, outputs 0.
  void ResetWithSun(int32_t sun_open_level);
  // The same at the current g_SunOpenLevel (straightforward path).
  void Reset();

  // Level code of an output level: 3 if x >= kMatchLevel, 2 if x >
  // kMiddleLevel, else 0. Inline, as Value and ReachesMatchLevel: the search
  // asks them of every plan it evaluates.
  static int val_to_bit(float x) {
    return x >= thistle::kMatchLevel ? 3 : x > thistle::kMiddleLevel ? 2 : 0;
  }
  // The level symbol of x: '+', '~' or '-', as its level code says.
  static char LevelSymbol(float x) {
    return x >= thistle::kMatchLevel ? '+' : x > thistle::kMiddleLevel ? '~' : '-';
  }
  // Writes the level symbol of x.
  static void PrintLvl(float x, FILE* out = stdout);
  // Result key in 0..381, folded over A..T with multiplier 2.
  int Value() const {
    int key = 0;
    for (float level : {A, B, C, F, N, P, T}) key = 2 * key + val_to_bit(level);
    return key;
  }
  // True when the feeds and the outputs other than B sum to less than 1.
  bool isDead() const;
  // True when some output is >= kMatchLevel: the plant is a result if its
  // key is new.
  bool ReachesMatchLevel() const {
    constexpr float kMatch = thistle::kMatchLevel;
    return A >= kMatch || B >= kMatch || C >= kMatch || F >= kMatch || N >= kMatch || P >= kMatch ||
           T >= kMatch;
  }
  // True when some output is >= 80 and its key is not yet in g_hashtable;
  // marks the key as reported (straightforward path; the search keeps its
  // own keys).
  bool isMatch();
  // Writes the level pattern ("A+B-C~...") and two spaces, no line break.
  void Print(FILE* out = stdout) const;
  // Coarse level class: 0 below 0.5, 1 up to 22, 2 below 80, else 3.
  static int HashLevel(float x);
  // Sum of all twelve float fields at extended precision.
  thistle::ext_t LevelValue() const;

  // Takes up to 10 units from *x and returns the amount taken.
  static float subtract_up_to_10(float* x);
  // Adds v * 0.1 to *target, rounds once to float and caps at 99.99.
  static float add_amount(float* target, float v);
  // One tick: the 25 rules of the rule table, in order; rule r fires only
  // when voids[r] is nonzero.
  void Step40(const int32_t* voids);
  // The same with the switches of DailyVoids (straightforward path).
  void Step40();
  // The sun level after a toggle from `sun_level`: closed when it is at the
  // open level, else open.
  static float ToggledSun(float sun_level, int32_t open_level, int32_t closed_level);
  // Applies one plan step's actions: optional feed top-up, o and w actions
  // (each +20, capped at 99 per unit) and the sun toggle between `sun`'s
  // levels.
  void Update1(const GardenPlanStep_t* step, thistle::SunLevels_t sun);
  // The same with the globals' sun levels (straightforward path).
  void Update1(const GardenPlanStep_t* step);
};

// Build-time switch: top up both feeds before every step.
constexpr bool g_add_lots_of_dung_and_saltpeter = false;

#endif  // THISTLE_MODEL_THISTLE_STATE_H_
