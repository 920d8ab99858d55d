/*
 * Grows one plant: a reset sets the start levels, Update1 applies a plan step's actions, and
 * Step40 then moves amounts between levels by the rule table. Overloads without settings read the
 * globals and otherwise do the same work. isMatch shares g_hashtable between plants, so its answer
 * depends on which keys were marked before.
 */
#include "model/thistle_state.h"

#include <initializer_list>

#include "model/globals.h"
#include "model/level_math.h"
#include "model/tick_rules.h"

using thistle::AddAndCap;
using thistle::DeathSumBelow1;
using thistle::ext_t;
using thistle::g_level_field;
using thistle::g_tick_rules;
using thistle::kMatchLevel;
using thistle::kMiddleLevel;
using thistle::kNoLevel;
using thistle::kOutputCount;
using thistle::kOutputLetters;
using thistle::kRuleCount;
using thistle::RaiseControl;
using thistle::SunLevels_t;
using thistle::TakeUpTo10;
using thistle::TickRule_t;
using thistle::TransferValue;

// The globals, with their start values (model/globals.h, plan/globals.h).
Cthistle_state thistle_state;
// Entry r switches rule r of the table; zero voids it, and all start on.
int32_t DailyVoids[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
unsigned char g_hashtable[16384];
int32_t g_skiprun = 1;
int32_t g_skiprunMAX = 22;

void Cthistle_state::Reset() { ResetWithSun(g_SunOpenLevel); }

void Cthistle_state::ResetWithSun(int32_t sun_open_level) {
  feed0 = 50;
  feed1 = 50;
  w_level = 50;
  o_level = 50;
  sun_level = static_cast<float>(sun_open_level);
  A = B = C = F = N = P = T = 0;
  rule_index = 0;
}

void Cthistle_state::PrintLvl(float x, FILE* out) { fputc(LevelSymbol(x), out); }

bool Cthistle_state::isDead() const { return DeathSumBelow1(feed1, feed0, A, C, F, N, P, T); }

bool Cthistle_state::isMatch() {
  if (!ReachesMatchLevel()) return false;
  int key = Value();
  // The key holds level codes, not amounts, so plants with the same pattern share it: A 85, B 30
  // and the rest 0 give 3, then 8, then five doublings to 256.
  if (g_hashtable[key] != 0) return false;
  g_hashtable[key] = 1;
  return true;
}

void Cthistle_state::Print(FILE* out) const {
  const float levels[kOutputCount] = {A, B, C, F, N, P, T};
  for (int i = 0; i < kOutputCount; ++i) {
    fputc(kOutputLetters[i], out);
    PrintLvl(levels[i], out);
  }
  fputs("  ", out);
}

int Cthistle_state::HashLevel(float x) {
  if (x < 0.5f) return 0;
  if (x <= kMiddleLevel) return 1;
  if (x < kMatchLevel) return 2;
  return 3;
}

ext_t Cthistle_state::LevelValue() const {
  // The cast on the first term makes each addition extended; without it the sum would round in
  // float at every step.
  return static_cast<ext_t>(feed0) + feed1 + w_level + o_level + sun_level + A + B + C + F + N + P +
         T;
}

float Cthistle_state::subtract_up_to_10(float* x) { return TakeUpTo10(x); }

float Cthistle_state::add_amount(float* target, float v) {
  *target = AddAndCap(*target, v);
  return v;
}

void Cthistle_state::Step40() { Step40(DailyVoids); }

void Cthistle_state::Step40(const int32_t* voids) {
  rule_index = 0;
  // rule_index follows r past skipped rules too, and is 25 after the tick.
  for (int r = 0; r < kRuleCount; rule_index = ++r) {
    const TickRule_t& rule = g_tick_rules[r];
    if (rule.control != kNoLevel && !rule.Holds(this->*g_level_field[rule.control])) {
      continue;
    }
    if (voids[r] == 0) continue;
    // The source is drained before the target is looked at, so rules 0, 1, 23 and 24 just lower
    // their source. Later rules see the change: with the sun above 79, rule 9 can take what rule 4
    // has just added to A.
    float amount = subtract_up_to_10(&(this->*g_level_field[rule.source]));
    if (rule.target == kNoLevel) continue;
    float* target = &(this->*g_level_field[rule.target]);
    *target = AddAndCap(*target, TransferValue(amount, rule.factor, rule.RoundsToFloat()));
  }
}

void Cthistle_state::Update1(const GardenPlanStep_t* step) {
  Update1(step, {g_SunOpenLevel, g_SunClosedLevel});
}

void Cthistle_state::Update1(const GardenPlanStep_t* step, SunLevels_t sun) {
  if (g_add_lots_of_dung_and_saltpeter) {
    ext_t f1 = static_cast<ext_t>(feed1) + 40;
    feed1 = f1 > 99 ? 99.0f : static_cast<float>(f1);
    ext_t f0 = static_cast<ext_t>(feed0) + 40;
    feed0 = f0 > 99 ? 99.0f : static_cast<float>(f0);
  }
  for (int32_t i = 0; i < step->o; ++i) o_level = RaiseControl(o_level);
  for (int32_t i = 0; i < step->w; ++i) w_level = RaiseControl(w_level);
  // o and w are repeat counts, but s toggles once however large it is.
  if (step->s) sun_level = ToggledSun(sun_level, sun.open, sun.closed);
}

float Cthistle_state::ToggledSun(float sun_level, int32_t open_level, int32_t closed_level) {
  // A level equal to neither setting goes to open.
  if (static_cast<ext_t>(sun_level) == static_cast<ext_t>(open_level)) {
    return static_cast<float>(closed_level);
  }
  return static_cast<float>(open_level);
}
