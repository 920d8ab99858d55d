#include "fast/fast_season.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "fast/tick_count.h"
#include "model/level_math.h"

namespace thistle {

// An empty step must leave the plant as it is for the shortcuts to hold.
static_assert(!g_add_lots_of_dung_and_saltpeter,
              "the fast season assumes steps without actions change nothing");

namespace {

// Rules gated by `control` (kNoLevel: the ungated ones).
constexpr uint32_t RulesReading(Level_t control) {
  uint32_t mask = 0;
  for (int r = 0; r < kRuleCount; ++r) {
    if (g_tick_rules[r].control == control) mask |= 1u << r;
  }
  return mask;
}

// Rules that take from `source`.
constexpr uint32_t RulesTakingFrom(Level_t source) {
  uint32_t mask = 0;
  for (int r = 0; r < kRuleCount; ++r) {
    if (g_tick_rules[r].source == source) mask |= 1u << r;
  }
  return mask;
}

constexpr uint32_t kAllRules = (1u << kRuleCount) - 1;
// Rules whose source is not a feed. The feeds are only ever lowered (no
// step action raises them), so once both are empty the other rules are
// all that a tick may change anything with: in the shipped setup that is
// the case from the fifth step on, in nearly every tick.
constexpr uint32_t kRulesWithoutFeeds = kAllRules & ~RulesTakingFrom(kFeed0) &
                                        ~RulesTakingFrom(kFeed1);
constexpr uint32_t kRulesFromP = RulesTakingFrom(kP);
constexpr uint32_t kDecays = RulesReading(kNoLevel);
constexpr uint32_t kSunRules = RulesReading(kSunLevel);

// The rules gated by `control` that hold at its level x.
constexpr uint32_t HoldingAt(Level_t control, int x) {
  uint32_t mask = 0;
  for (int r = 0; r < kRuleCount; ++r) {
    const TickRule_t& rule = g_tick_rules[r];
    if (rule.control == control && rule.Holds(static_cast<float>(x))) mask |= 1u << r;
  }
  return mask;
}
// The lowest level of `control` whose rules differ from those at 0.
constexpr int LowUpTo(Level_t control) {
  int x = 1;
  while (x < 100 && HoldingAt(control, x) == HoldingAt(control, 0)) ++x;
  return x;
}

// Low controls: w_level and o_level below these let the same rules fire as
// at 0, and they only fall between actions. Late in a season (in a third
// of the ticks of the shipped setup) the feeds are empty and both controls
// low, and with no rule voided and a known sun the rules that fire are
// then known when the ticks are compiled.
constexpr int kLowW = LowUpTo(kWLevel);
constexpr int kLowO = LowUpTo(kOLevel);
constexpr uint32_t kLowRules = kRulesWithoutFeeds &
                               (kDecays | HoldingAt(kWLevel, 0) | HoldingAt(kOLevel, 0));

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
  decays_on_ = (enabled_ & kDecays) == kDecays;
  low_on_ = (enabled_ & kLowRules) == kLowRules;
  // A plant just reset, as Cthistle_state::Reset leaves it with this sun.
  const Cthistle_state fresh(sun_open_);
  reset_ = LevelsOf(fresh);

  // Rules that fire at each whole w and o level and at each sun level,
  // with the voids and the unconditional rules folded in.
  for (int x = 0; x < kControlTable; ++x) {
    firing_w_[x] = (HoldingAt(kWLevel, x) | kDecays) & enabled_;
    firing_o_[x] = HoldingAt(kOLevel, x) & enabled_;
  }
  sun_open_level_ = static_cast<float>(sun_open_);
  sun_closed_level_ = static_cast<float>(sun_closed_);
  sun_levels_exact_ = static_cast<double>(sun_open_level_) == sun_open_ &&
                      static_cast<double>(sun_closed_level_) == sun_closed_;
  firing_sun_[0] = HoldingAt(kSunLevel, sun_open_) & enabled_;
  firing_sun_[1] = HoldingAt(kSunLevel, sun_closed_) & enabled_;
  for (int a = 0; a <= 10; ++a) {
    third_products_[a] = static_cast<float>(TransferValue(static_cast<float>(a), 3.33, true));
    third_tenths_[a] = static_cast<double>(third_products_[a]) * 0.1;
  }

