#include "fast/season_memo.h"

#include <type_traits>

static_assert(std::is_trivially_copyable<SeasonMemo::Entry_t>::value &&
                  std::is_trivially_default_constructible<SeasonMemo::Entry_t>::value,
              "entries live in zeroed memory");
static_assert(sizeof(SeasonMemo::Entry_t) == 112, "the stamp fits the entry's padding");
static_assert(sizeof(SeasonMemo::LeadEntry_t) == 64, "a lead entry is one cache line");
static_assert(std::is_trivially_copyable<SeasonMemo::LeadEntry_t>::value, "in plain memory");

SeasonMemo::SeasonMemo(int slots)
    : entries_memory_(ZeroedMemory(static_cast<size_t>(slots), sizeof(Entry_t))),
      entries_(static_cast<Entry_t*>(entries_memory_.get())),
      leads_memory_(ZeroedMemory(static_cast<size_t>(slots) + 1, sizeof(LeadEntry_t))),
      mask_(static_cast<uint64_t>(slots) - 1),
      slots_(static_cast<size_t>(slots)) {
  // One spare entry's room to start on a line.
  const uintptr_t at = reinterpret_cast<uintptr_t>(leads_memory_.get());
  const uintptr_t line = alignof(LeadEntry_t);
  leads_ = reinterpret_cast<LeadEntry_t*>((at + line - 1) & ~(line - 1));
}

void SeasonMemo::Clear() {
  if (++stamp_ != 0) return;
  // After 2^32 stamps, one real clearing, and the stamps start over.
  memset(static_cast<void*>(entries_), 0, slots_ * sizeof(Entry_t));
  memset(static_cast<void*>(leads_), 0, slots_ * sizeof(LeadEntry_t));
  stamp_ = 1;
}
