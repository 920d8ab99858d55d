#include "driver/fast_season.h"

#include "driver/evaluate.h"
#include "model/level_math.h"

// An empty step must leave the plant as it is for the shortcuts to hold.
static_assert(!g_add_lots_of_dung_and_saltpeter,
              "the fast season assumes steps without actions change nothing");

namespace {

FastSeason::Levels_t ResetLevels() {
  Cthistle_state fresh;  // Reset reads g_SunOpenLevel
  FastSeason::Levels_t s;
  for (int i = 0; i < kLevelCount; ++i) s.v[i] = fresh.*g_level_field[i];
  return s;
}

void StoreLevels(const FastSeason::Levels_t& s, Cthistle_state* plant) {
  for (int i = 0; i < kLevelCount; ++i) plant->*g_level_field[i] = s.v[i];
  plant->rule_index = kRuleCount;
}

bool IsEmpty(const GardenPlanStep_t& r) { return r.w == 0 && r.o == 0 && !r.s; }

}  // namespace

FastSeason::FastSeason() {
  for (int r = 0; r < kRuleCount; ++r) {
    const TickRule_t& rule = g_tick_rules[r];
    rules_[r].source = static_cast<uint8_t>(rule.source);
    rules_[r].target = static_cast<int8_t>(rule.target);
    rules_[r].rounds = rule.RoundsToFloat();
    rules_[r].factor = static_cast<ext_t>(rule.factor);
    if (DailyVoids[r] != 0) enabled_ |= 1u << r;
    if (rule.control == kNoLevel) unconditional_ |= 1u << r;
  }

  // Seasons whose only action is at step 0, one per digit-0 value.
  for (int i = 0; i < kStep0Values; ++i) {
    GardenPlanStep_t first{i % 4, i / 4 % 4, i >= 16};
    Levels_t s = ResetLevels();
    Apply(first, &s);
    death_step_[i] = kSurvived;
    bool still = false;
    for (int t = 0; t < kSeasonSteps; ++t) {
      if (!still) still = !Tick(&s);
      after_tick_[i][t] = s;
      if (Dead(s)) {
        death_step_[i] = t;
        break;
      }
    }
  }
}

bool FastSeason::Dead(const Levels_t& s) {
  ext_t sum = static_cast<ext_t>(s.v[kFeed1]) + s.v[kFeed0] + s.v[kA] + s.v[kC] +
              s.v[kF] + s.v[kN] + s.v[kP] + s.v[kT];
  return sum < 1;
}

void FastSeason::Apply(const GardenPlanStep_t& step, Levels_t* s) {
  for (int32_t i = 0; i < step.o; ++i) s->v[kOLevel] = RaiseControl(s->v[kOLevel]);
  for (int32_t i = 0; i < step.w; ++i) s->v[kWLevel] = RaiseControl(s->v[kWLevel]);
  if (step.s) {
    if (static_cast<ext_t>(s->v[kSunLevel]) == static_cast<ext_t>(g_SunOpenLevel)) {
      s->v[kSunLevel] = static_cast<float>(g_SunClosedLevel);
    } else {
      s->v[kSunLevel] = static_cast<float>(g_SunOpenLevel);
    }
  }
}

bool FastSeason::Tick(Levels_t* s) const {
  // 1. Rules whose condition holds. No rule before the two control decays
  //    changes a control, so every condition can be read up front.
  uint32_t fire = unconditional_;
  for (int r = 0; r < kRuleCount; ++r) {
    const TickRule_t& rule = g_tick_rules[r];
    if (rule.control != kNoLevel && rule.Holds(s->v[rule.control])) fire |= 1u << r;
  }
  fire &= enabled_;

  // 2. Apply them in table order, passing over empty sources.
  bool took = false;
  while (fire != 0) {
    int r = __builtin_ctz(fire);
    fire &= fire - 1;
    const Rule_t& rule = rules_[r];
    float* source = &s->v[rule.source];
    if (!(*source > 0)) continue;
    took = true;
    float amount = TakeUpTo10(source);
    if (rule.target < 0) continue;
    ext_t v = static_cast<ext_t>(amount) * rule.factor;
    if (rule.rounds) v = static_cast<float>(v);
    float* target = &s->v[rule.target];
    *target = AddAndCap(*target, v);
  }
  return took;
}

uint64_t FastSeason::DigitSteps(const Cgarden_steps& plan) {
  uint64_t mask = 0;
  for (int k = 1; k < g_Search_Length && k < kMaxSearchLength; ++k) {
    mask |= uint64_t{1} << plan.pos[k];
  }
  // Bit 40 is the parking record; bit 0 is step 0, which is always applied.
  return mask & ~(uint64_t{1} << kParkingStep) & ~uint64_t{1};
}

int FastSeason::Grow(const Cgarden_steps& plan, Cthistle_state* plant) const {
  uint64_t all = ((uint64_t{1} << kSeasonSteps) - 1) & ~uint64_t{1};
  return Grow(plan, all, plant);
}

int FastSeason::Grow(const Cgarden_steps& plan, uint64_t may_act,
                     Cthistle_state* plant) const {
  // 1. Steps after step 0 that act.
  uint64_t acts = 0;
  for (uint64_t m = may_act; m != 0; m &= m - 1) {
    int t = __builtin_ctzll(m);
    if (!IsEmpty(plan.step[t])) acts |= uint64_t{1} << t;
  }

  // 2. Start from the table: the state just before the first later action.
  const GardenPlanStep_t& first = plan.step[0];
  Levels_t s;
  int t0;
  if (first.w <= 3 && first.o <= 3 && first.w >= 0 && first.o >= 0) {
    int i = first.w + 4 * first.o + (first.s ? 16 : 0);
    int death = death_step_[i];
    int q = acts == 0 ? kSeasonSteps : __builtin_ctzll(acts);
    if (death != kSurvived && death < q) {
      StoreLevels(after_tick_[i][death], plant);
      return death;
    }
    if (acts == 0) {
      StoreLevels(after_tick_[i][kSeasonSteps - 1], plant);
      return kSurvived;
    }
    s = after_tick_[i][q - 1];
    t0 = q;
  } else {
    // Step 0 outside the sequence's range: grow it from the reset state.
    s = ResetLevels();
    acts |= 1;
    t0 = 0;
  }

  // 3. Grow from there; once past the last action, a tick that takes
  //    nothing means that nothing will change any more.
  int last = 63 - __builtin_clzll(acts);
  for (int t = t0; t < kSeasonSteps; ++t) {
    if (acts & (uint64_t{1} << t)) Apply(plan.step[t], &s);
    bool took = Tick(&s);
    if (Dead(s)) {
      StoreLevels(s, plant);
      return t;
    }
    if (!took && t >= last) break;
  }
  StoreLevels(s, plant);
  return kSurvived;
}