  // Seasons whose only action is at step 0, one per digit-0 value.
  for (int i = 0; i < kStep0Values; ++i) {
    GardenPlanStep_t first{i % 4, i / 4 % 4, i >= 16};
    Levels_t s = reset_;
    death_step_[i] = kSurvived;
    for (int t = 0; t < kSeasonSteps; ++t) {
      int still;
      const bool died = RunTicks(&s, t == 0 ? &first : nullptr, t, t + 1, kTicksStep0, &still) < 0;
      after_tick_[i][t] = s;
      if (died) {
        death_step_[i] = t;
        break;
      }
    }
  }
}

namespace {

// The single-precision cap. A stored level n is capped when n > 99.99;
// since n is a float, that is the same as min(n, float(99.99)) whichever
// way 99.99 rounds.
constexpr float kCapF = static_cast<float>(kLevelCap);

// The death sum with both feeds empty, out of line: it is rare, and in line
// its extended arithmetic would crowd the registers the ticks keep their
// levels in.
[[gnu::noinline, gnu::cold]] bool OutputsSumBelow1(float a, float c, float f, float n, float p,
                                                   float t) {
  return DeathSumBelow1(0.0f, 0.0f, a, c, f, n, p, t);
}

// min(x, 10) for a level x (never NaN). On x86 it is one instruction: left
// to itself, the compiler tends to branch on it, and the branch is hard to
// predict.
inline float Below10(float x) {
#if defined(__SSE__)
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(x), _mm_set_ss(10.0f)));
#else
  return x < 10.0f ? x : 10.0f;
#endif
}

// The rare cases of AddAndCapDouble, out of line: in line, the extended
// arithmetic crowds the registers that the ticks keep their levels in.
[[gnu::noinline, gnu::cold]] float AddAndCapExtended(float target, double v) {
  return AddAndCap(target, static_cast<ext_t>(v));
}

// AddAndCap for a v that is exact as a double, computed in double from
// `tenth`, v * 0.1 (0.1 the double constant) rounded to double; v itself is
// read only in the rare cases. The exact sum X = v * 0.1 + target is
// rounded to float in the end; the double sum r is within 2 units of its
// last place of X, and the extended one much closer, so both round to the
// float nearest X unless a rounding midpoint of the float grid lies within
// a few units of r. That rare case, and results in the subnormal float
// range (where the float grid is not 29 bits coarser), go through AddAndCap
// itself.
inline float AddAndCapDouble(float target, double tenth, double v) {
  const double r = tenth + static_cast<double>(target);
  uint64_t bits;
  memcpy(&bits, &r, sizeof bits);
  const uint32_t low = static_cast<uint32_t>(bits) & 0x1FFFFFFFu;  // bits below float's
  constexpr uint32_t kHalf = 0x10000000u;
  constexpr uint32_t kMargin = 16;
  if (__builtin_expect(low - (kHalf - kMargin) <= 2 * kMargin || r < 0x1p-126, 0)) {
    return AddAndCapExtended(target, v);
  }
  const float n = static_cast<float>(r);
  return n < kCapF ? n : kCapF;
}

// Runs to the third action shorter than this are ticked, not looked up:
// they cost less to tick than a lookup in the lead table's runs, which
// lie in memory well beyond a core's cache (looking up every run gained
// nothing at one thread; from 8 ticks on it pays: docs/experiments.md, the
// thirteenth step).
constexpr int kRunLeastGap = 8;

}  // namespace

// Every 3.33 rule takes from a feed, so its amount is whole.
static_assert([] {
  for (const TickRule_t& rule : g_tick_rules) {
    if (rule.RoundsToFloat() && rule.source != kFeed0 && rule.source != kFeed1) return false;
  }
  return true;
}());

