#ifndef THISTLE_FAST_RUN_CACHE_H_
#define THISTLE_FAST_RUN_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fast/levels.h"
#include "plan/garden_plan_step.h"

// Runs of seasons between two actions, in time order: from the state just
// before an action step, with that step's record, to the state just before
// a later step (the next action's), or to death. Which actions come after
// is not part of the key, so a run is grown once however the rest of the
// plan goes on: along the sequence the later digits stand still while the
// earlier ones sweep, and the same runs come back for every value of the
// later digits. A run that reaches a state a tick no longer changes holds
// that state up to any later step. A direct-mapped cache: a new run takes
// its slot over.
//
// Thread safety: one cache serves one set of settings (a pass); any number
// of threads may Find and Store at once, without locks. Every word of an
// entry is an atomic, accessed relaxed, under a sequence count per entry:
//  - a writer takes an entry by moving its count from even to odd with a
//    compare-exchange (an entry being written is skipped, not waited for),
//    issues a release fence, writes the words, and publishes them by
//    storing the next even count with release order;
//  - a reader loads the count (acquire), then the words, then issues an
//    acquire fence and loads the count again: the words are one writer's
//    whole entry exactly when both counts are the same even number.
class RunCache {
 public:
  // A cache of at most `bytes` bytes (at least one entry).
  explicit RunCache(size_t bytes);

  // What a run left.
  struct Run_t {
    Levels_t s;     // the state just before step `until`, or at death
    int until = 0;  // see s
    bool still = false;  // s is the state before every step from `until` on
    int death = -1;      // step of death (s the state then), or kSurvived
  };

  // Whether the step and record can be keyed: w and o in 0..15.
  static bool Keyable(int from, const GardenPlanStep_t& act);

  // Finds the run from `before` at step `from` with the record `act` (which
  // must be Keyable); on a hit copies it to *run.
  bool Find(int from, const GardenPlanStep_t& act, const Levels_t& before, Run_t* run) const;

  // Keeps `run` for that key, unless its slot is being written just now.
  void Store(int from, const GardenPlanStep_t& act, const Levels_t& before, const Run_t& run);

  // Forgets every run. Only while no other thread uses the cache.
  void Clear();

  // Bytes of the entries of a cache made with `bytes`.
  static size_t Bytes(size_t bytes);

 private:
  static constexpr int kStateWords = sizeof(Levels_t) / sizeof(uint64_t);
  struct alignas(64) Entry_t {
    std::atomic<uint64_t> count;  // even: at rest; odd: being written
    std::atomic<uint64_t> key[kStateWords];
    std::atomic<uint64_t> meta;  // key's step and record (low half), run's until, still, death
    std::atomic<uint64_t> end[kStateWords];
  };
  static_assert(sizeof(Levels_t) % sizeof(uint64_t) == 0, "states kept by words");

  static size_t EntriesFor(size_t bytes);
  static uint32_t KeyMeta(int from, const GardenPlanStep_t& act);

  std::unique_ptr<Entry_t[]> entries_;
  uint64_t mask_;
};

#endif  // THISTLE_FAST_RUN_CACHE_H_
