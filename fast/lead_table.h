#ifndef THISTLE_FAST_LEAD_TABLE_H_
#define THISTLE_FAST_LEAD_TABLE_H_

// The lead table: the state before a season's second later action, shared by
// every thread of a pass.

#include <atomic>
#include <cstdint>
#include <memory>

#include "fast/levels.h"
#include "fast/zeroed_memory.h"
#include "plan/garden_steps.h"

namespace thistle {

// The state just before a season's second later action, by its lead: the
// step-0 record, the step and record of the first later action, and the
// step of the second. Nothing else acts before the second action, so the
// lead decides that state. Along the sequence a lead comes back once for
// every value of the digits above the first two, and many leads end in the
// same state, so each distinct end is kept once and a lead holds its
// number. When its room for states runs out, leads that would need a new
// one are simply not kept.
//
// Thread safety: one table serves one set of settings (a pass); any number
// of threads may Find and Store at once, without locks.
//  - An end is written into its store by the one thread that drew `id`
//    from the store's count (relaxed: the numbers only need to be distinct),
//    before that thread publishes id + 1 into an index cell with a release
//    compare-exchange. Once published, an end is never written again.
//  - A reader loads a cell or a slot with acquire before it reads the end
//    it names, so it sees the end as written.
//  - A slot is one atomic store (release); threads storing the same slot
//    store numbers of the same end, so any of them may win.
//  - A number drawn whose cell was taken by another thread first is never
//    published: its end is lost, which costs room, not correctness.
//  - The runs (below) keep their ends in a store of their own under the
//    same rules. A run's word is one atomic store (release) after its end
//    is interned, and a reader loads it with acquire before it reads that
//    end; threads storing one key store the same word.
//
// It also keeps runs: from a lead's end, with the second action's record
// applied, the ticks until the season holds still (a tick that takes
// nothing, or that leaves the state as it was) and the state it holds
// there. The rules do not depend on the step, so such a run gives that
// state at any later action at least that many ticks on, whatever the
// steps: along the sequence the same end and record come back for every
// step of the second action and every record of the actions after it.
// The runs are a direct-mapped cache: a new key takes its slot over.
class LeadTable {
 public:
  // A table with room for `states` distinct ends (at most kMostStates).
  explicit LeadTable(int states = kMostStates);

  static constexpr int kMostStates = 65535;

  // Slot of the lead of `plan` whose first two later actions are at steps
  // `first` and `second`, or -1 when the records are out of the table's
  // range: step-0 w and o in 0..3, first-action w and o in 0..5.
  // Inline: it runs once per evaluation.
  static int Slot(const Cgarden_steps& plan, int first, int second) {
    const GardenPlanStep_t& zero = plan.step[0];
    const GardenPlanStep_t& act = plan.step[first];
    if (first < 1 || second <= first || second >= kSeasonSteps) return -1;
    if (zero.w < 0 || zero.w > 3 || zero.o < 0 || zero.o > 3) return -1;
    if (act.w < 0 || act.w > 5 || act.o < 0 || act.o > 5) return -1;
    return SlotOf(first, second, act.w + 6 * act.o + (act.s ? 36 : 0), Digit0Index(zero));
  }
  // Slot for the steps as Slot takes them, the first action's record as
  // w + 6o + 36s and step 0's as Digit0Index, both in the table's range.
  static int SlotOf(int first, int second, int act_value, int zero_index) {
    // Pairs 1 <= first < second <= 39, numbered by second, then first. Along
    // the sequence step 0 changes fastest, then the first action: neighbours.
    const int pair = (second - 1) * (second - 2) / 2 + (first - 1);
    return (pair * kActionValues + act_value) * kZeroValues + zero_index;
  }

  // Whether `slot` is known; if so, copies the state before the second
  // action (or at death) and the step of death (or kSurvived) out.
  // Inline: it runs once per evaluation that has a lead.
  // *number is the end's number: the same for every slot that ends in the
  // same state and death.
  bool Find(int slot, Levels_t* s, int* death, int* number) const {
    const uint16_t held = slots_[slot].load(std::memory_order_acquire);
    if (held == 0) return false;
    const End_t& end = lead_ends_.ends[held - 1];
    *s = end.s;
    *death = end.death;
    *number = held - 1;
    return true;
  }

  // Records the state before the second action, or at death, for `slot`;
  // returns the end's number, or -1 when there was no room for it.
  int Store(int slot, const Levels_t& s, int death);

  // Number of `record` among the runs' records (w and o in 0..5), or -1.
  static int RunRecord(const GardenPlanStep_t& record) {
    if (record.w < 0 || record.w > 5 || record.o < 0 || record.o > 5) return -1;
    return record.w + 6 * record.o + (record.s ? 36 : 0);
  }