template <int R, bool kTested>
__attribute__((always_inline)) inline bool FastSeason::ApplyRule(TickLevels_t* r,
                                                                 uint32_t fire) const {
  constexpr TickRule_t rule = g_tick_rules[R];
  if (kTested && !((fire >> R) & 1u)) return false;
  // An empty source gives 0, and adding 0 returns a stored level as it is.
  double given;
  double tenth;
  if constexpr (rule.source < kTickWholeLevels) {
    // A feed or a control: a whole number, never negative.
    int32_t& source = r->Whole<rule.source>();
    if (source == 0) return false;
    const int32_t amount = source < 10 ? source : 10;
    source -= amount;
    if constexpr (rule.target == kNoLevel) return true;
    // The rounded 3.33 products of whole amounts come from a table; the
    // others are exact in double.
    given = rule.RoundsToFloat() ? third_products_[amount] : amount * rule.factor;
    // Its tenth, v * 0.1 rounded to double; for the 3.33 products it comes
    // from a table too.
    tenth = rule.RoundsToFloat() ? third_tenths_[amount] : given * 0.1;
  } else {
    float& source = r->Out<rule.source>();
    // Levels are never negative and a zero level is always +0 (a
    // difference x - x is +0, and nothing negates), so empty is all bits
    // clear: an integer test, with no float compare against a zero made
    // for it.
    assert((__builtin_bit_cast(uint32_t, source) == 0) == !(source > 0));
    if (__builtin_bit_cast(uint32_t, source) == 0) return false;
    // Same as TakeUpTo10, in float: x - 10 is exact for every float x > 10
    // (10 is a multiple of the spacing of floats at and above x's, and the
    // difference is smaller than x).
    const float amount = Below10(source);
    source -= amount;
    if constexpr (rule.target == kNoLevel) return true;
    // A float times 2.5, 5, 10, 20 or 30 is exact in double. The factor's
    // tenth rounds to 0.25, 0.5, 1, 2 or 3, and the amount times that is
    // exact too; v * 0.1 is that product times 1 + 2^-54 (ten times the
    // double 0.1), which rounds back to it, less than half a unit of its
    // last place away. So the tenth costs one multiplication, not two.
    constexpr double kTenth = rule.factor * 0.1;
    static_assert(kTenth == 0.25 || kTenth == 0.5 || kTenth == 1 || kTenth == 2 || kTenth == 3,
                  "a tenth that times a float is exact and rounds as v * 0.1 does");
    given = static_cast<double>(amount) * rule.factor;
    tenth = static_cast<double>(amount) * kTenth;
  }
  if constexpr (rule.target != kNoLevel) {
    r->Out<rule.target>() = AddAndCapDouble(r->Out<rule.target>(), tenth, given);
  }
  return true;
}

template <uint32_t kRules, uint32_t kFiring, int... R>
__attribute__((always_inline)) inline bool FastSeason::ApplyRules(
    TickLevels_t* r, uint32_t fire, std::integer_sequence<int, R...>) const {
  // The rules of kRules run, in order, those of kFiring without a look at
  // `fire`; the result says whether any took something.
  bool took = false;
  ((took |= ((kRules >> R) & 1u) != 0 && ApplyRule<R, ((kFiring >> R) & 1u) == 0>(r, fire)), ...);
  return took;
}

