#include "fast/fast_season.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "fast/tick_count.h"
#include "model/level_math.h"

// An empty step must leave the plant as it is for the shortcuts to hold.
static_assert(!g_add_lots_of_dung_and_saltpeter,
              "the fast season assumes steps without actions change nothing");

namespace {

bool IsEmpty(const GardenPlanStep_t& r) { return r.w == 0 && r.o == 0 && !r.s; }

// The memo's packing of the actions at the steps in `rest`; false when
// they do not fit it.
bool MemoActions(const Cgarden_steps& plan, uint64_t rest, uint64_t* actions) {
  static_assert(SeasonMemo::kMaxActions * SeasonMemo::kActionBits <= 64, "one word");
  uint64_t packed = 0;
  int shift = 0;
  for (uint64_t m = rest; m != 0; m &= m - 1) {
    if (shift == SeasonMemo::kMaxActions * SeasonMemo::kActionBits) return false;
    const int a = __builtin_ctzll(m);
    const GardenPlanStep_t& r = plan.step[a];
    if (static_cast<uint32_t>(r.w) > 15 || static_cast<uint32_t>(r.o) > 15) return false;
    const uint64_t field = static_cast<uint64_t>(a) | static_cast<uint64_t>(r.w) << 6 |
                           static_cast<uint64_t>(r.o) << 10 | uint64_t{r.s} << 14;
    packed |= field << shift;
    shift += SeasonMemo::kActionBits;
  }
  *actions = packed;
  return true;
}

}  // namespace

FastSeason::FastSeason(const SeasonSettings_t& settings)
    : sun_open_(settings.sun_open), sun_closed_(settings.sun_closed) {
  for (int r = 0; r < kRuleCount; ++r) {
    if (settings.voids[r] != 0) enabled_ |= 1u << r;
  }
  // A plant just reset, as Cthistle_state::Reset leaves it with this sun.
  Cthistle_state fresh;
  fresh.sun_level = static_cast<float>(sun_open_);
  reset_ = LevelsOf(fresh);

  // Rules that fire at each whole w and o level and at each sun level,
  // with the voids and the unconditional rules folded in.
  auto firing = [this](Level_t control, float level) {
    uint32_t mask = 0;
    for (int r = 0; r < kRuleCount; ++r) {
      const TickRule_t& rule = g_tick_rules[r];
      if (rule.control == kNoLevel ? control == kWLevel
                                   : rule.control == control && rule.Holds(level)) {
        mask |= 1u << r;
      }
    }
    return mask & enabled_;
  };
  for (int x = 0; x < kControlTable; ++x) {
    firing_w_[x] = firing(kWLevel, static_cast<float>(x));
    firing_o_[x] = firing(kOLevel, static_cast<float>(x));
  }
  sun_open_level_ = static_cast<float>(sun_open_);
  firing_sun_[0] = firing(kSunLevel, static_cast<float>(sun_open_));
  firing_sun_[1] = firing(kSunLevel, static_cast<float>(sun_closed_));
  for (int a = 0; a <= 10; ++a) {
    third_products_[a] = static_cast<float>(TransferValue(static_cast<float>(a), 3.33, true));
  }

  // Seasons whose only action is at step 0, one per digit-0 value.
  for (int i = 0; i < kStep0Values; ++i) {
    GardenPlanStep_t first{i % 4, i / 4 % 4, i >= 16};
    Levels_t s = reset_;
    Apply(first, &s);
    death_step_[i] = kSurvived;
    bool still = false;
    for (int t = 0; t < kSeasonSteps; ++t) {
      if (!still) {
        Count(kTicksStep0);
        still = !Changes(&s);
      }
      after_tick_[i][t] = s;
      if (Dead(s)) {
        death_step_[i] = t;
        break;
      }
    }
  }
}

bool FastSeason::Changes(Levels_t* s) const {
  // A tick in which no rule takes anything changes nothing. One whose flows
  // bring every level back where it was (outputs capped at 99.99 refilled
  // in the same tick) still answers true: the season then ticks on through
  // a state that no longer changes, as the straightforward season does,
  // which costs ticks but not exactness. Comparing the whole state after
  // each tick to catch those costs more than the ticks it saves.
  return Tick(s);
}

bool FastSeason::Dead(const Levels_t& s) {
  // All levels are non-negative: one of 1 or more keeps the plant alive.
  if (s.v[kFeed1] >= 1 || s.v[kFeed0] >= 1 || s.v[kA] >= 1 || s.v[kC] >= 1 ||
      s.v[kF] >= 1 || s.v[kN] >= 1 || s.v[kP] >= 1 || s.v[kT] >= 1) {
    return false;
  }
  return DeathSumBelow1(s.v[kFeed1], s.v[kFeed0], s.v[kA], s.v[kC], s.v[kF], s.v[kN],
                        s.v[kP], s.v[kT]);
}

