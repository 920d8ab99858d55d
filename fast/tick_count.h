#ifndef THISTLE_FAST_TICK_COUNT_H_
#define THISTLE_FAST_TICK_COUNT_H_

#include <cstdint>

namespace thistle {

// Ticks the fast season computes, and how its tables answered, counted only
// in a build configured with THISTLE_COUNT_TICKS (for measuring what the
// tables save). In every other build the calls are empty and cost nothing.
//
// Thread safety: each thread counts into a block of its own, with plain
// adds, so that threads do not contend for the counts' cache lines; a
// thread's first count registers its block under a mutex. FormatTickCounts
// sums the blocks, so it must run once every thread but the caller has
// stopped counting (the pool's joins order it).
enum TickCount_t {
  kTicksStep0,   // the step-0 table, once per pass
  kTicksLead,    // before the second later action
  kTicksMiddle,  // between the second later action and the last
  kTicksTail,    // from the last action on
  kSeasons,      // seasons grown
  kLeadHits,     // seasons started at the lead table's state
  kMemoHits,     // seasons ended from the memo
  kRunHits,      // runs to the third action from the lead table
  kTickCountKinds
};

#ifdef THISTLE_COUNT_TICKS
// A new block of counts for the calling thread, kept to the end of the
// process.
uint64_t* RegisterTickCounts();
inline void Count(TickCount_t kind) {
  static thread_local uint64_t* counts = nullptr;
  if (__builtin_expect(counts == nullptr, 0)) counts = RegisterTickCounts();
  ++counts[kind];
}
#else
inline void Count(TickCount_t) {}
#endif

// The counts as "name=N" words on one line (empty in a normal build).
void FormatTickCounts(char* text, int size);

}  // namespace thistle

#endif  // THISTLE_FAST_TICK_COUNT_H_