template <uint32_t kRules, uint32_t kFiring, bool kUntilLow>
__attribute__((noinline)) int FastSeason::Ticks(TickLevels_t* r, int t, int end, uint32_t sun,
                                                TickCount_t kind, int* still_at) const {
  (void)kind;  // read by the counting build only
  constexpr bool kFeeds = (kRules & ~kRulesWithoutFeeds) != 0;
  const auto rules = std::make_integer_sequence<int, kRuleCount>();
  // With the controls low every rule that acts is known, and a loop of
  // them can carry matter round while the state stays as it was (see 4).
  constexpr bool kStillCheck = kRules == kFiring;
  static_assert(sizeof(TickLevels_t) == 4 * sizeof(int32_t) + 8 * sizeof(float),
                "no padding: states compare as bytes");
  TickLevels_t still;  // the state after the tick before, when `armed`
  bool armed = false;
  for (; t < end; ++t) {
    // 1. One tick: the rules that fire, in table order.
    Count(kind);
    // (With every rule untested, the compiler drops this.)
    const uint32_t fire = firing_w_[r->w] | firing_o_[r->o] | sun;
    const bool took = ApplyRules<kRules, kFiring>(r, fire, rules);
    // 2. Death: a feed of 1 or more (feeds are whole), or an output of 1 or
    //    more (the largest of them, as a tree of maxima: one branch, not
    //    six), keeps the plant alive; otherwise the sum decides.
    const bool fed = kFeeds && (r->feed0 | r->feed1) != 0;
    // Where no rule takes from P, P only grows: once at 1 or more, it keeps
    // the plant alive for the rest of these ticks.
    constexpr bool kPKept = (kRules & kRulesFromP) == 0;
    if (!fed && !(kPKept && r->p >= 1)) {
      using std::max;
      const float most = max(max(max(r->a, r->c), max(r->f, r->n)), max(r->p, r->t));
      if (most < 1 && OutputsSumBelow1(r->a, r->c, r->f, r->n, r->p, r->t)) return ~t;
    }
    // 3. A tick that took nothing changed nothing: the run is still.
    if (!took) {
      *still_at = t;
      return end;
    }
    // 4. Nor did one that left every level as the tick before had: its
    //    flows brought each back where it was, which the next ticks will
    //    do again. With the rules all enabled, seasons reach such states by
    //    the million with the controls at 0 (C and T trading 10 and 20 each
    //    tick, say), and every one of them had B, the output that no rule
    //    takes from, full at 99.99: what such a loop sheds collects there.
    //    So a state is kept for the comparison only then; comparing after
    //    every tick would cost more than the ticks it saves.
    if constexpr (kStillCheck) {
      // The bits, on purpose: a state that holds still has the same bits.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      if (armed && memcmp(&still, r, sizeof still) == 0) {
        *still_at = t;
        return end;
      }
      armed = r->b == kCapF;
      if (armed) still = *r;
    }
    // 5. The next ticks take over: with the feeds empty, those without
    //    their rules; with the controls low, those of the low controls.
    if (kFeeds && !fed) return t + 1;
    if (kUntilLow && r->w < kLowW && r->o < kLowO) return t + 1;
  }
  return end;
}

template <uint32_t kSun>
inline int FastSeason::UnfedTicks(TickLevels_t* r, int t, int end, uint32_t sun, TickCount_t kind,
                                  int* still) const {
  constexpr uint32_t kUnfed = (kRulesWithoutFeeds & ~kSunRules) | kSun;
  constexpr uint32_t kLow = kLowRules | kSun;
  if (!low_on_) return Ticks<kUnfed, kDecays | kSun, false>(r, t, end, sun, kind, still);
  if (r->w >= kLowW || r->o >= kLowO) {
    t = Ticks<kUnfed, kDecays | kSun, true>(r, t, end, sun, kind, still);
    if (t < 0 || t >= end) return t;
  }
  return Ticks<kLow, kLow, false>(r, t, end, sun, kind, still);
}

[[gnu::always_inline]] inline FastSeason::TickLevels_t FastSeason::TickLevels_t::Of(
    const Levels_t& s) {
  // In every season the feeds, w_level and o_level are whole numbers: they
  // start at 50, actions add 20 up to 99, and the ticks take whole amounts
  // from them (up to 10 of a whole level).
  for (int i = 0; i < kTickWholeLevels; ++i) {
    assert(s.v[i] >= 0 && s.v[i] < kControlTable);
    assert(s.v[i] == static_cast<float>(static_cast<int32_t>(s.v[i])));
  }
  return {static_cast<int32_t>(s.v[kFeed0]),
          static_cast<int32_t>(s.v[kFeed1]),
          static_cast<int32_t>(s.v[kWLevel]),
          static_cast<int32_t>(s.v[kOLevel]),
          s.v[kSunLevel],
          s.v[kA],
          s.v[kB],
          s.v[kC],
          s.v[kF],
          s.v[kN],
          s.v[kP],
          s.v[kT]};
}

