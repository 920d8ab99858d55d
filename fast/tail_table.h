#ifndef THISTLE_FAST_TAIL_TABLE_H_
#define THISTLE_FAST_TAIL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fast/levels.h"
#include "fast/outcome.h"
#include "plan/garden_steps.h"

// How seasons end from a point on: keyed by the state just before a step
// and the actions still to come from that step on (at most three), the
// outcome (two bytes). Nothing else decides a season's end. The season
// asks before each step after its second later action, so seasons whose
// runs meet share what follows: along the sequence the late actions stand
// still over long windows while the early digits sweep, and the states the
// sweep leads to are few. Small enough to stay in the core's own cache.
// Direct-mapped: a new key takes its slot over.
//
// Thread safety: none. One table serves one thread and one set of settings
// (a pass); Clear it before the settings change.
class TailTable {
 private:
  struct alignas(64) Entry_t {
    Levels_t key;
    uint64_t rest;      // step and actions of the key
    uint32_t mark;      // kEmpty, kPending (claimed) or kFull
    Outcome_t outcome;  // when kFull
  };

 public:
  // A table of `slots` entries (rounded down to a power of two, at least 1).
  explicit TailTable(int slots);

  static constexpr int kMostSlots = 4096;

  // Bytes of one entry, for sizing tables.
  static constexpr size_t kEntryBytes = sizeof(Entry_t);

  // Actions a key can hold.
  static constexpr int kMaxActions = 3;

  // The key word of a state just before step `step`, with the records of
  // `plan` at the steps in `acting` (all at `step` or later) to come; false
  // when they do not fit (more than kMaxActions, or a count above 15).
  static bool Rest(const Cgarden_steps& plan, int step, uint64_t acting, uint64_t* rest);

  // The key word `rest` with the step `step` in place of its own.
  static uint64_t AtStep(uint64_t rest, int step) {
    constexpr int kShift = 16 * kMaxActions;
    return (rest & ~(uint64_t{63} << kShift)) | static_cast<uint64_t>(step) << kShift;
  }

  // The slot claimed by a key that missed.
  class Claim_t {
   private:
    friend class TailTable;
    Entry_t* entry = nullptr;
    uint64_t rest = 0;
  };

  // Finds the outcome of a season in state `before` with `rest` (from
  // Rest) to come. On a miss, claims the key's slot for it: the outcome,
  // once grown, goes to Fill.
  bool Find(uint64_t rest, const Levels_t& before, Outcome_t* outcome, Claim_t* claim);

  // Completes a claim: only then does the entry answer for its key. A slot
  // claimed again since (by a later claim of the same season: claims of
  // one season share its outcome) is left to that claim.
  static void Fill(const Claim_t& claim, Outcome_t outcome) {
    Entry_t* e = claim.entry;
    if (e->mark != kPending || e->rest != claim.rest) return;
    e->outcome = outcome;
    e->mark = kFull;
  }

  // Forgets every entry.
  void Clear();

 private:
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kPending = 1;
  static constexpr uint32_t kFull = 2;

  std::vector<Entry_t> entries_;
  uint64_t mask_;
};

#endif  // THISTLE_FAST_TAIL_TABLE_H_