namespace {

// Level after n units of a w or o action, as n calls of RaiseControl. For
// a whole-number level x >= 0 the units give min(x + 20n, 99) exactly.
inline float RaiseControlBy(float level, int32_t n) {
  if (n <= 0) return level;
  const int whole = static_cast<int>(level);
  if (level >= 0 && level <= 99 && static_cast<float>(whole) == level) {
    return static_cast<float>(std::min(whole + 20 * n, 99));
  }
  for (int32_t i = 0; i < n; ++i) level = RaiseControl(level);
  return level;
}

}  // namespace

void FastSeason::Apply(const GardenPlanStep_t& step, Levels_t* s) const {
  s->v[kOLevel] = RaiseControlBy(s->v[kOLevel], step.o);
  s->v[kWLevel] = RaiseControlBy(s->v[kWLevel], step.w);
  if (step.s) {
    s->v[kSunLevel] = Cthistle_state::ToggledSun(s->v[kSunLevel], sun_open_, sun_closed_);
  }
}

namespace {

// The single-precision cap. A stored level n is capped when n > 99.99;
// since n is a float, that is the same as min(n, float(99.99)) whichever
// way 99.99 rounds.
constexpr float kCapF = static_cast<float>(kLevelCap);

// AddAndCap for a v that is exact as a double, computed in double. The exact
// sum X = v * 0.1 + target (0.1 the double constant) is rounded to float in
// the end; the double sum r is within 2 units of its last place of X, and
// the extended one much closer, so both round to the float nearest X unless
// a rounding midpoint of the float grid lies within a few units of r. That
// rare case, and results in the subnormal float range (where the float grid
// is not 29 bits coarser), go through AddAndCap itself.
inline float AddAndCapDouble(float target, double v) {
  const double r = v * 0.1 + static_cast<double>(target);
  uint64_t bits;
  memcpy(&bits, &r, sizeof bits);
  const uint32_t low = static_cast<uint32_t>(bits) & 0x1FFFFFFFu;  // bits below float's
  constexpr uint32_t kHalf = 0x10000000u;
  constexpr uint32_t kMargin = 16;
  if (__builtin_expect(low - (kHalf - kMargin) <= 2 * kMargin || r < 0x1p-126, 0)) {
    return AddAndCap(target, static_cast<ext_t>(v));
  }
  const float n = static_cast<float>(r);
  return n < kCapF ? n : kCapF;
}

}  // namespace

template <int R>
inline bool FastSeason::ApplyRule(float* v, uint32_t fire) const {
  constexpr TickRule_t rule = g_tick_rules[R];
  if (!((fire >> R) & 1u)) return false;
  float* source = &v[rule.source];
  // An empty source gives 0, and adding 0 returns a stored level as it is.
  // Levels are never negative and a zero level is always +0 (a difference
  // x - x is +0, and nothing negates), so empty is all bits clear: an
  // integer test, with no float compare against a zero made for it.
  uint32_t bits;
  memcpy(&bits, source, sizeof bits);
  assert((bits == 0) == !(*source > 0));
  if (bits == 0) return false;
  // Same as TakeUpTo10, in float: x - 10 is exact for every float x > 10
  // (10 is a multiple of the spacing of floats at and above x's, and the
  // difference is smaller than x).
  const float amount = *source > 10.0f ? 10.0f : *source;
  *source -= amount;
  if constexpr (rule.target != kNoLevel) {
    double given;
    if constexpr (rule.RoundsToFloat()) {
      // Feeds, the only sources of the 3.33 rules, hold whole numbers, so
      // the rounded products come from a table.
      const int whole = static_cast<int>(amount);
      given = static_cast<float>(whole) == amount
                  ? third_products_[whole]
                  : static_cast<float>(TransferValue(amount, rule.factor, true));
    } else {
      // A float times 2.5, 5, 10, 20 or 30 is exact in double.
      given = static_cast<double>(amount) * rule.factor;
    }
    v[rule.target] = AddAndCapDouble(v[rule.target], given);
  }
  return true;
}

template <int... R>
inline bool FastSeason::ApplyRules(float* v, uint32_t fire,
                                   std::integer_sequence<int, R...>) const {
  // Every rule runs, in order; the result says whether any took something.
  bool took = false;
  ((took |= ApplyRule<R>(v, fire)), ...);
  return took;
}