[[gnu::always_inline]] inline void FastSeason::TickLevels_t::Into(Levels_t* s) const {
  // The levels from the sun on lie in Levels_t's order: one block, and only
  // the whole levels converted (element by element, the compiler gathered
  // the floats one at a time).
  static_assert(offsetof(TickLevels_t, sun) == kSunLevel * sizeof(float) &&
                    offsetof(TickLevels_t, t) == kT * sizeof(float) &&
                    kSunLevel == kTickWholeLevels,
                "the floats of a tick's levels in Levels_t's order");
  const float whole[kTickWholeLevels] = {static_cast<float>(feed0), static_cast<float>(feed1),
                                         static_cast<float>(w), static_cast<float>(o)};
  memcpy(s->v, whole, sizeof whole);
  memcpy(s->v + kSunLevel, reinterpret_cast<const char*>(this) + offsetof(TickLevels_t, sun),
         sizeof(float) * (kLevelCount - kSunLevel));
}

// In line by force, as the levels' loading and storing are: left to the
// late inliner, RunTicks comes out with more instructions.
[[gnu::always_inline]] inline int FastSeason::StagedTicks(TickLevels_t* r, int t, int end,
                                                          uint32_t sun, TickCount_t kind,
                                                          int* still) const {
  int at = t;
  if (decays_on_) {
    // The four decays are never voided in a search: they fire untested.
    if ((r->feed0 | r->feed1) != 0) {
      at = Ticks<kAllRules, kDecays, false>(r, at, end, sun, kind, still);
    }
    if (at >= 0 && at < end) {
      // The sun's rules fire the same for the whole run: at the search's
      // sun levels (0, 33, 99) with none of them voided, they are known
      // when the ticks are compiled, and neither those that fire nor those
      // that do not cost a test.
      constexpr uint32_t k0 = HoldingAt(kSunLevel, 0) & kRulesWithoutFeeds;
      constexpr uint32_t k33 = HoldingAt(kSunLevel, 33) & kRulesWithoutFeeds;
      constexpr uint32_t k99 = HoldingAt(kSunLevel, 99) & kRulesWithoutFeeds;
      switch (sun & kSunRules & kRulesWithoutFeeds) {
        case k0: at = UnfedTicks<k0>(r, at, end, sun, kind, still); break;
        case k33: at = UnfedTicks<k33>(r, at, end, sun, kind, still); break;
        case k99: at = UnfedTicks<k99>(r, at, end, sun, kind, still); break;
        default: at = Ticks<kRulesWithoutFeeds, kDecays, false>(r, at, end, sun, kind, still);
      }
    }
  } else {
    if ((r->feed0 | r->feed1) != 0) at = Ticks<kAllRules, 0, false>(r, at, end, sun, kind, still);
    if (at >= 0 && at < end) {
      at = Ticks<kRulesWithoutFeeds, 0, false>(r, at, end, sun, kind, still);
    }
  }
  return at;
}

