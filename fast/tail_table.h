#ifndef THISTLE_FAST_TAIL_TABLE_H_
#define THISTLE_FAST_TAIL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fast/levels.h"
#include "fast/outcome.h"
#include "plan/garden_plan_step.h"

// How seasons end after their last action: keyed by the state just before
// it, its step and its record, the outcome (two bytes). Nothing comes after
// the last action, so that is all a season's end depends on. Along the
// sequence the last action stands still over a long window while the earlier
// digits sweep, and the states before it are few, so a small table, sized
// to stay in the core's own cache, answers most seasons. Direct-mapped: a
// new key takes its slot over.
//
// Thread safety: none. One table serves one thread and one set of settings
// (a pass); Clear it before the settings change.
class TailTable {
 private:
  struct alignas(64) Entry_t {
    Levels_t key;
    uint32_t meta;  // step and record of the key; 0 while empty
    Outcome_t outcome;
  };

 public:
  // A table of `slots` entries (rounded down to a power of two, at least 1).
  explicit TailTable(int slots);

  static constexpr int kMostSlots = 4096;

  // Bytes of one entry, for sizing tables.
  static constexpr size_t kEntryBytes = sizeof(Entry_t);

  // Whether the step and record can be keyed: w and o in 0..15.
  static bool Keyable(int from, const GardenPlanStep_t& act);

  // The slot claimed by a key that missed.
  class Claim_t {
   private:
    friend class TailTable;
    Entry_t* entry = nullptr;
    uint32_t meta = 0;
  };

  // Finds the outcome of a season in state `before` just before its last
  // action, at step `from` with the record `act` (Keyable; an empty record
  // for a state between two ticks after the last action). On a miss,
  // claims the key's slot for it: the outcome, once grown, goes to Fill.
  bool Find(int from, const GardenPlanStep_t& act, const Levels_t& before, Outcome_t* outcome,
            Claim_t* claim);

  // Completes a claim: only then does the entry answer for its key. A
  // slot claimed again since (by a later claim of the same season) is left
  // to that claim.
  static void Fill(const Claim_t& claim, Outcome_t outcome) {
    if (claim.entry->meta != (claim.meta | kPending)) return;
    claim.entry->outcome = outcome;
    claim.entry->meta = claim.meta;
  }

  // Forgets every entry.
  void Clear();

 private:
  // Marks a claimed entry until it is filled: it matches no key.
  static constexpr uint32_t kPending = 1u << 16;

  std::vector<Entry_t> entries_;
  uint64_t mask_;
};

#endif  // THISTLE_FAST_TAIL_TABLE_H_
