/*
 * Gathers per-thread tick counters into one line of text. Count takes a zeroed block from
 * RegisterTickCounts once per thread and then adds to it without the mutex, which guards the list
 * of blocks that FormatTickCounts sums.
 */
#include "fast/tick_count.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace thistle {

#ifdef THISTLE_COUNT_TICKS
namespace {

Mutex g_blocks_mutex;
// Every thread's block; never freed, so that the counts of threads that
// have ended stay readable.
std::vector<std::unique_ptr<uint64_t[]>>* g_blocks GUARDED_BY(g_blocks_mutex)
    PT_GUARDED_BY(g_blocks_mutex) = nullptr;

}  // namespace

uint64_t* RegisterTickCounts() {
  MutexLock lock(&g_blocks_mutex);
  if (g_blocks == nullptr) g_blocks = new std::vector<std::unique_ptr<uint64_t[]>>();
  // The vector may move its pointers as it grows, but the arrays stay put, so the address returned
  // below remains valid.
  g_blocks->emplace_back(new uint64_t[kTickCountKinds]());
  return g_blocks->back().get();
}
#endif

void FormatTickCounts(char* text, int size) {
  if (size > 0) text[0] = '\0';
#ifdef THISTLE_COUNT_TICKS
  // Indexed by TickCount_t, so the order must match the enum.
  static const char* const kNames[kTickCountKinds] = {"ticks_step0", "ticks_lead", "ticks_middle",
                                                      "ticks_tail",  "seasons",    "lead_hits",
                                                      "memo_hits",   "run_hits"};
  uint64_t counts[kTickCountKinds] = {};
  {
    MutexLock lock(&g_blocks_mutex);
    if (g_blocks != nullptr) {
      for (const auto& block : *g_blocks) {
        for (int k = 0; k < kTickCountKinds; ++k) counts[k] += block[k];
      }
    }
  }
  uint64_t ticks = 0;
  // Relies on the tick kinds being adjacent in the enum.
  for (int k = kTicksStep0; k <= kTicksTail; ++k) ticks += counts[k];
  int used = snprintf(text, static_cast<size_t>(size), "ticks=%" PRIu64, ticks);
  // snprintf returns the untruncated length: with size 10, "ticks=12345" gives 11, which ends the
  // loop before size - used turns negative.
  for (int k = 0; k < kTickCountKinds && used > 0 && used < size; ++k) {
    used += snprintf(text + used, static_cast<size_t>(size - used), " %s=%" PRIu64, kNames[k],
                     counts[k]);
  }
#endif
}

}  // namespace thistle