int FastSeason::RunTicks(Levels_t* s, const GardenPlanStep_t* act, int t, int end, TickCount_t kind,
                         int* still) const {
  *still = -1;
  // 1. The levels go into locals for the whole run, so that the compiler
  //    keeps them in registers from one rule and one tick to the next, and
  //    the step's actions are taken.
  TickLevels_t r = TickLevels_t::Of(*s);
  if (act != nullptr) {
    // The step's actions, as Update1 takes them unit by unit
    // (RaiseControl): n units of +20 on a whole level x give
    // min(x + 20n, 99); five units reach 99 from any level.
    if (act->o > 0) r.o = std::min(r.o + 20 * std::min(act->o, 5), 99);
    if (act->w > 0) r.w = std::min(r.w + 20 * std::min(act->w, 5), 99);
    if (act->s) {
      // As ToggledSun, which compares with the open level as an integer:
      // the same as comparing with its float when that is exact.
      r.sun = !sun_levels_exact_         ? Cthistle_state::ToggledSun(r.sun, sun_open_, sun_closed_)
              : r.sun == sun_open_level_ ? sun_closed_level_
                                         : sun_open_level_;
    }
  }
  // No rule changes the sun, and none before the two control decays
  // changes a control, so the rules that fire come from tables, the sun's
  // once for the whole run.
  const uint32_t sun = r.sun == sun_open_level_ ? firing_sun_[0] : firing_sun_[1];
  // 2. The ticks: with every rule while a feed holds something, then
  //    without the rules that take from the feeds, and at last, with the
  //    controls low, with just the rules that fire there.
  const int at = StagedTicks(&r, t, end, sun, kind, still);
  // 3. Back into the state.
  r.Into(s);
  return at < 0 ? at : end;
}

int64_t FastSeason::MemoActionsAfter(const Cgarden_steps& plan, uint64_t acts, int at) {
  uint64_t actions = 0;
  const uint64_t after = at >= 63 ? 0 : acts & ~((uint64_t{2} << at) - 1);
  // Packed fields are below 2^63: -1 stays free for "does not fit".
  static_assert(
      SeasonMemo::kMaxActions * SeasonMemo::kActionBits <= 64 && SeasonMemo::kActionBits > 15,
      "the top field's top bit is never set");
  return MemoActions(plan, after, &actions) ? static_cast<int64_t>(actions) : -1;
}

uint64_t FastSeason::ActingSteps(const Cgarden_steps& plan, uint64_t may_act) {
  uint64_t acts = 0;
  may_act &= ((uint64_t{1} << kSeasonSteps) - 1) & ~uint64_t{1};
  for (uint64_t m = may_act; m != 0; m &= m - 1) {
    const int t = __builtin_ctzll(m);
    if (!IsEmpty(plan.step[t])) acts |= uint64_t{1} << t;
  }
  return acts;
}

int FastSeason::Grow(const Cgarden_steps& plan, Cthistle_state* plant) const {
  return Grow(plan, ActingSteps(plan, ~uint64_t{0}), plant);
}

__attribute__((always_inline)) inline FastSeason::Start_t FastSeason::FindStart(
    const Cgarden_steps& plan, const PlanDigits_t& digits, uint64_t* acts_in_out, LeadTable* leads,
    Levels_t* s) const {
  Start_t start;
  uint64_t acts = *acts_in_out;
  // 1. From the step-0 table: the state just before the first later action,
  //    or the season's end when nothing acts before it ends.
  const GardenPlanStep_t& first = plan.step[0];
  // The state to go on from, copied into *s only when the lead table does
  // not know a later one (as it mostly does).
  const Levels_t* from;
  if (digits.zero >= 0 || (first.w <= 3 && first.o <= 3 && first.w >= 0 && first.o >= 0)) {
    const int i = digits.zero >= 0 ? digits.zero : Digit0Index(first);
    const int death = death_step_[i];
    const int q = acts == 0 ? kSeasonSteps : __builtin_ctzll(acts);
    if (death != kSurvived && death < q) {
      start.end = &after_tick_[i][death];
      start.death = death;
      return start;
    }
    if (acts == 0) {
      start.end = &after_tick_[i][kSeasonSteps - 1];
      return start;
    }
    from = &after_tick_[i][q - 1];
    start.t = q;
  } else {
    // Step 0 outside the sequence's range: grow it from the reset state.
    from = &reset_;
    acts |= 1;
    *acts_in_out = acts;
    start.t = 0;
  }
  const uint64_t later_acts = acts & (acts - 1);

  // 2. From the lead table, the state just before the second later action;
  //    else the lead's slot, for its end to be stored once grown.
  if (leads == nullptr || start.t == 0 || later_acts == 0) {
    *s = *from;
    return start;
  }
  const int first_act = __builtin_ctzll(acts);
  const int second_act = __builtin_ctzll(later_acts);
  const int slot = digits.zero >= 0 && digits.one >= 0 && first_act == digits.at
                       ? LeadTable::SlotOf(first_act, second_act, digits.one, digits.zero)
                       : LeadTable::Slot(plan, first_act, second_act);
  int death;
  if (slot < 0 || !leads->Find(slot, s, &death, &start.lead_end)) {
    start.store_slot = slot;
    *s = *from;
    return start;
  }
  Count(kLeadHits);
  if (death != kSurvived) {
    start.end = s;
    start.death = death;
    return start;
  }
  start.t = second_act;
  // The run from here to the third action is looked up next (see Grow).
  const uint64_t after_second = later_acts & (later_acts - 1);
  if (after_second != 0 && __builtin_ctzll(after_second) - second_act >= kRunLeastGap) {
    const int record = LeadTable::RunRecord(plan.step[second_act]);
    if (record >= 0) leads->PrefetchRun(start.lead_end, record);
  }
  return start;
}

