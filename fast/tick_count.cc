#include "fast/tick_count.h"

#include <cinttypes>
#include <cstdio>

#ifdef THISTLE_COUNT_TICKS
std::atomic<uint64_t> g_tick_counts[kTickCountKinds];
#endif

void FormatTickCounts(char* text, int size) {
  if (size > 0) text[0] = '\0';
#ifdef THISTLE_COUNT_TICKS
  static const char* const kNames[kTickCountKinds] = {
      "ticks_step0", "ticks_lead", "ticks_middle", "ticks_tail", "seasons", "lead_hits",
      "memo_hits"};
  uint64_t ticks = 0;
  for (int k = kTicksStep0; k <= kTicksTail; ++k) ticks += g_tick_counts[k].load();
  int used = snprintf(text, static_cast<size_t>(size), "ticks=%" PRIu64, ticks);
  for (int k = 0; k < kTickCountKinds && used > 0 && used < size; ++k) {
    used += snprintf(text + used, static_cast<size_t>(size - used), " %s=%" PRIu64, kNames[k],
                     g_tick_counts[k].load());
  }
#endif
}
