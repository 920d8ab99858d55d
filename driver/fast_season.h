#ifndef THISTLE_DRIVER_FAST_SEASON_H_
#define THISTLE_DRIVER_FAST_SEASON_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/garden_steps.h"

// A season grown with shortcuts that leave every level exactly as the
// straightforward season (GrowSeason) leaves it:
//  - the states of the plans whose only action is at step 0 are tabled once
//    per pass, so a season starts at its first later action;
//  - a rule whose condition fails, that is voided, or whose source is empty
//    changes nothing and is skipped (adding 0 to a stored level returns it);
//  - sums are formed in double where that provably rounds to the same float;
//  - a tick that leaves the state unchanged leaves it unchanged at every
//    later tick up to the next action: the season goes straight there, or
//    ends after the last action.
// The settings (DailyVoids, the sun levels) are read when the table is built
// and must not change while it is used.
class SeasonMemo;

class FastSeason {
 public:
  // Builds the step-0 table for the current settings.
  FastSeason();

  // Grows a season under `plan` into `plant`, as GrowSeason does; returns the
  // step of death or kSurvived. `may_act` has bit t set for each step t in
  // 1..39 whose record may be nonzero; records outside it must be zero.
  // With a memo, seasons that reach a state already seen at the same step,
  // with the same actions still to come, take their end from the memo.
  int Grow(const Cgarden_steps& plan, uint64_t may_act, Cthistle_state* plant,
           SeasonMemo* memo = nullptr) const;

  // Grow for any plan: every step may act.
  int Grow(const Cgarden_steps& plan, Cthistle_state* plant) const;

  // Mask of the steps the digits of a sequence plan act on (pos[1..L-1]).
  static uint64_t DigitSteps(const Cgarden_steps& plan);

  // Levels of a plant as an array indexed by Level_t.
  struct Levels_t {
    float v[kLevelCount];
  };

 private:
  // Rules that fire (condition holds, not voided) for these levels.
  uint32_t FiringRules(const float* v) const;
  // One tick on `s`; returns whether any rule took a positive amount.
  bool Tick(Levels_t* s) const;
  // One tick on `s`; returns whether it changed any level.
  bool Changes(Levels_t* s) const;
  template <int R>
  bool ApplyRule(float* v, uint32_t fire) const;
  template <int... R>
  bool ApplyRules(float* v, uint32_t fire, std::integer_sequence<int, R...>) const;
  static bool Dead(const Levels_t& s);
  static void Apply(const GardenPlanStep_t& step, Levels_t* s);

  uint32_t enabled_ = 0;        // rules not voided
  float third_products_[11];    // float(a * 3.33) for whole amounts a
  // Rules that fire, by whole w and o level and by sun open or closed; the
  // unconditional rules are in firing_w_, voided rules in none.
  static constexpr int kControlTable = 100;
  uint32_t firing_w_[kControlTable];
  uint32_t firing_o_[kControlTable];
  uint32_t firing_sun_[2];
  float sun_open_level_;

  // Step-0 table, by the digit-0 index w + 4o + 16s: the state after each
  // tick t of a season with no action after step 0, and the step of death.
  static constexpr int kStep0Values = 32;
  Levels_t after_tick_[kStep0Values][kSeasonSteps];
  int death_step_[kStep0Values];
};

// How seasons ended, keyed by a state before an action step and the actions
// from that step on: the rest of a season depends on nothing else. One memo
// serves one FastSeason (one set of settings) on one thread.
class SeasonMemo {
 public:
  // A memo of `slots` entries, a power of two.
  explicit SeasonMemo(int slots);

  static constexpr int kMostSlots = 1 << 10;

  // Actions (steps with a record) a key can hold.
  static constexpr int kMaxActions = 4;

  struct Key_t {
    float v[kLevelCount];  // state before the step's actions
    uint8_t step;
    uint8_t count;  // actions from `step` on
    uint8_t pos[kMaxActions];
    uint8_t w[kMaxActions];
    uint8_t o[kMaxActions];
    uint8_t s[kMaxActions];
    uint8_t pad[6];
  };
  struct Entry_t {
    Key_t key;
    FastSeason::Levels_t end;
    int32_t death;  // step of death or kSurvived; kEmpty when unused
  };
  static constexpr int32_t kEmpty = -2;

  // The slot for `key`; its entry holds `key` when the end is known.
  Entry_t* Slot(const Key_t& key);

 private:
  std::vector<Entry_t> entries_;
  uint64_t mask_;
};

#endif  // THISTLE_DRIVER_FAST_SEASON_H_