namespace {

// Grow's steps, in line by force: Grow is hot, and the compiler lays it out
// as well as the steps written out only with its bookkeeping in registers.

// A season as Grow grows it, from one action to the next: its actions, and
// what the memo and the lead table are still owed.
struct SeasonSteps_t {
  uint64_t acts;   // the steps that act (with step 0 when it is grown too)
  int first_act;   // the first of them
  int second_act;  // the second, where the lead table's state is due (kSeasonSteps: none)
  int last;        // the last
  // The lead's slot while its end is yet to be stored (at the second later
  // action, or at a death before it); -1 once stored, or when there is none.
  int unstored;
  // The lead table's number of the state at the second later action, once
  // known: the memo's key there.
  int lead_end;
  // The memo's packing of the actions still to come, once packed: the
  // packing from the next action on is this one less its lowest field.
  uint64_t actions = 0;
  bool packed = false;
  int claim_count = 0;  // the memo's slots claimed, to be filled at the end

  // How the ticks from step t count.
  TickCount_t KindAt(int t) const {
    return t >= last ? kTicksTail : t < second_act ? kTicksLead : kTicksMiddle;
  }
};

// At the action of step t of `g`, with the state *s before it: stores the
// lead's end when it is due, and asks the memo how a season from here ends
// (at every action after the first). True when the memo knows: *s is the
// end then, and *death its step of death or kSurvived; else the slot the
// memo missed at, if any, is claims[g->claim_count++].
[[gnu::always_inline]] inline bool AtAction(const Cgarden_steps& plan, const PlanDigits_t& digits,
                                            int t, SeasonMemo* memo, LeadTable* leads,
                                            SeasonSteps_t* g, SeasonMemo::Claim_t* claims,
                                            Levels_t* s, int* death) {
  if (t == g->second_act && g->unstored >= 0) {
    g->lead_end = leads->Store(g->unstored, *s, kSurvived);
    g->unstored = -1;
  }
  if (memo != nullptr && t != g->first_act) {
    if (g->packed) {
      g->actions >>= SeasonMemo::kActionBits;
    } else {
      // Packed into a local: the address of a field would keep the whole
      // of *g out of registers. After digit 1 the caller may know the
      // packing already.
      const uint64_t bit = uint64_t{1} << t;
      uint64_t actions = 0;
      if (g->first_act == digits.at && digits.after >= 0) {
        actions = static_cast<uint64_t>(digits.after);
        g->packed = true;
      } else {
        g->packed = MemoActions(plan, g->acts & ~(bit - 1), &actions);
      }
      g->actions = actions;
    }
    if (g->packed) {
      // At the second later action the lead table has numbered the state:
      // a key of one word instead of the whole state.
      const bool by_number = t == g->second_act && g->lead_end >= 0 &&
                             g->actions >> SeasonMemo::kLeadKeyShift == 0;
      if (by_number ? memo->LookupLead(leads->serial(), g->lead_end, g->actions, s, death,
                                       &claims[g->claim_count])
                    : memo->Lookup(*s, g->actions, s, death, &claims[g->claim_count])) {
        Count(kMemoHits);
        return true;
      }
      ++g->claim_count;
    }
  }
  return false;
}

// The lead table's record of the run of ticks from step t to `end`, when
// the lead table may know it: from the second action to the next one, with
// the lead end numbered and enough ticks for a lookup to pay; else -1. The
// step does not matter there, only the ticks to go.
[[gnu::always_inline]] inline int RunRecordAt(const Cgarden_steps& plan, const SeasonSteps_t& g,
                                              int t, int end) {
  if (t != g.second_act || g.lead_end < 0 || t >= g.last || end - t < kRunLeastGap) return -1;
  return LeadTable::RunRecord(plan.step[t]);
}

}  // namespace

