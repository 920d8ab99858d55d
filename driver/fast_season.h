#ifndef THISTLE_DRIVER_FAST_SEASON_H_
#define THISTLE_DRIVER_FAST_SEASON_H_

#include <atomic>
#include <cstdint>
#include <memory>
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
class LeadTable;

class FastSeason {
 public:
  // Builds the step-0 table for the current settings.
  FastSeason();

  // Grows a season under `plan` into `plant`, as GrowSeason does; returns the
  // step of death or kSurvived. `may_act` has bit t set for each step t in
  // 1..39 whose record may be nonzero; records outside it must be zero.
  // With a memo, seasons that reach a state already seen at the same step,
  // with the same actions still to come, take their end from the memo. With
  // a lead table, seasons whose first two later actions are a lead already
  // grown start at the second of them.
  int Grow(const Cgarden_steps& plan, uint64_t may_act, Cthistle_state* plant,
           SeasonMemo* memo = nullptr, LeadTable* leads = nullptr) const;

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

// How seasons ended, keyed by the state before an action step and the
// actions from that step on: the rest of a season depends on nothing else.
// One memo serves one FastSeason (one set of settings) on one thread.
class SeasonMemo {
 public:
  // A memo of `slots` entries, a power of two.
  explicit SeasonMemo(int slots);

  static constexpr int kMostSlots = 1 << 10;

  // Actions (steps with a record) a key can hold.
  static constexpr int kMaxActions = 4;

  // The actions from a step on, 16 bits each from the lowest: step (6
  // bits), w (4), o (4), toggle (1). Records whose w or o does not fit are
  // not memoised.
  static constexpr int kActionBits = 16;

  struct Key_t {
    float v[kLevelCount];  // state before the first of the actions
    uint64_t actions;
  };
  struct Entry_t {
    Key_t key;
    FastSeason::Levels_t end;
    int32_t death;  // step of death or kSurvived; kEmpty when unused
  };
  static constexpr int32_t kEmpty = -2;

  // The slot for state `s` before `actions`; its entry holds that key when
  // the end is known.
  Entry_t* Slot(const FastSeason::Levels_t& s, uint64_t actions);

  // Forgets every entry.
  void Clear();

  // Whether `e` holds the end for state `s` before `actions`.
  static bool Holds(const Entry_t& e, const FastSeason::Levels_t& s, uint64_t actions);

 private:
  std::vector<Entry_t> entries_;
  uint64_t mask_;
};

// The state just before a season's second later action, by its lead: the
// step-0 record, the step and record of the first later action, and the
// step of the second. Nothing else acts before the second action, so the
// lead decides that state. Along the sequence a lead comes back once for
// every value of the digits above the first two, and many leads end in the
// same state, so each distinct end is kept once and a lead holds its
// number. One table serves one FastSeason (one set of settings); any number
// of threads may use it at once, without locks. When its room for states
// runs out, leads that would need a new one are simply not kept.
class LeadTable {
 public:
  // A table with room for `states` distinct ends (at most kMostStates).
  explicit LeadTable(int states = kMostStates);

  static constexpr int kMostStates = 65535;

  // Slot of the lead of `plan` whose first two later actions are at steps
  // `first` and `second`, or -1 when the records are out of the table's
  // range: step-0 w and o in 0..3, first-action w and o in 0..5.
  static int Slot(const Cgarden_steps& plan, int first, int second);

  // Whether `slot` is known; if so, copies the state before the second
  // action (or at death) and the step of death (or kSurvived) out.
  bool Find(int slot, FastSeason::Levels_t* s, int* death) const;

  // Records the state before the second action, or at death, for `slot`.
  void Store(int slot, const FastSeason::Levels_t& s, int death);

 private:
  static constexpr int kZeroValues = 32;    // step-0 w, o in 0..3, toggle
  static constexpr int kActionValues = 72;  // w, o in 0..5, toggle
  static constexpr int kStepPairs = (kSeasonSteps - 1) * (kSeasonSteps - 2) / 2;
  static constexpr int kSlots = kStepPairs * kActionValues * kZeroValues;

  // A lead's end: the state before the second action, or at death.
  struct End_t {
    FastSeason::Levels_t s;
    int32_t death;
  };

  // Number of `end`, adding it if new; -1 when there is no room.
  int Intern(const End_t& end);

  const int capacity_;
  // Per slot, 0 when unknown, else the number of its end plus one.
  std::unique_ptr<std::atomic<uint16_t>[]> slots_;
  // Distinct ends, found by an open-addressed index of their numbers plus
  // one. An end is written before its number is published.
  std::unique_ptr<End_t[]> ends_;
  std::atomic<int> end_count_{0};
  std::unique_ptr<std::atomic<uint16_t>[]> index_;
  uint64_t index_mask_;
};

#endif  // THISTLE_DRIVER_FAST_SEASON_H_
