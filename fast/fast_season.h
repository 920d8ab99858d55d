#ifndef THISTLE_FAST_FAST_SEASON_H_
#define THISTLE_FAST_FAST_SEASON_H_

// The fast exact evaluator of one season, and the step-0 table it starts from.

#include <cstdint>
#include <utility>

#include "fast/lead_table.h"
#include "fast/levels.h"
#include "fast/season_memo.h"
#include "fast/tick_count.h"
#include "model/season.h"
#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/garden_steps.h"

namespace thistle {

class SeasonLanes;

// What a loop that steps through the plan sequence knows of its plan's
// first two digits without reading their records again (search/cursor.h
// keeps it), for Grow to spare the work that they alone decide: step 0's
// place in the step-0 table, the lead table's slot, and the memo's packing
// of the actions after digit 1. Each field holds for the plan it was kept
// for, or says that it is not known.
struct PlanDigits_t {
  int32_t zero = -1;  // step 0's record as Digit0Index, its w and o in 0..3; -1: not known
  int32_t one = -1;   // digit 1's record as w + 6o + 36s, its w and o in 0..5; -1: not known
  int32_t at = 0;     // digit 1's step (with `one` and `after`)
  // The memo's packing of the acting steps after `at`, or -1 when not known
  // or when those actions do not fit a memo's key.
  int64_t after = -1;
};

// A season grown with shortcuts that leave every level exactly as the
// straightforward season (GrowSeason) leaves it:
//  - the states of the plans whose only action is at step 0 are tabled once
//    per pass, so a season starts at its first later action;
//  - a rule whose condition fails, that is voided, or whose source is empty
//    changes nothing and is skipped (adding 0 to a stored level returns it);
//  - sums are formed in double where that provably rounds to the same float;
//  - once both feeds are empty, and again once both controls are low, the
//    ticks leave out the rules that can no longer act, with those whose
//    conditions no longer change compiled in untested;
//  - a tick that leaves the state unchanged leaves it unchanged at every
//    later tick up to the next action: the season goes straight there, or
//    ends after the last action.
// The settings are taken as a value when it is built; after that it reads
// no global, and any number of threads may Grow at once (each with its own
// memo).
class FastSeason {
 public:
  // Runs these ticks side by side in vector lanes (fast/season_lanes.h).
  friend class SeasonLanes;

  // Builds the step-0 table for `settings`.
  explicit FastSeason(const SeasonSettings_t& settings);

  // Grows a season under `plan` into `plant`, as GrowSeason does; returns the
  // step of death or kSurvived. `acts` has bit t set for each step t in
  // 1..39 whose record acts (ActingSteps); all other records must be zero.
  // With a memo, seasons that reach a state already seen at the same step,
  // with the same actions still to come, take their end from the memo. With
  // a lead table, seasons whose first two later actions are a lead already
  // grown start at the second of them, and go on to the third from the
  // table's runs where it knows that they hold still before it.
  // `digits`, if given, holds for `plan` (PlanDigits_t).
  int Grow(const Cgarden_steps& plan, uint64_t acts, Cthistle_state* plant,
           SeasonMemo* memo = nullptr, LeadTable* leads = nullptr,
           const PlanDigits_t* digits = nullptr) const;

  // Grow for any plan: every step may act.
  int Grow(const Cgarden_steps& plan, Cthistle_state* plant) const;

  // The memo's packing of the actions of `plan` at the steps of `acts`
  // (as Grow's) after step `at`, or -1 when they do not fit a memo's key:
  // PlanDigits_t::after.
  static int64_t MemoActionsAfter(const Cgarden_steps& plan, uint64_t acts, int at);

  // Of the steps in 1..39 in `may_act`, those whose record acts.
  static uint64_t ActingSteps(const Cgarden_steps& plan, uint64_t may_act);

  // Mask of the steps in 1..39 that the digits of a sequence plan of
  // `length` digits act on (pos[1..length-1]) with a record that acts: the
  // `acts` of Grow. Inline: it runs once per evaluation.
  static uint64_t DigitSteps(const Cgarden_steps& plan, int32_t length) {
    uint64_t mask = 0;
    for (int k = 1; k < length && k < kMaxSearchLength; ++k) {
      const int t = plan.pos[k];
      const GardenPlanStep_t& r = plan.step[t];
      if ((r.w | r.o) != 0 || r.s) mask |= uint64_t{1} << t;
    }
    // Bit 40 is the parking record; bit 0 is step 0, which is always applied.
    return mask & ~(uint64_t{1} << kParkingStep) & ~uint64_t{1};
  }

 private:
  // Where a season goes on from, before any tick of Grow's own.
  struct Start_t {
    const Levels_t* end = nullptr;  // nothing left to grow: the season's end
    int death = kSurvived;          // with `end`, the step of death or kSurvived
    int t = 0;                      // else the first step to grow
    int store_slot = -1;            // the lead's slot, to be stored once grown
    int lead_end = -1;              // the lead table's number of the state at t
  };
  // The start of the season of `plan` acting at *acts (as Grow's): the
  // step-0 table's state before the first later action, or the lead
  // table's before the second, into *s; or the season's end when nothing
  // is left to grow. Adds step 0 to *acts when it is grown too.
  Start_t FindStart(const Cgarden_steps& plan, const PlanDigits_t& digits, uint64_t* acts,
                    LeadTable* leads, Levels_t* s) const;