int FastSeason::Grow(const Cgarden_steps& plan, uint64_t acts, Cthistle_state* plant,
                     SeasonMemo* memo, LeadTable* leads, const PlanDigits_t* given) const {
  // 1. The steps after step 0 that act are given.
  Count(kSeasons);
  assert(acts == ActingSteps(plan, acts));

  // 2. Where the season goes on from: the step-0 table's state before the
  //    first later action, or the lead table's before the second.
  static constexpr PlanDigits_t kUnknown;
  const PlanDigits_t& digits = given != nullptr ? *given : kUnknown;
  Levels_t s;
  const Start_t start = FindStart(plan, digits, &acts, leads, &s);
  if (start.end != nullptr) {
    StoreLevels(*start.end, plant);
    return start.death;
  }
  const uint64_t later_acts = acts & (acts - 1);
  SeasonSteps_t g{acts,
                  __builtin_ctzll(acts),
                  later_acts != 0 ? __builtin_ctzll(later_acts) : kSeasonSteps,
                  63 - __builtin_clzll(acts),
                  start.store_slot,
                  start.lead_end};
  SeasonMemo::Claim_t claims[SeasonMemo::kMaxActions];

  // 3. Grow from there, a run of ticks from each action to the next. A tick
  //    that changes nothing means that nothing changes until the next
  //    action, and nothing at all after the last one.
  int death = kSurvived;
  int t = start.t;
  while (t < kSeasonSteps) {
    const uint64_t bit = uint64_t{1} << t;
    const GardenPlanStep_t* act = nullptr;
    if (acts & bit) {
      // 4. At an action: the lead's end stored when due, the memo asked.
      if (AtAction(plan, digits, t, memo, leads, &g, claims, &s, &death)) break;
      act = &plan.step[t];
    }
    const uint64_t later = acts & ~((bit << 1) - 1);
    const int end = later != 0 ? __builtin_ctzll(later) : kSeasonSteps;
    const TickCount_t kind = g.KindAt(t);
    // 5. From the second action to the next, the lead table may know where
    //    the run from this state with this record holds still.
    const int run_record = RunRecordAt(plan, g, t, end);
    if (run_record >= 0 && leads->FindRun(g.lead_end, run_record, end - t, &s)) {
      Count(kRunHits);
      t = end;
      continue;
    }
    // 6. Else the ticks.
    int still;
    const int stop = RunTicks(&s, act, t, end, kind, &still);
    if (stop < 0) {
      // Died at step ~stop: before the second action, that is the lead's
      // end too.
      death = ~stop;
      if (g.unstored >= 0) leads->Store(g.unstored, s, death);
      break;
    }
    // A run that held still gives this state at any later third action at
    // least as many ticks on.
    if (run_record >= 0 && still >= 0) leads->StoreRun(g.lead_end, run_record, still - t, s);
    if (t >= g.last) break;
    t = end;
  }
  // 7. The memo's claims get the season's end, and so does the plant.
  for (int i = 0; i < g.claim_count; ++i) memo->Fill(claims[i], s, death);
  StoreLevels(s, plant);
  return death;
}

}  // namespace thistle