uint32_t FastSeason::FiringRules(const float* v) const {
  // In every season w_level and o_level are whole numbers in 0..99 (they
  // start at 50, actions add 20 up to 99 and the decays take up to 10), and
  // sun_level is one of the two sun levels, so the rule sets come from
  // tables.
  assert(v[kWLevel] == static_cast<float>(static_cast<int>(v[kWLevel])));
  assert(v[kOLevel] == static_cast<float>(static_cast<int>(v[kOLevel])));
  assert(v[kWLevel] >= 0 && v[kWLevel] < kControlTable);
  assert(v[kOLevel] >= 0 && v[kOLevel] < kControlTable);
  const uint32_t sun = v[kSunLevel] == sun_open_level_ ? firing_sun_[0] : firing_sun_[1];
  return firing_w_[static_cast<int>(v[kWLevel])] |
         firing_o_[static_cast<int>(v[kOLevel])] | sun;
}

bool FastSeason::Tick(Levels_t* s) const {
  // 1. Rules that fire. No rule before the two control decays changes a
  //    control, so every condition can be read up front.
  const auto rules = std::make_integer_sequence<int, kRuleCount>();
  const uint32_t fire = FiringRules(s->v);
  // 2. Apply them in table order.
  return ApplyRules(s->v, fire, rules);
}

int FastSeason::Grow(const Cgarden_steps& plan, Cthistle_state* plant) const {
  uint64_t all = ((uint64_t{1} << kSeasonSteps) - 1) & ~uint64_t{1};
  return Grow(plan, all, plant);
}

int FastSeason::Grow(const Cgarden_steps& plan, uint64_t may_act,
                     Cthistle_state* plant, SeasonMemo* memo, LeadTable* leads) const {
  // 1. Steps after step 0 that act.
  Count(kSeasons);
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
    int i = Digit0Index(first);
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
    s = reset_;
    acts |= 1;
    t0 = 0;
  }
  const int first_act = __builtin_ctzll(acts);
  const uint64_t later_acts = acts & (acts - 1);
  const int second_act = later_acts != 0 ? __builtin_ctzll(later_acts) : kSeasonSteps;
  (void)second_act;  // read by the counting build only

  // 3. From the lead table, the state just before the second later action.
  int lead = -1;
  int second = kSeasonSteps;  // where the lead's state is due
  if (leads != nullptr && t0 != 0 && later_acts != 0) {
    second = __builtin_ctzll(later_acts);
    lead = LeadTable::Slot(plan, first_act, second);
    int death;
    if (lead >= 0 && leads->Find(lead, &s, &death)) {
      Count(kLeadHits);
      if (death != kSurvived) {
        StoreLevels(s, plant);
        return death;
      }
      t0 = second;
      lead = -1;
    }
  }

  // 4. Grow from there. Before each action after the first, ask the memo
  //    how a season from this point ends. Once past the last action, a tick
  //    that changes nothing means that nothing will change any more.
  SeasonMemo::Claim_t claims[SeasonMemo::kMaxActions];
  int claim_count = 0;
  const int last = 63 - __builtin_clzll(acts);
  int death = kSurvived;
  for (int t = t0; t < kSeasonSteps; ++t) {
    const uint64_t bit = uint64_t{1} << t;
    if (acts & bit) {
      if (t == second && lead >= 0) {
        leads->Store(lead, s, kSurvived);
        lead = -1;
      }
      const uint64_t rest = acts & ~(bit - 1);
      uint64_t actions;
      if (memo != nullptr && t != first_act && MemoActions(plan, rest, &actions)) {
        if (memo->Lookup(s, actions, &s, &death, &claims[claim_count])) {
          Count(kMemoHits);
          break;
        }
        ++claim_count;
      }
      Apply(plan.step[t], &s);
    }
    Count(t >= last ? kTicksTail : t < second_act ? kTicksLead : kTicksMiddle);
    const bool changed = t >= last ? Changes(&s) : Tick(&s);
    if (Dead(s)) {
      death = t;
      // Died before the second action: that is the lead's end too.
      if (lead >= 0) leads->Store(lead, s, death);
      break;
    }
    if (!changed) {
      // A tick that changes nothing will change nothing until the next
      // action, and nothing at all after the last one.
      if (t >= last) break;
      const uint64_t later = acts & ~((bit << 1) - 1);
      t = __builtin_ctzll(later) - 1;
    }
  }
  for (int i = 0; i < claim_count; ++i) memo->Fill(claims[i], s, death);
  StoreLevels(s, plant);
  return death;
}