  // Whether the run from end `from` with record number `record` is known
  // to hold still within `gap` ticks; if so, copies the state it holds out.
  // Inline: it runs once per season that reaches a second action.
  bool FindRun(int from, int record, int gap, Levels_t* s) const {
    const uint32_t key = RunKey(from, record);
    const uint32_t word = runs_[key & kRunMask].load(std::memory_order_acquire);
    if (word >> kRunTagShift != (key >> kRunSlotBits) + 1) return false;
    if (static_cast<int>(word >> kRunTicksShift & kRunTicksMask) > gap) return false;
    *s = run_ends_.ends[word & kRunStateMask].s;
    return true;
  }

  // Starts loading the slot FindRun(from, record, ...) will read.
  void PrefetchRun(int from, int record) const {
    __builtin_prefetch(&runs_[RunKey(from, record) & kRunMask]);
  }

  // Records that the run from end `from` with record number `record` holds
  // still in state `s` after `ticks` ticks (nothing is kept when the runs'
  // store has no room left).
  void StoreRun(int from, int record, int ticks, const Levels_t& s);

  // A number no other table of this process has: a memo keyed by the
  // numbers of one table tells by it that it meets another.
  uint64_t serial() const { return serial_; }

  // Bytes the table takes with room for `states` ends.
  static size_t Bytes(int states = kMostStates);

 private:
  static constexpr int kZeroValues = Digit0Values(true);
  static constexpr int kActionValues = DigitValues(true);
  static constexpr int kStepPairs = (kSeasonSteps - 1) * (kSeasonSteps - 2) / 2;
  static constexpr int kSlots = kStepPairs * kActionValues * kZeroValues;

  // A lead's end: the state before the second action, or at death.
  struct End_t {
    Levels_t s;
    int32_t death;
  };

  // Cells that start at 0, in ZeroedMemory (huge pages where it can): a
  // table is made at the start of each pass while the workers wait, and
  // writing megabytes of zeros there took milliseconds.
  using Cells_t = std::unique_ptr<std::atomic<uint16_t>[], FreeMemory_t>;
  static Cells_t ZeroedCells(size_t count);

  // Distinct ends, numbered as they come, found by an open-addressed index
  // of their numbers plus one (at most half full), in memory the table
  // keeps.
  struct EndStore_t {
    EndStore_t(int states, End_t* ends, std::atomic<uint16_t>* index);
    // Number of `end`, adding it if new; -1 when there is no room.
    int Intern(const End_t& end);
    static size_t IndexCells(int capacity);

    const int capacity;
    End_t* const ends;
    std::atomic<uint16_t>* const index;
    const uint64_t index_mask;
    // Ends drawn so far. Threads that intern a new end write it, and every
    // Find reads the fields above: on a cache line of its own, so that a
    // new end does not send those out of every other thread's cache.
    struct alignas(64) Count_t {
      std::atomic<int> n{0};
    };
    Count_t count;
  };

  // The runs: a word per slot, 0 when empty, else the key's bits above the
  // slot's plus one, the ticks, and the number of the state in run_ends_.
  // Keys are an end's number times the records plus the record: below
  // 2^23, so that the part above the slot's 18 bits takes 5.
  static constexpr int kRunRecords = 72;
  static constexpr int kRunSlotBits = 18;
  static constexpr uint32_t kRunMask = (uint32_t{1} << kRunSlotBits) - 1;
  static constexpr int kRunStates = 16383;
  static constexpr uint32_t kRunStateMask = (1u << 15) - 1;
  static constexpr int kRunTicksShift = 15;
  static constexpr uint32_t kRunTicksMask = 63;
  static constexpr int kRunTagShift = 21;
  static_assert(kMostStates * kRunRecords < (1 << 23) && kRunStates <= int{kRunStateMask} &&
                    kSeasonSteps <= int{kRunTicksMask},
                "a run's word holds its fields");
  static uint32_t RunKey(int from, int record) {
    return static_cast<uint32_t>(from) * kRunRecords + static_cast<uint32_t>(record);
  }
  // The runs' words, their ends and the ends' index in one block of
  // zeroed memory: under 2 MiB, one huge page. Workers write to it from
  // the first seasons on, and in small pages each first write to a page
  // read before flushes the TLB of every thread.
  static size_t RunBlockBytes();

  const uint64_t serial_;
  // Per slot, 0 when unknown, else the number of its end plus one.
  Cells_t slots_;
  ZeroedMemory_t lead_ends_memory_;
  Cells_t lead_index_;
  EndStore_t lead_ends_;
  ZeroedMemory_t run_block_;
  std::atomic<uint32_t>* runs_;  // in run_block_
  EndStore_t run_ends_;          // in run_block_
};

}  // namespace thistle

#endif  // THISTLE_FAST_LEAD_TABLE_H_
