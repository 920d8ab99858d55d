#include "fast/season_memo.h"

#include <cstring>

SeasonMemo::SeasonMemo(int slots)
    : entries_(static_cast<size_t>(slots)), mask_(static_cast<uint64_t>(slots) - 1) {
  Clear();
}

void SeasonMemo::Clear() {
  for (Entry_t& e : entries_) e.death = kEmpty;
}

bool SeasonMemo::Lookup(const Levels_t& s, uint64_t actions, Levels_t* end, int* death,
                        Claim_t* claim) {
  Entry_t* e = &entries_[HashState(s, actions) & mask_];
  if (e->death != kEmpty && e->key.actions == actions &&
      memcmp(e->key.v, s.v, sizeof s.v) == 0) {
    *end = e->end;
    *death = e->death;
    return true;
  }
  memcpy(e->key.v, s.v, sizeof s.v);
  e->key.actions = actions;
  e->death = kEmpty;
  claim->entry = e;
  return false;
}

void SeasonMemo::Fill(const Claim_t& claim, const Levels_t& end, int death) {
  // Filled already by an earlier claim of the same season on this slot.
  if (claim.entry->death != kEmpty) return;
  claim.entry->end = end;
  claim.entry->death = death;
}
