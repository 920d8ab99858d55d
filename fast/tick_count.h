#ifndef THISTLE_FAST_TICK_COUNT_H_
#define THISTLE_FAST_TICK_COUNT_H_

#include <atomic>
#include <cstdint>

// Ticks the fast season computes, and how its tables answered, counted only
// in a build configured with THISTLE_COUNT_TICKS (for measuring what the
// tables save). In every other build the calls are empty and cost nothing.
//
// Thread safety: any thread adds with a relaxed fetch_add; the counts are
// read once every thread has stopped (the pool's joins order it).
enum TickCount_t {
  kTicksStep0,    // the step-0 table, once per pass
  kTicksLead,     // before the second later action
  kTicksMiddle,   // between the second later action and the last
  kTicksTail,     // from the last action on
  kSeasons,       // seasons grown
  kLeadHits,      // seasons started at the lead table's state
  kMemoHits,      // seasons ended from the memo
  kTickCountKinds
};

#ifdef THISTLE_COUNT_TICKS
extern std::atomic<uint64_t> g_tick_counts[kTickCountKinds];
inline void Count(TickCount_t kind) {
  g_tick_counts[kind].fetch_add(1, std::memory_order_relaxed);
}
#else
inline void Count(TickCount_t) {}
#endif

// The counts as "name=N" words on one line (empty in a normal build).
void FormatTickCounts(char* text, int size);

#endif  // THISTLE_FAST_TICK_COUNT_H_