  // The levels a run of ticks works on: the feeds and the controls (the
  // levels below kTickWholeLevels) as the whole numbers they always hold,
  // the sun and the outputs as floats. Named fields rather than an array,
  // so that the compiler can keep each in a register; Whole and Out name
  // them by Level_t.
  static constexpr int kTickWholeLevels = kOLevel + 1;
  struct TickLevels_t {
    int32_t feed0, feed1, w, o;
    float sun, a, b, c, f, n, p, t;

    // The levels of `s`, and back into `s`.
    static TickLevels_t Of(const Levels_t& s);
    void Into(Levels_t* s) const;

    template <int L>
    int32_t& Whole() {
      static_assert(L >= 0 && L < kTickWholeLevels, "a whole level");
      if constexpr (L == kFeed0) return feed0;
      if constexpr (L == kFeed1) return feed1;
      if constexpr (L == kWLevel) return w;
      if constexpr (L == kOLevel) return o;
    }
    template <int L>
    float& Out() {
      static_assert(L >= kA && L < kLevelCount, "an output level");
      if constexpr (L == kA) return a;
      if constexpr (L == kB) return b;
      if constexpr (L == kC) return c;
      if constexpr (L == kF) return f;
      if constexpr (L == kN) return n;
      if constexpr (L == kP) return p;
      if constexpr (L == kT) return t;
    }
  };
  template <int R, bool kTested>
  bool ApplyRule(TickLevels_t* r, uint32_t fire) const;
  template <uint32_t kRules, uint32_t kFiring, int... R>
  bool ApplyRules(TickLevels_t* r, uint32_t fire, std::integer_sequence<int, R...>) const;

  // The ticks of RunTicks with only the rules of kRules, those of kFiring
  // firing untested, from step t until `end`, death, a tick that takes
  // nothing (or, with every rule untested, one that leaves the state as it
  // was), or the tick after which other ticks take over: (with all
  // rules) the one that empties the feeds, or (kUntilLow) the one after
  // which both controls are low. Returns the next step to tick (`end` when
  // there is none), or ~step at death. When the run holds still, sets
  // *still to the step of the tick that changed nothing.
  template <uint32_t kRules, uint32_t kFiring, bool kUntilLow>
  int Ticks(TickLevels_t* r, int t, int end, uint32_t sun, TickCount_t kind, int* still) const;
  // Ticks with the feeds empty, the decays not voided and the sun's rules
  // kSun firing: those of the low controls once they hold.
  template <uint32_t kSun>
  int UnfedTicks(TickLevels_t* r, int t, int end, uint32_t sun, TickCount_t kind, int* still) const;
  // The ticks of RunTicks, in the stages that their rules allow (Ticks and
  // UnfedTicks); returns as Ticks does.
  int StagedTicks(TickLevels_t* r, int t, int end, uint32_t sun, TickCount_t kind,
                  int* still) const;
  // Applies `act` (if any) to `s` and ticks it from step t until step
  // `end`, death, or a tick after which nothing changes before `end` (one
  // that takes nothing, or some that leave the state as it was); returns
  // `end`, or ~step at death. Each tick is counted as `kind`. *still is
  // the step of the first tick that changed nothing, or -1 when every tick
  // did (or the plant died).
  int RunTicks(Levels_t* s, const GardenPlanStep_t* act, int t, int end, TickCount_t kind,
               int* still) const;

  uint32_t enabled_ = 0;      // rules not voided
  bool decays_on_ = false;    // none of the four ungated decays is voided
  bool low_on_ = false;       // none of the rules of low controls is voided
  float third_products_[11];  // float(a * 3.33) for whole amounts a
  double third_tenths_[11];   // third_products_[a] * 0.1, rounded to double
  // Rules that fire, by whole w and o level and by sun open or closed; the
  // unconditional rules are in firing_w_, voided rules in none.
  static constexpr int kControlTable = 100;
  uint32_t firing_w_[kControlTable];
  uint32_t firing_o_[kControlTable];
  uint32_t firing_sun_[2];
  int32_t sun_open_;
  int32_t sun_closed_;
  float sun_open_level_;
  float sun_closed_level_;
  bool sun_levels_exact_;  // both sun levels are exact as floats
  Levels_t reset_;         // a plant just reset: the start of every season

  // Step-0 table, by the digit-0 index w + 4o + 16s: the state after each
  // tick t of a season with no action after step 0, and the step of death.
  static constexpr int kStep0Values = Digit0Values(true);
  Levels_t after_tick_[kStep0Values][kSeasonSteps];
  int death_step_[kStep0Values];
};

}  // namespace thistle

#endif  // THISTLE_FAST_FAST_SEASON_H_
